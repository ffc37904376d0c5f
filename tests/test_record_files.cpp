// The files the watching tools write, under faults: a full disk, a file deleted while written, a
// FIFO or a folder for a name, a program killed while logging, an existing file chosen from the
// menu. What could hang or kill the test (a FIFO, a file size limit) runs in a child: this same
// program started with --child.

#include "app/watch_tools.h"
#include "modbus/request_frame.h"
#include "monitor/reply_watch.h"
#include "monitor/traffic_monitor.h"
#include "monitor/traffic_window.h"
#include "record/csv_recorder.h"
#include "serial/line_tap.h"
#include "trend/trend_model.h"
#include "trend/trend_window.h"
#include "window_bench.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray kRead15 = hexBytes("01 03 00 00 00 0F 05 CE");
const QByteArray kReply15 = hexBytes("01 03 1E 16 2E 0B B8 00 01 1F 40 07 D0 00 96 FF 06 00 01 25 80 "
                                     "00 01 0F A0 0F FF 27 10 00 00 00 02 22 B1");
const QString kRow15 = QStringLiteral("1,56.78,3000,1,80.00,20.00,1.50,-2.50,1,9600,1,4000,4095,10000,0,2");

constexpr int kWaitMs = 10'000;

monitor::RegisterReply reply15()
{
    return {QDateTime::currentMSecsSinceEpoch(), 1, 0, {kReply15.begin(), kReply15.end()}};
}

QByteArray contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The lines of a recording without the byte-order mark and the time columns; a log's lines
// without the time.
QStringList csvRows(const QString& path)
{
    QByteArray raw = contents(path);
    if (raw.startsWith("\xEF\xBB\xBF"))
        raw.remove(0, 3);
    QStringList rows;
    for (const QString& line : QString::fromUtf8(raw).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
        rows << line.section(',', 2);
    return rows;
}

QStringList logLines(const QString& path)
{
    QStringList lines;
    // Past the time and Δt, which change from run to run.
    for (const QString& line : QString::fromUtf8(contents(path)).split('\n', Qt::SkipEmptyParts))
        lines << line.mid(24).section(QLatin1Char('\t'), 1);
    return lines;
}

// --- The child ---------------------------------------------------------------------------------

// Prints each box on a line of its own ("BOX <text>"); answers no question.
struct PrintingNotifier : Notifier {
    void showMessage(const QString& text, Icon, const QString&) override
    {
        std::printf("BOX %s\n", text.toUtf8().replace('\n', ' ').constData());
        std::fflush(stdout);
        ++boxes;
    }
    int ask(const QString&, const QStringList&, const QString&) override { return -1; }
    int boxes = 0;
};

bool waitFor(const std::function<bool()>& done)
{
    QDeadlineTimer deadline(kWaitMs);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return done();
}

// child start record|log PATH: starts and reports.
// child fill record|log PATH LIMIT: writes under a file size limit until it stops, then again
//   without the limit.
// child keep-logging PATH PAIRS: logs the pairs and a last request, says "ready" and waits.
int child(const QStringList& args)
{
    if (args.size() < 3)
        return 64;
    const QString what = args[0];
    const bool record = args[1] == QLatin1String("record");
    const QString path = args[2];
    PrintingNotifier notifier;
    LineTap tap;
    CsvRecorder recorder(notifier);
    TrafficMonitor monitor(tap, notifier);
    monitor.setFeeding(true);
    QObject::connect(&monitor, &TrafficMonitor::registerReply, &recorder, &CsvRecorder::addReply);
    auto start = [&] { return record ? recorder.start(path) : monitor.startLog(path); };
    auto running = [&] { return record ? recorder.recording() : monitor.logging(); };
    auto exchange = [&] {
        tap.noteSent(kRead15);
        tap.noteReceived(kReply15);
    };

    if (what == QLatin1String("start")) {
        std::printf("started=%d\n", start() ? 1 : 0);
        return 0;
    }
    if (what == QLatin1String("fill") && args.size() >= 4) {
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        const rlim_t unlimited = limit.rlim_max;
        limit.rlim_cur = args[3].toULongLong();
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0 || !start())
            return 65;
        for (int i = 0; i < 10'000 && running(); ++i)
            exchange();
        if (running() || !waitFor([&] { return notifier.boxes > 0; }))
            return 66;
        limit.rlim_cur = unlimited;
        setrlimit(RLIMIT_FSIZE, &limit);
        if (!start())
            return 67;
        exchange();
        return 0;
    }
    if (what == QLatin1String("keep-logging") && !record && args.size() >= 4) {
        if (!start())
            return 65;
        for (int i = 0; i < args[3].toInt(); ++i)
            exchange();
        tap.noteSent(kRead15); // not answered yet
        std::printf("ready\n");
        std::fflush(stdout);
        return QCoreApplication::exec(); // until killed
    }
    return 64;
}

struct ChildRun {
    bool finished = false;
    int exitCode = -1;
    QString output;
};

ChildRun runChild(const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QCoreApplication::applicationFilePath(), QStringList{"--child"} + args);
    ChildRun run;
    run.finished = p.waitForFinished(kWaitMs);
    if (!run.finished) {
        p.kill();
        p.waitForFinished(kWaitMs);
    }
    run.exitCode = p.exitCode();
    run.output = QString::fromUtf8(p.readAllStandardOutput());
    return run;
}

} // namespace

