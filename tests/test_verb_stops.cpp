// The verbs stopped from outside and ended by their files and peers, as a script or a service
// manager meets them: a closed output pipe, SIGHUP and SIGTERM end the run after the request in
// flight, the report whole and its final line saying what the unit holds (read from the
// simulator afterwards); a stop during a network connect is a stop, not a death; a recording that
// fails names its file and cause; a peer that closes or resets is told as such.

#include "commission/calibration.h"
#include "commission/commission_texts.h"
#include "commission/parameter_set.h"
#include "commission/report_file.h"
#include "sim_process.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <array>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <modbus.h>
#include <netinet/in.h>
#include <optional>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kWaitMs = 30'000;

QByteArray contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The lines of a CSV file the tool wrote, its header first.
QStringList csvLines(const QString& path)
{
    return QString::fromUtf8(contents(path)).split(QRegularExpression("\r?\n"),
                                                    Qt::SkipEmptyParts);
}

// What the unit holds, asked by a master of its own once the tool is gone.
std::optional<std::array<std::uint16_t, commission::kRegisterCount>> unitHolds(const QString& path)
{
    modbus_t* ctx = modbus_new_rtu(path.toLocal8Bit().constData(), 9600, 'N', 8, 1);
    if (!ctx)
        return std::nullopt;
    std::optional<std::array<std::uint16_t, commission::kRegisterCount>> held;
    modbus_set_slave(ctx, 1);
    modbus_set_response_timeout(ctx, 5, 0);
    if (modbus_connect(ctx) == 0) {
        std::array<std::uint16_t, commission::kRegisterCount> regs{};
        // A reply the tool's stop left on the line is not this one's: tried a few times.
        for (int i = 0; i < 3 && !held; ++i)
            if (modbus_read_registers(ctx, 0, commission::kRegisterCount, regs.data()) ==
                commission::kRegisterCount)
                held = regs;
        modbus_close(ctx);
    }
    modbus_free(ctx);
    return held;
}

QString rowHeld(const std::array<std::uint16_t, commission::kRegisterCount>& regs, int row)
{
    return commission::rowText(row, regs[std::size_t(commission::registerIndexOfRow(row))]);
}

QProcessEnvironment toolEnvironment(const QTemporaryDir& dir, const QString& line)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QX39M06_COM1", line);
    env.insert("XDG_CONFIG_HOME", dir.filePath("settings"));
    return env;
}

} // namespace

class VerbStopsTest : public QObject {
    Q_OBJECT
private slots:
    void stoppedMidUnit_data();
    void stoppedMidUnit();
    void reportRefusesTheWrite_data();
    void reportRefusesTheWrite();
    void silentStationToldOnce();
    void watchStoppedWhileConnecting();
    void watchRecordingFails();
    void peerEnds_data();
    void peerEnds();
};

void VerbStopsTest::stoppedMidUnit_data()
{
    QTest::addColumn<QString>("verb");
    QTest::addColumn<QString>("how"); // "pipe": standard output closed; else the signal's name
    QTest::newRow("apply, output closed") << "apply" << "pipe";
    QTest::newRow("apply, SIGHUP") << "apply" << "SIGHUP";
    QTest::newRow("calibrate, output closed") << "calibrate" << "pipe";
    QTest::newRow("calibrate, SIGHUP") << "calibrate" << "SIGHUP";
    QTest::newRow("calibrate, SIGTERM at the write") << "calibrate" << "SIGTERM";
}