class RecordFilesTest : public QObject {
    Q_OBJECT
private slots:
    void init();

    void fullDisk_data();
    void fullDisk();
    void appendedRecordingStartsOnANewLine();
    void deletedWhileWritten_data();
    void deletedWhileWritten();
    void onlyRegularFiles_data();
    void onlyRegularFiles();
    void killedWhileLogging();
    void existingFileFromTheMenu_data();
    void existingFileFromTheMenu();
    void wholeFilesOrUntouched_data();
    void wholeFilesOrUntouched();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString file(const QString& name) const { return m_dir->filePath(name); }
};

void RecordFilesTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void RecordFilesTest::fullDisk_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("limit"); // bytes the file may hold: a few rows and part of one
    QTest::newRow("recording") << "record" << 700;
    QTest::newRow("log") << "log" << 900;
}

void RecordFilesTest::fullDisk()
{
    QFETCH(QString, kind);
    QFETCH(int, limit);
    const QString path = file(kind == "record" ? "full.csv" : "full.log");
    const ChildRun run = runChild({"fill", kind, path, QString::number(limit)});
    QVERIFY2(run.finished && run.exitCode == 0,
             qPrintable(QStringLiteral("exit %1: %2").arg(run.exitCode).arg(run.output)));

    // One box, naming the cause as the system words it.
    const QString cause = QString::fromLocal8Bit(std::strerror(EFBIG));
    const QString box = run.output.section(QStringLiteral("BOX "), 1).trimmed();
    const QString expected = kind == "record" ? QStringLiteral("写入记录文件“%1”出错：%2。记录已停止。")
                                              : QStringLiteral("写入日志文件“%1”出错：%2。日志已停止。");
    QCOMPARE(box, expected.arg(path, cause));

    // Only whole lines, and the second run's lines on lines of their own.
    const QByteArray raw = contents(path);
    QVERIFY(raw.size() > limit);
    QVERIFY(raw.endsWith('\n'));
    if (kind == "record") {
        const QStringList rows = csvRows(path);
        QVERIFY(rows.size() >= 5);
        QVERIFY(rows[0].startsWith(QStringLiteral("站号,测量值 (%RH),")));
        for (const QString& row : rows.mid(1, rows.size() - 3))
            QCOMPARE(row, kRow15);
        QCOMPARE(rows[rows.size() - 2], QStringLiteral("新记录开始,,,,,,,,,,,,,,,"));
        QCOMPARE(rows.last(), kRow15);
    } else {
        const QStringList lines = logLines(path);
        QVERIFY(lines.size() >= 4);
        const QString request = QStringLiteral("发送\t01 03 00 00 00 0F 05 CE\t站号 1，功能码 03");
        const QString reply = QStringLiteral("接收\t") + QString::fromLatin1(kReply15.toHex(' ').toUpper()) +
                              QStringLiteral("\tCRC 正确，站号 1，功能码 03，距请求 ");
        for (const QString& line : lines) {
            QVERIFY2(line == request || (line.startsWith(reply) && line.endsWith(QStringLiteral(" ms"))),
                     qPrintable(line));
        }
        QVERIFY(lines.last().startsWith(QStringLiteral("接收\t")));
    }
}

void RecordFilesTest::appendedRecordingStartsOnANewLine()
{
    // A recording torn by an earlier program (or an editor that left no line end).
    const QString path = file("torn.csv");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("\xEF\xBB\xBF时间,秒,站号\r\n2024-05-01 14:03:07.250,0.000,1,56.7");
    f.close();
    RecordingNotifier notifier;
    CsvRecorder recorder(notifier);
    QVERIFY(recorder.start(path));
    recorder.addReply(reply15());
    recorder.stop();
    const QStringList rows = csvRows(path);
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rows[1], QStringLiteral("1,56.7"));
    QCOMPARE(rows[2], QStringLiteral("新记录开始,,,,,,,,,,,,,,,"));
    QCOMPARE(rows[3], kRow15);
    QVERIFY(notifier.boxes.isEmpty());
}

void RecordFilesTest::deletedWhileWritten_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("rowsComing");
    QTest::newRow("recording, rows coming") << "record" << true;
    QTest::newRow("recording, the line quiet") << "record" << false;
    QTest::newRow("log, rows coming") << "log" << true;
    QTest::newRow("log, the line quiet") << "log" << false;
}

void RecordFilesTest::deletedWhileWritten()
{
    QFETCH(QString, kind);
    QFETCH(bool, rowsComing);
    WindowBench bench;
    LineTap tap;
    ReplyWatch exchanges(tap, {}, [] { return 9600; });
    WatchTools tools(*bench.w, tap, bench.notifier, {});
    tools.followReplyTimeout(exchanges);
    const bool record = kind == "record";
    const QString path = file(record ? "gone.csv" : "gone.log");
    auto running = [&] { return record ? tools.recorder().recording() : tools.monitor().logging(); };
    QVERIFY(record ? tools.startRecording(path) : tools.monitor().startLog(path));
    tap.noteSent(kRead15);
    tap.noteReceived(kReply15);
    QVERIFY(QFile::remove(path));
    if (rowsComing) {
        tap.noteSent(kRead15);
        tap.noteReceived(kReply15);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!running(), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(bench.notifier.boxes.size(), 1, kWaitMs);
    const QString expected = record ? QStringLiteral("写入记录文件“%1”出错：文件已被删除。记录已停止。")
                                    : QStringLiteral("写入日志文件“%1”出错：文件已被删除。日志已停止。");
    QCOMPARE(bench.notifier.boxes[0].text, expected.arg(path));
    QCOMPARE(bench.notifier.boxes[0].icon, Notifier::Icon::Warning);
    if (record)
        QCOMPARE(tools.recordAction()->text(), QStringLiteral("开始记录…"));
    QVERIFY(!QFile::exists(path)); // nothing brought it back
}

void RecordFilesTest::onlyRegularFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("cause");
    for (const char* kind : {"record", "log"}) {
        QTest::addRow("%s, FIFO", kind) << kind << "fifo" << "不是普通文件";
        QTest::addRow("%s, folder", kind) << kind << "folder" << "不是普通文件";
        QTest::addRow("%s, device", kind) << kind << "/dev/null" << "不是普通文件";
        QTest::addRow("%s, empty name", kind) << kind << "" << "未指定文件名";
    }
}