void VerbStopsTest::stoppedMidUnit()
{
    // Each reply comes late enough for the stop to meet a write in flight: the sim has taken
    // the write and is yet to echo it.
    QFETCH(QString, verb);
    QFETCH(QString, how);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    PeerProcess sim(QStringLiteral(QX39M06_SIM),
                    {"--verbose", "--delay", "400", "--humidity", "50", "--no-noise", "--no-drift"});
    QVERIFY(sim.ok());
    const std::optional<std::array<std::uint16_t, commission::kRegisterCount>> before =
        unitHolds(sim.path());
    QVERIFY(before);
    sim.takeStandardError();

    const QString report = dir.filePath("report.csv");
    QStringList arguments{verb, "--timeout", "3000", "--report", report};
    if (verb == "apply") {
        commission::ParameterSet set;
        set.values = {70, 30, 2.5, 0.5, 1, 9600}; // not what the unit holds: each row is written
        const QString setFile = dir.filePath("set.json");
        QCOMPARE(commission::saveParameterFile(setFile, set), QString());
        arguments << setFile;
    } else {
        arguments << "--stations" << "1" << "--reference" << "52" << "--samples" << "2"
                  << "--interval" << "0" << "--band" << "5" << "--tolerance" << "0.5";
    }
    QProcess tool;
    tool.setProcessEnvironment(toolEnvironment(dir, sim.path()));
    // Standard output down a pipe of the test's own, whose reader it can close as `head` does.
    int pipe[2] = {-1, -1};
    if (how == "pipe") {
        QCOMPARE(::pipe2(pipe, O_CLOEXEC), 0);
        tool.setChildProcessModifier([&pipe] { ::dup2(pipe[1], STDOUT_FILENO); });
    }
    tool.start(QStringLiteral(QX39M06_BIN), arguments);
    QVERIFY(tool.waitForStarted(kWaitMs));
    if (pipe[1] >= 0)
        ::close(pipe[1]);
    QString log;
    QTRY_VERIFY_WITH_TIMEOUT((log += QString::fromLocal8Bit(sim.takeStandardError()))
                                     .contains("<-  01 06 ") ||
                                 tool.state() != QProcess::Running,
                             kWaitMs);
    QCOMPARE(tool.state(), QProcess::Running);
    if (how == "pipe") {
        // As `| head -1` does: a line read, then the reader gone.
        QByteArray first;
        char byte = 0;
        pollfd reader{pipe[0], POLLIN, 0};
        while (!first.endsWith('\n') && ::poll(&reader, 1, kWaitMs) == 1 &&
               ::read(pipe[0], &byte, 1) == 1)
            first += byte;
        QVERIFY(first.endsWith('\n'));
        ::close(pipe[0]);
    } else {
        QCOMPARE(::kill(pid_t(tool.processId()), how == "SIGHUP" ? SIGHUP : SIGTERM), 0);
    }
    QVERIFY(tool.waitForFinished(kWaitMs));
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    const QString err = QString::fromUtf8(tool.readAllStandardError());
    QVERIFY2(tool.exitCode() == 8, qPrintable(QString::number(tool.exitCode()) + ' ' + err));
    if (how != "pipe")
        QVERIFY2(tool.readAllStandardOutput().contains(
                     QStringLiteral("收到停止信号（%1）").arg(how).toUtf8()),
                 qPrintable(err));

    // The report whole: the unit's "开始" line and its final line, which names the stop.
    const QByteArray raw = contents(report);
    QVERIFY(!raw.contains('\0'));
    QVERIFY(raw.endsWith('\n'));
    const QStringList lines = csvLines(report);
    QCOMPARE(lines.size(), 3);
    const QStringList started = lines[1].split(',');
    const QStringList last = lines[2].split(',');
    QCOMPARE(started.size(), last.size());
    // A unit report's result and reason stand before the unit record's columns.
    const qsizetype result = verb == "apply" ? 11 : started.size() - 2;
    QCOMPARE(started.at(result), commission::texts::kReportStarted);
    QCOMPARE(last.at(result), commission::texts::kFail);
    QVERIFY2(last.at(result + 1).contains(commission::texts::kStopped), qPrintable(lines[2]));

    // The final line as the unit holds it, once the tool is gone.
    const std::optional<std::array<std::uint16_t, commission::kRegisterCount>> after =
        unitHolds(sim.path());
    QVERIFY(after);
    if (verb == "apply") {
        int changed = 0;
        for (int row = 0; row < commission::kRows; ++row) {
            const QString column = last.at(5 + row);
            if (rowHeld(*after, row) != rowHeld(*before, row)) {
                ++changed;
                QCOMPARE(column, rowHeld(*after, row)); // written: told, with what it holds
            } else if (!column.isEmpty()) {
                QCOMPARE(column, rowHeld(*after, row));
            }
        }
        QVERIFY(changed > 0); // a write was in flight: it took
        return;
    }
    const auto offset = [](const std::array<std::uint16_t, commission::kRegisterCount>& regs) {
        return commission::hundredthsText(commission::calibration::offsetOf(
            regs[std::size_t(commission::registerIndexOfRow(commission::Calibration))]));
    };
    QCOMPARE(last.at(6), offset(*before)); // 原校正值
    if (offset(*after) != offset(*before)) {
        QCOMPARE(last.at(7), offset(*after)); // 新校正值: what the echo confirmed
        QVERIFY2(last.last().contains(offset(*after)), qPrintable(lines[2]));
    } else {
        QVERIFY2(last.at(7).isEmpty() || last.at(7) == offset(*after), qPrintable(lines[2]));
    }
    if (how == "SIGTERM") {
        // The write was in flight when the stop came: its echo came, and it is told.
        QVERIFY(offset(*after) != offset(*before));
        QTRY_VERIFY_WITH_TIMEOUT((log += QString::fromLocal8Bit(sim.takeStandardError()))
                                     .contains("->  01 06 "),
                                 kWaitMs);
    }
}