void RecordFilesTest::onlyRegularFiles()
{
    QFETCH(QString, kind);
    QFETCH(QString, target);
    QFETCH(QString, cause);
    QString path = target;
    if (target == "fifo") {
        path = file("fifo");
        QCOMPARE(mkfifo(path.toLocal8Bit().constData(), 0600), 0);
    } else if (target == "folder") {
        path = m_dir->path();
    }
    // A FIFO with no reader would hold an open() for good: the child has a time limit.
    const ChildRun run = runChild({"start", kind, path});
    QVERIFY2(run.finished, "the child hangs");
    const QString expected = kind == "record" ? QStringLiteral("BOX 无法打开记录文件“%1”：%2\n")
                                              : QStringLiteral("BOX 无法打开日志文件“%1”：%2\n");
    QCOMPARE(run.output, expected.arg(path, cause) + QStringLiteral("started=0\n"));
}

void RecordFilesTest::killedWhileLogging()
{
    const QString path = file("killed.log");
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QCoreApplication::applicationFilePath(), {"--child", "keep-logging", "log", path, "20"});
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += p.readAllStandardOutput()).contains("ready\n"), kWaitMs);
    QCOMPARE(::kill(static_cast<pid_t>(p.processId()), SIGKILL), 0);
    QVERIFY(p.waitForFinished(kWaitMs));
    QCOMPARE(p.exitStatus(), QProcess::CrashExit);
    // Every row written before the kill is there, the last request too.
    const QStringList lines = logLines(path);
    QCOMPARE(lines.size(), 41);
    QVERIFY(contents(path).endsWith('\n'));
    QCOMPARE(lines.last(), QStringLiteral("发送\t01 03 00 00 00 0F 05 CE\t站号 1，功能码 03"));
}

void RecordFilesTest::existingFileFromTheMenu_data()
{
    QTest::addColumn<int>("answer"); // 追加, 覆盖, 取消, or the box closed
    QTest::addColumn<bool>("recording");
    QTest::addColumn<QStringList>("rows");
    const QStringList before{"站号,测量值", "1,12.34"};
    const QString header = QStringLiteral("站号,测量值 (%RH),原始电压值,报警状态,报警高值 (%RH),报警低值 (%RH),"
                                          "控制回差 (%RH),校正值 (%RH),控制模式,波特率,设备地址,电压低值,"
                                          "电压高值,显示高值,显示低值,小数位数");
    QTest::newRow("追加") << 0 << true
                        << (before + QStringList{"新记录开始,,,,,,,,,,,,,,,", kRow15});
    QTest::newRow("覆盖") << 1 << true << QStringList{header, kRow15};
    QTest::newRow("取消") << 2 << false << before;
    QTest::newRow("closed") << -1 << false << before;
}

void RecordFilesTest::existingFileFromTheMenu()
{
    QFETCH(int, answer);
    QFETCH(bool, recording);
    QFETCH(QStringList, rows);
    const QString path = file("rec.csv");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("\xEF\xBB\xBF时间,秒,站号,测量值\r\n2024-05-01 14:03:07.250,0.000,1,12.34\r\n");
    f.close();

    WindowBench bench;
    LineTap tap;
    ReplyWatch exchanges(tap, {}, [] { return 9600; });
    WatchTools tools(*bench.w, tap, bench.notifier,
                     [&](QWidget*, const QString&, const QString&) { return path; });
    tools.followReplyTimeout(exchanges);
    bench.notifier.answers = {answer};
    tools.recordAction()->trigger();
    QCOMPARE(bench.notifier.boxes.size(), 1);
    QCOMPARE(bench.notifier.boxes[0].text,
             QStringLiteral("记录文件“%1”已存在。\n追加：新记录接在原有内容之后；覆盖：原有内容将被清除。").arg(path));
    QCOMPARE(bench.notifier.questionButtons[0], (QStringList{"追加", "覆盖", "取消"}));
    QCOMPARE(tools.recorder().recording(), recording);
    tap.noteSent(kRead15);
    tap.noteReceived(kReply15);
    tools.stopRecording();
    QCOMPARE(csvRows(path), rows);

    // A new file needs no question.
    const QString fresh = file("fresh.csv");
    WatchTools other(*bench.w, tap, bench.notifier,
                     [&](QWidget*, const QString&, const QString&) { return fresh; });
    other.recordAction()->trigger();
    QVERIFY(other.recorder().recording());
    QCOMPARE(bench.notifier.boxes.size(), 1);
}