void VerbStopsTest::reportRefusesTheWrite_data()
{
    QTest::addColumn<QString>("verb");
    QTest::newRow("apply") << "apply";
    QTest::newRow("calibrate") << "calibrate";
}

void VerbStopsTest::reportRefusesTheWrite()
{
    // A report that takes its header but not the unit's "开始" line (the file-size limit just
    // above what it holds): nothing is written to the unit, nothing is told as being written,
    // and the end names the file and the cause.
    QFETCH(QString, verb);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    PeerProcess sim(QStringLiteral(QX39M06_SIM),
                    {"--verbose", "--humidity", "50", "--no-noise", "--no-drift"});
    QVERIFY(sim.ok());
    const QString report = dir.filePath("report.csv");
    const QString header = verb == "apply" ? commission::reportHeader()
                                           : commission::calibrationReportHeader();
    {
        QFile f(report);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("\xEF\xBB\xBF" + header.toUtf8() + "\r\n");
    }
    const qint64 size = QFileInfo(report).size();
    QStringList arguments{verb, "--report", report, "--json"};
    if (verb == "apply") {
        commission::ParameterSet set;
        set.values = {70, 30, 2.5, 0.5, 1, 9600};
        const QString setFile = dir.filePath("set.json");
        QCOMPARE(commission::saveParameterFile(setFile, set), QString());
        arguments << setFile;
    } else {
        arguments << "--stations" << "1" << "--reference" << "52" << "--samples" << "2"
                  << "--interval" << "0" << "--band" << "5";
    }
    QProcess tool;
    tool.setProcessEnvironment(toolEnvironment(dir, sim.path()));
    tool.setChildProcessModifier([size] {
        const rlimit limit{rlim_t(size + 8), rlim_t(size + 8)};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    tool.start(QStringLiteral(QX39M06_BIN), arguments);
    QVERIFY(tool.waitForFinished(kWaitMs));
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    const QString err = QString::fromUtf8(tool.readAllStandardError());
    QVERIFY2(tool.exitCode() == 6, qPrintable(err));
    const QString told = QStringLiteral("无法写入报告“%1”：").arg(report);
    QVERIFY2(err.contains(told), qPrintable(err));
    QVERIFY2(!err.contains(QStringLiteral("写入校正值")), qPrintable(err));
    QVERIFY2(!err.contains(QStringLiteral("已写入")), qPrintable(err));
    const QJsonObject object = QJsonDocument::fromJson(tool.readAllStandardOutput()).object();
    QCOMPARE(object.value("exitCode").toInt(), 6);
    QVERIFY2(object.value("reason").toString().startsWith(told),
             qPrintable(object.value("reason").toString()));
    // The unit was asked (it answered) and never written.
    QString log;
    QTRY_VERIFY_WITH_TIMEOUT((log += QString::fromLocal8Bit(sim.takeStandardError()))
                                 .contains("->  01 "),
                             kWaitMs);
    QVERIFY2(!log.contains("<-  01 06 ") && !log.contains("<-  01 10 "), qPrintable(log));
    QCOMPARE(contents(report).size(), size); // as it was: no line cut into it
}

void VerbStopsTest::silentStationToldOnce()
{
    // A station that does not answer is told once, in the verdict's own words, not wrapped in
    // them again ("无应答（无应答（…））").
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    PeerProcess sim(QStringLiteral(QX39M06_SIM), {QStringLiteral("--verbose")});
    QVERIFY(sim.ok());
    QProcess tool;
    tool.setProcessEnvironment(toolEnvironment(dir, sim.path()));
    tool.start(QStringLiteral(QX39M06_BIN),
               {"watch", "--stations", "1-2", "--interval", "100", "--timeout", "200"});
    QVERIFY(tool.waitForStarted(kWaitMs));
    QString out;
    QTRY_VERIFY_WITH_TIMEOUT((out += QString::fromUtf8(tool.readAllStandardOutput()))
                                     .contains(QStringLiteral("站 2：")) ||
                                 tool.state() != QProcess::Running,
                             kWaitMs);
    QCOMPARE(::kill(pid_t(tool.processId()), SIGTERM), 0);
    QVERIFY(tool.waitForFinished(kWaitMs));
    QCOMPARE(tool.exitCode(), 0);
    out += QString::fromUtf8(tool.readAllStandardOutput());
    static const QRegularExpression silent(QStringLiteral("站 2：无应答（站号 2，[0-9]+ ms）\n"));
    QVERIFY2(silent.match(out).hasMatch(), qPrintable(out));
    QVERIFY2(!out.contains(QStringLiteral("无应答（无应答")), qPrintable(out));
    // The simulator heard station 2 asked and left it unanswered.
    QString log;
    QTRY_VERIFY_WITH_TIMEOUT((log += QString::fromLocal8Bit(sim.takeStandardError()))
                                 .contains("<-  02 03 "),
                             kWaitMs);
    QVERIFY(!log.contains("->  02 "));
}

void VerbStopsTest::watchStoppedWhileConnecting()
{
    // A device server that does not take the connection: its backlog full, the tool's connect
    // waits. SIGTERM then ends the watch as any stop, with its own exit code.
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(server >= 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    QCOMPARE(::listen(server, 0), 0);
    socklen_t size = sizeof address;
    QCOMPARE(::getsockname(server, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const int port = ntohs(address.sin_port);
    // The backlog filled by a connection nobody accepts: the next one's tries are dropped.
    QTcpSocket filler;
    filler.connectToHost(QHostAddress::LocalHost, quint16(port));
    QTRY_VERIFY_WITH_TIMEOUT(filler.state() == QAbstractSocket::ConnectedState, kWaitMs);
    // A connection still trying to this port: "SYN sent" in the kernel's table.
    const QByteArray remote = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    const auto trying = [&remote] {
        for (const QByteArray& row : contents("/proc/net/tcp").split('\n')) {
            const QList<QByteArray> f = row.simplified().split(' ');
            if (f.size() > 3 && f[2].endsWith(remote) && f[3] == "02")
                return true;
        }
        return false;
    };
    QVERIFY(!trying());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    QProcess tool;
    tool.setProcessEnvironment(toolEnvironment(dir, QString()));
    tool.start(QStringLiteral(QX39M06_BIN),
               {"watch", "--port", QStringLiteral("tcp://127.0.0.1:%1").arg(port), "--stations",
                "1", "--json"});
    QVERIFY(tool.waitForStarted(kWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(trying() || tool.state() != QProcess::Running, kWaitMs);
    QCOMPARE(tool.state(), QProcess::Running);
    QCOMPARE(::kill(pid_t(tool.processId()), SIGTERM), 0);
    QVERIFY(tool.waitForFinished(kWaitMs));
    ::close(server);
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    const QString err = QString::fromUtf8(tool.readAllStandardError());
    QVERIFY2(tool.exitCode() == 0, qPrintable(err));
    QVERIFY2(err.contains("收到停止信号（SIGTERM）"), qPrintable(err));
}

void VerbStopsTest::watchRecordingFails()
{
    // A recording past the file-size limit a service manager set: the watch ends with the
    // file's exit code, and says which file and why, on the console and in the JSON object.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    PeerProcess sim(QStringLiteral(QX39M06_SIM), {QStringLiteral("--verbose")});
    QVERIFY(sim.ok());
    const QString record = dir.filePath("rack.csv");
    QProcess tool;
    tool.setProcessEnvironment(toolEnvironment(dir, sim.path()));
    tool.setChildProcessModifier([] {
        const rlimit limit{1024, 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    tool.start(QStringLiteral(QX39M06_BIN), {"watch", "--stations", "1", "--interval", "50",
                                             "--record", record, "--json"});
    QVERIFY(tool.waitForStarted(kWaitMs));
    QVERIFY(tool.waitForFinished(kWaitMs));
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    const QString err = QString::fromUtf8(tool.readAllStandardError());
    QVERIFY2(tool.exitCode() == 6, qPrintable(err));
    const QString told = QStringLiteral("写入记录文件“%1”出错：").arg(record);
    QVERIFY2(err.contains(told), qPrintable(err));
    const QJsonObject object = QJsonDocument::fromJson(tool.readAllStandardOutput()).object();
    QCOMPARE(object.value("exitCode").toInt(), 6);
    QVERIFY2(object.value("reason").toString().startsWith(told),
             qPrintable(object.value("reason").toString()));
    // The file whole up to its last row, every row one the simulator answered.
    const QByteArray raw = contents(record);
    QVERIFY(raw.size() <= 1024);
    QVERIFY(raw.endsWith("\r\n"));
    QVERIFY(!raw.contains('\0'));
    const QStringList lines = csvLines(record);
    QVERIFY(lines.size() >= 2);
    QCOMPARE(object.value("recordedRows").toInt(), lines.size() - 1);
    QString log;
    QTRY_VERIFY_WITH_TIMEOUT((log += QString::fromLocal8Bit(sim.takeStandardError()))
                                 .count("->  01 03 1E") >= lines.size() - 1,
                             kWaitMs);
}

void VerbStopsTest::peerEnds_data()
{
    QTest::addColumn<QString>("verb");
    QTest::addColumn<bool>("reset"); // the peer resets the connection instead of closing it
    QTest::newRow("watch, peer closes") << "watch" << false;
    QTest::newRow("watch, peer resets") << "watch" << true;
    QTest::newRow("read, peer closes") << "read" << false;
    QTest::newRow("read, peer resets") << "read" << true;
}

void VerbStopsTest::peerEnds()
{
    // A device server that takes the connection and the first request, and never answers:
    // it closes or resets the connection instead. Nothing ever answered.
    QFETCH(QString, verb);
    QFETCH(bool, reset);
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    int requests = 0;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket* peer = server.nextPendingConnection();
        QObject::connect(peer, &QTcpSocket::readyRead, peer, [&requests, peer, reset] {
            if (peer->readAll().isEmpty())
                return;
            ++requests;
            if (reset) {
                const linger hard{1, 0};
                ::setsockopt(int(peer->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard,
                             sizeof hard);
                ::close(int(peer->socketDescriptor()));
                peer->abort();
            } else {
                peer->disconnectFromHost();
            }
        });
    });
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QStringList arguments{verb, "--port", QStringLiteral("tcp://127.0.0.1:%1").arg(server.serverPort()),
                          "--timeout", "2000", "--json"};
    if (verb == "watch")
        arguments << "--stations" << "1";
    QProcess tool;
    tool.setProcessEnvironment(toolEnvironment(dir, QString()));
    tool.start(QStringLiteral(QX39M06_BIN), arguments);
    QVERIFY(tool.waitForStarted(kWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(tool.state() != QProcess::Running, kWaitMs);
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QCOMPARE(requests, 1);
    const QString err = QString::fromUtf8(tool.readAllStandardError());
    QVERIFY2(tool.exitCode() == 7, qPrintable(err));
    const QJsonObject object = QJsonDocument::fromJson(tool.readAllStandardOutput()).object();
    QCOMPARE(object.value("exitCode").toInt(), 7);
    const QString reason = object.value("reason").toString();
    QCOMPARE(reason, reset ? QStringLiteral("连接被重置") : QStringLiteral("对方已断开"));
    QVERIFY2(err.contains(reason), qPrintable(err));
    QVERIFY2(!err.contains("串口未打开"), qPrintable(err));
}

QTEST_GUILESS_MAIN(VerbStopsTest)
#include "test_verb_stops.moc"