void RecordFilesTest::wholeFilesOrUntouched_data()
{
    QTest::addColumn<QString>("writer"); // monitor: 保存…; data, image: the trend's exports
    QTest::addColumn<QString>("target"); // link, fifo, limit (a file-size limit below the file)
    for (const char* writer : {"monitor", "data", "image"})
        for (const char* target : {"link", "fifo", "limit"})
            QTest::addRow("%s, %s", writer, target) << writer << target;
}

void RecordFilesTest::wholeFilesOrUntouched()
{
    // Every file written at once is whole or untouched: a link or a FIFO is never replaced by
    // a regular file, and a write cut short leaves the old file as it was, with a box.
    QFETCH(QString, writer);
    QFETCH(QString, target);
    const QString path = file("out");
    const QByteArray old("the file as it was\n");
    const QString linked = file("linked");
    if (target == "link") {
        QFile f(linked);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(old) == old.size());
        f.close();
        QVERIFY(QFile::link(linked, path));
    } else if (target == "fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(old) == old.size());
    }

    RecordingNotifier notifier;
    LineTap tap;
    TrafficMonitor monitor(tap, notifier);
    monitor.setFeeding(true);
    TrendModel model;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Enough rows and readings that every output is larger than the limit.
    for (int i = 0; i < 200; ++i) {
        tap.noteSent(kRead15);
        tap.noteReceived(kReply15);
        model.addReply({now - (200 - i) * 1000, 1, 0, {kReply15.begin(), kReply15.end()}});
    }
    monitor.processPending();
    QCOMPARE(monitor.model().rowCount(), 400);
    TrafficWindow monitorWindow(monitor, notifier, {});
    TrendWindow trendWindow(model, &notifier);
    trendWindow.spanBox()->setCurrentIndex(2); // the last hour: every reading

    rlimit before{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &before), 0);
    if (target == "limit") {
        rlimit low = before;
        low.rlim_cur = 64;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &low), 0);
    }
    bool written = true;
    if (writer == "monitor")
        written = monitorWindow.saveTo(path);
    else if (writer == "data")
        written = trendWindow.exportData(path);
    else
        written = trendWindow.exportImage(path);
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &before), 0);

    QVERIFY(!written);
    QCOMPARE(notifier.boxes.size(), 1);
    QCOMPARE(notifier.boxes[0].icon, Notifier::Icon::Warning);
    QVERIFY2(notifier.boxes[0].text.contains(path), qPrintable(notifier.boxes[0].text));
    if (target != "limit")
        QVERIFY2(notifier.boxes[0].text.contains(QStringLiteral("不是普通文件")),
                 qPrintable(notifier.boxes[0].text));
    struct stat st {};
    QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
    if (target == "link") {
        QVERIFY(S_ISLNK(st.st_mode));
        QCOMPARE(contents(linked), old);
    } else if (target == "fifo") {
        QVERIFY(S_ISFIFO(st.st_mode));
    } else {
        QCOMPARE(contents(path), old);
    }
    // No half-written file is left beside it.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::System | QDir::Hidden).size(),
             target == "link" ? 2 : 1);
}

int main(int argc, char* argv[])
{
    if (argc >= 2 && qstrcmp(argv[1], "--child") == 0) {
        QCoreApplication app(argc, argv);
        return child(app.arguments().mid(2));
    }
    QApplication app(argc, argv);
    RecordFilesTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_record_files.moc"
