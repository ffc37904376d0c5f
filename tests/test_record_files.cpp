// The files the tool writes, under faults: a full disk, a file emptied, renamed, replaced or
// deleted from outside while written, a FIFO, a folder or a link for a name, a program killed
// while logging, an existing file chosen from the menu. What could hang or kill the test (a FIFO, a file size limit) runs in a child: this same
// program started with --child.

#include "app/watch_tools.h"
#include "platform/os_error_text.h"
#include "commission/parameter_set.h"
#include "commission/report_file.h"
#include "health/health_file.h"
#include "modbus/request_frame.h"
#include "monitor/reply_watch.h"
#include "monitor/traffic_monitor.h"
#include "monitor/traffic_window.h"
#include "record/csv_recorder.h"
#include "record/whole_file.h"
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
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The request and reply the tests put on the line. kRow15 below is the text a recording holds for
// this reply once the time columns are dropped, so a change to the reply needs the same change
// there.
const QByteArray kRead15 = hexBytes("01 03 00 00 00 0F 05 CE");
const QByteArray kReply15 = hexBytes("01 03 1E 16 2E 0B B8 00 01 1F 40 07 D0 00 96 FF 06 00 01 25 80 "
                                     "00 01 0F A0 0F FF 27 10 00 00 00 02 22 B1");
const QString kRow15 = QStringLiteral("1,56.78,3000,1,80.00,20.00,1.50,-2.50,1,9600,1,4000,4095,10000,0,2");

// Limits the waits in the parent and in the child alike.
constexpr int kWaitMs = 10'000;

// Stamped with the current time, which differs from run to run; csvRows() drops the time columns
// for that reason.
monitor::RegisterReply reply15()
{
    return {QDateTime::currentMSecsSinceEpoch(), 1, 0, {kReply15.begin(), kReply15.end()}};
}

// A file that cannot be opened gives the same empty array as an empty file, so a test that cares
// about the difference checks for the file itself.
QByteArray contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The lines of a recording without the byte-order mark and the time columns; a log's lines
// without the time.
QStringList csvRows(const QString& path)
{
    // Splits at CR LF only, so a torn row that was continued without a line end would show as one
    // overlong row. Dropping two fields turns "2024-05-01 14:03:07.250,0.000,1,56.7" into
    // "1,56.7".
    QByteArray raw = contents(path);
    if (raw.startsWith("\xEF\xBB\xBF"))
        raw.remove(0, 3);
    QStringList rows;
    for (const QString& line : QString::fromUtf8(raw).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
        rows << line.section(',', 2);
    return rows;
}

// Leaves the direction, the bytes and the remark of each line. The 24 characters cut off are a
// time of 23 characters, such as 2024-05-01 14:03:07.250, and its separator; a change to the log's
// time format has to be followed here.
QStringList logLines(const QString& path)
{
    QStringList lines;
    // Past the time and Δt, which change from run to run.
    for (const QString& line : QString::fromUtf8(contents(path)).split('\n', Qt::SkipEmptyParts))
        lines << line.mid(24).section(QLatin1Char('\t'), 1);
    return lines;
}

// What a file changed from outside was told, through the line files' notice sink.
struct Notices {
    QStringList said;
    Notices()
    {
        LineFile::setNoticeSink([this](const QString& notice) { said << notice; });
    }
    ~Notices() { LineFile::setNoticeSink({}); }
};

// A reply's time in a log line, which changes from run to run.
const QRegularExpression kReplyTime(QStringLiteral("距请求 [0-9]+ ms"));

// One of the tool's line writers (a recording, the monitor's log, the health file, a report),
// driven alike: start on a file, then one batch of lines at a time.
struct Writer {
    explicit Writer(const QString& kind) : kind(kind)
    {
        monitor.setFeeding(true);
        QObject::connect(&monitor, &TrafficMonitor::registerReply, &recorder,
                         &CsvRecorder::addReply);
    }
    // False when the file was refused; `error` names why.
    bool start(const QString& path)
    {
        bool started = false;
        if (kind == "record" || kind == "log") {
            started = kind == "record" ? recorder.start(path) : monitor.startLog(path);
            error = notifier.boxes.isEmpty() ? QString() : notifier.boxes.last().text;
        } else if (kind == "health") {
            started = health.open(path);
            error = health.errorString();
        } else {
            error = report.open(path);
            started = error.isEmpty();
        }
        return started;
    }
    // False when the writer stopped.
    bool writeOne()
    {
        ++batches;
        if (kind == "record" || kind == "log") {
            tap.noteSent(kRead15);
            tap.noteReceived(kReply15);
            monitor.processPending();
            return kind == "record" ? recorder.recording() : monitor.logging();
        }
        if (kind == "health") {
            health::Minute minute;
            minute.startMs = 1'700'000'000'000;
            minute.counts.requests = 3;
            return health.write(minute);
        }
        return report.write(QStringLiteral("一行,通过")).isEmpty();
    }
    bool running()
    {
        if (kind == "record")
            return recorder.recording();
        if (kind == "log")
            return monitor.logging();
        if (kind == "health")
            return health.isOpen();
        return report.isOpen();
    }
    // The lines of a file of this kind without what changes from run to run (the times).
    QStringList lines(const QByteArray& bytes) const
    {
        QByteArray raw = bytes;
        if (raw.startsWith("\xEF\xBB\xBF"))
            raw.remove(0, 3);
        QStringList out;
        for (QString line : QString::fromUtf8(raw).split('\n', Qt::SkipEmptyParts)) {
            line.remove('\r');
            if (line == QLatin1String("other"))
                out << line;
            else if (kind == "record")
                out << line.section(',', 2);
            else if (kind == "log")
                out << line.mid(24).section(QLatin1Char('\t'), 1).remove(kReplyTime);
            else
                out << line;
        }
        return out;
    }

    QString kind;
    RecordingNotifier notifier;
    LineTap tap;
    TrafficMonitor monitor{tap, notifier};
    CsvRecorder recorder{notifier};
    health::HealthFile health;
    commission::ReportFile report;
    int batches = 0;
    QString error;
};

// --- The child ---------------------------------------------------------------------------------

// Prints each box on a line of its own ("BOX <text>"); answers no question.
struct PrintingNotifier : Notifier {
    void showMessage(const QString& text, Icon, const QString&) override
    {
        // Line breaks inside a message become spaces, so that one box stays one line for the
        // parent to compare.
        std::printf("BOX %s\n", text.toUtf8().replace('\n', ' ').constData());
        // Standard output is a pipe here and would be buffered; flushing hands the line over even
        // if the child is killed later.
        std::fflush(stdout);
        ++boxes;
    }
    // The same answer as a question box closed without a choice.
    int ask(const QString&, const QStringList&, const QString&) override { return -1; }
    int boxes = 0;
};

// Processes events until the condition holds or the time is up. The condition is asked once more
// at the end, so one that came true in the last pass still counts.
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
    if (what == QLatin1String("cut-then-fail") && record && args.size() >= 4) {
        // Rows, the file emptied from outside, then a write that fails under a size limit.
        if (!start())
            return 65;
        for (int i = 0; i < 50; ++i)
            exchange();
        if (::truncate(QFile::encodeName(path).constData(), 0) != 0)
            return 66;
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = args[3].toULongLong();
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 67;
        exchange();
        if (running() || !waitFor([&] { return notifier.boxes > 0; }))
            return 68;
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
    // The child's warnings go straight to the test's own error output and stay out of run.output,
    // which the tests compare word for word.
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QCoreApplication::applicationFilePath(), QStringList{"--child"} + args);
    ChildRun run;
    run.finished = p.waitForFinished(kWaitMs);
    // A child that hangs is killed and waited for, so no running process is left behind. finished
    // stays false, and that is how a test recognises the hang.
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
    void changedFromOutside_data();
    void changedFromOutside();
    void emptiedThenAFailedWrite();
    void emptiedThenTheDiskFull();
    void linksRefused_data();
    void linksRefused();
    void onlyRegularFiles_data();
    void onlyRegularFiles();
    void killedWhileLogging();
    void existingFileFromTheMenu_data();
    void existingFileFromTheMenu();
    void wholeFilesOrUntouched_data();
    void wholeFilesOrUntouched();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    // Builds a path only; nothing is created, and a test decides for itself what stands there.
    QString file(const QString& name) const { return m_dir->filePath(name); }
};

void RecordFilesTest::init()
{
    // Replacing the pointer deletes the previous folder with its contents, so each table row
    // starts with an empty one.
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
    const QString cause = QString::fromStdString(platform::osErrorText(EFBIG));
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
    // The last row stops in the middle of a value and has no line end. Whatever is appended must
    // first end that line, or the new text would run on after 56.7.
    f.write("\xEF\xBB\xBF时间,秒,站号\r\n2024-05-01 14:03:07.250,0.000,1,56.7");
    f.close();
    RecordingNotifier notifier;
    CsvRecorder recorder(notifier);
    QVERIFY(recorder.start(path));
    recorder.addReply(reply15());
    recorder.stop();
    const QStringList rows = csvRows(path);
    // The header, the torn row left as it was, the mark of the new recording and the new row.
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rows[1], QStringLiteral("1,56.7"));
    QCOMPARE(rows[2], QStringLiteral("新记录开始,,,,,,,,,,,,,,,"));
    QCOMPARE(rows[3], kRow15);
    QVERIFY(notifier.boxes.isEmpty());
}

void RecordFilesTest::deletedWhileWritten_data()
{
    QTest::addColumn<QString>("kind");
    // Without new rows there is no write that could bring the loss to light, so the deletion has
    // to be noticed while the line is quiet.
    QTest::addColumn<bool>("rowsComing");
    QTest::newRow("recording, rows coming") << "record" << true;
    QTest::newRow("recording, the line quiet") << "record" << false;
    QTest::newRow("log, rows coming") << "log" << true;
    QTest::newRow("log, the line quiet") << "log" << false;
}

void RecordFilesTest::deletedWhileWritten()
{
    // Deleted from outside (by hand, or a cleaner of old files): noticed before the next row or
    // by the check while the line is quiet, and begun anew at the name with its header.
    QFETCH(QString, kind);
    QFETCH(bool, rowsComing);
    Notices notices;
    WindowBench bench;
    LineTap tap;
    ReplyWatch exchanges(tap, {}, [] { return 9600; });
    WatchTools tools(*bench.w, tap, bench.notifier, {});
    tools.followReplyTimeout(exchanges);
    const bool record = kind == "record";
    const QString path = file(record ? "gone.csv" : "gone.log");
    auto running = [&] { return record ? tools.recorder().recording() : tools.monitor().logging(); };
    QVERIFY(record ? tools.startRecording(path) : tools.monitor().startLog(path));
    const QByteArray header = contents(path);
    tap.noteSent(kRead15);
    tap.noteReceived(kReply15);
    QVERIFY(QFile::remove(path));
    if (rowsComing) {
        tap.noteSent(kRead15);
        tap.noteReceived(kReply15);
    }
    QTRY_COMPARE_WITH_TIMEOUT(notices.said.size(), 1, kWaitMs);
    QCOMPARE(notices.said[0],
             QStringLiteral("文件“%1”已被外部删除或改名，已在原处新建文件接着写入").arg(path));
    QVERIFY(running());
    QVERIFY(bench.notifier.boxes.isEmpty());
    if (rowsComing)
        QTRY_VERIFY_WITH_TIMEOUT(contents(path).size() > header.size(), kWaitMs);
    const QByteArray now = contents(path);
    QVERIFY(now.startsWith(header));
    if (record) {
        QCOMPARE(csvRows(path).size(), rowsComing ? 2 : 1);
        if (rowsComing)
            QCOMPARE(csvRows(path).last(), kRow15);
    } else {
        QCOMPARE(logLines(path).size(), rowsComing ? 2 : 0);
    }
    QVERIFY(!now.contains('\0'));
}

void RecordFilesTest::changedFromOutside_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("change");
    for (const char* kind : {"record", "log", "health", "report"})
        for (const char* change :
             {"emptied", "shortened", "renamed", "deleted", "replaced", "rotated"})
            QTest::addRow("%s, %s", kind, change) << kind << change;
}

void RecordFilesTest::changedFromOutside()
{
    // Whoever touches a file the tool writes (logrotate's copytruncate empties it, its create
    // renames it away, an operator deletes or replaces it), the file stays whole lines, the
    // writer goes on where the file really ends or in a new file with its header, and says so.
    QFETCH(QString, kind);
    QFETCH(QString, change);
    Notices notices;
    const QString path = file("written");
    // The same writer on a file of its own, untouched: its header and one batch.
    const QString reference = file("reference");
    Writer clean(kind);
    QVERIFY(clean.start(reference));
    const QStringList headerLines = clean.lines(contents(reference));
    QVERIFY(clean.writeOne());
    const QStringList batch = clean.lines(contents(reference)).mid(headerLines.size());
    QVERIFY(!batch.isEmpty());

    Writer writer(kind);
    QVERIFY(writer.start(path));
    for (int i = 0; i < 5; ++i)
        QVERIFY(writer.writeOne());
    const QByteArray before = contents(path);
    const QString aside = file("aside");
    QStringList expected;
    QString notice;
    if (change == "emptied") {
        QCOMPARE(::truncate(QFile::encodeName(path).constData(), 0), 0);
        expected = headerLines + batch;
        notice = QStringLiteral("文件“%1”已被外部截短（现有 0 字节，原有 %2 字节），接着其现有内容写入")
                     .arg(path)
                     .arg(before.size());
    } else if (change == "shortened") {
        // Cut in the middle of a line: that line is ended, and the next starts on its own.
        const qint64 cut = before.size() - 3;
        QCOMPARE(::truncate(QFile::encodeName(path).constData(), cut), 0);
        expected = writer.lines(before.left(cut)) + batch;
        notice = QStringLiteral("文件“%1”已被外部截短（现有 %2 字节，原有 %3 字节），接着其现有内容写入")
                     .arg(path)
                     .arg(cut)
                     .arg(before.size());
    } else if (change == "renamed" || change == "deleted") {
        QVERIFY(change == "renamed" ? QFile::rename(path, aside) : QFile::remove(path));
        expected = headerLines + batch;
        notice = QStringLiteral("文件“%1”已被外部删除或改名，已在原处新建文件接着写入").arg(path);
    } else if (change == "rotated") {
        // logrotate's create: renamed away, an empty file made in its place.
        QVERIFY(QFile::rename(path, aside));
        QFile fresh(path);
        QVERIFY(fresh.open(QIODevice::WriteOnly));
        fresh.close();
        expected = headerLines + batch;
        notice = QStringLiteral("文件“%1”已被外部换成另一个文件，接着写入该文件").arg(path);
    } else {
        QFile other(aside);
        QVERIFY(other.open(QIODevice::WriteOnly) && other.write("other\n") == 6);
        other.close();
        QCOMPARE(::rename(QFile::encodeName(aside).constData(), QFile::encodeName(path).constData()), 0);
        expected = QStringList{"other"} + batch;
        notice = QStringLiteral("文件“%1”已被外部换成另一个文件，接着写入该文件").arg(path);
    }
    QVERIFY(writer.writeOne());
    QVERIFY(writer.running());
    QCOMPARE(notices.said, QStringList{notice});
    const QByteArray after = contents(path);
    QVERIFY2(!after.contains('\0'), "NUL bytes in the file");
    QVERIFY(after.endsWith('\n'));
    QCOMPARE(writer.lines(after), expected);
    if (change == "renamed" || change == "rotated")
        QCOMPARE(contents(aside), before); // the renamed file is left as it was
    // And on: the next batch follows, with nothing more to tell.
    QVERIFY(writer.writeOne());
    QCOMPARE(writer.lines(contents(path)), expected + batch);
    QCOMPARE(notices.said.size(), 1);
}

void RecordFilesTest::emptiedThenAFailedWrite()
{
    // A recording emptied from outside, then a write that fails (a size limit below the header):
    // the write is undone down to what the file really holds, never back up to its old size.
    const QString path = file("cut.csv");
    const int limit = 100;
    const ChildRun run = runChild({"cut-then-fail", "record", path, QString::number(limit)});
    QVERIFY2(run.finished && run.exitCode == 0,
             qPrintable(QStringLiteral("exit %1: %2").arg(run.exitCode).arg(run.output)));
    const QString cause = QString::fromStdString(platform::osErrorText(EFBIG));
    QCOMPARE(run.output.section(QStringLiteral("BOX "), 1).trimmed(),
             QStringLiteral("写入记录文件“%1”出错：%2。记录已停止。").arg(path, cause));
    const QByteArray raw = contents(path);
    QVERIFY2(!raw.contains('\0'), qPrintable(QStringLiteral("%1 bytes").arg(raw.size())));
    QCOMPARE(raw.size(), 0); // the header did not fit: nothing of it stays
}

void RecordFilesTest::emptiedThenTheDiskFull()
{
    // On a small file system of its own: rows, the file emptied from outside, then rows until
    // the disk is full.
    QTemporaryDir mountPoint;
    QVERIFY(mountPoint.isValid());
    const QByteArray where = QFile::encodeName(mountPoint.path());
    if (::mount("tmpfs", where.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16k") != 0)
        QSKIP(qPrintable(QStringLiteral("cannot mount a small tmpfs here (%1): needs root")
                             .arg(QString::fromStdString(platform::osErrorText(errno)))));
    struct Unmount {
        QByteArray at;
        ~Unmount() { ::umount2(at.constData(), MNT_DETACH); }
    } unmount{where};
    const QString path = mountPoint.filePath("full.csv");
    Notices notices;
    Writer writer("record");
    QVERIFY(writer.start(path));
    for (int i = 0; i < 10; ++i)
        QVERIFY(writer.writeOne());
    const qint64 size = contents(path).size();
    QCOMPARE(::truncate(QFile::encodeName(path).constData(), 0), 0);
    int rows = 0;
    while (writer.writeOne() && rows < 100'000)
        ++rows;
    QVERIFY(!writer.running());
    QCOMPARE(notices.said.size(), 1);
    QCOMPARE(notices.said[0], QStringLiteral("文件“%1”已被外部截短（现有 0 字节，原有 %2 字节），接着其现有内容写入")
                                  .arg(path)
                                  .arg(size));
    QTRY_COMPARE_WITH_TIMEOUT(writer.notifier.boxes.size(), 1, kWaitMs);
    QCOMPARE(writer.notifier.boxes[0].text,
             QStringLiteral("写入记录文件“%1”出错：%2。记录已停止。")
                 .arg(path, QString::fromStdString(platform::osErrorText(ENOSPC))));
    const QByteArray raw = contents(path);
    QVERIFY(!raw.contains('\0'));
    QVERIFY(raw.endsWith('\n'));
    QVERIFY(raw.startsWith("\xEF\xBB\xBF"));
    const QStringList lines = csvRows(path);
    QCOMPARE(lines.size(), rows + 1);
    QVERIFY(lines[0].startsWith(QStringLiteral("站号,测量值 (%RH),")));
    for (const QString& row : lines.mid(1))
        QCOMPARE(row, kRow15);
}

void RecordFilesTest::linksRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("dangling");
    for (const char* kind : {"record", "log", "health", "report", "parameters", "export"}) {
        QTest::addRow("%s, link to a file", kind) << kind << false;
        QTest::addRow("%s, dangling link", kind) << kind << true;
    }
}

void RecordFilesTest::linksRefused()
{
    // One rule for every file the tool writes: a symbolic link is never written through, nor
    // its missing target created.
    QFETCH(QString, kind);
    QFETCH(bool, dangling);
    const QString target = file("target");
    const QByteArray old("the file as it was\n");
    if (!dangling) {
        QFile f(target);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(old) == old.size());
    }
    const QString path = file("link");
    QVERIFY(QFile::link(target, path));
    QString cause;
    if (kind == "parameters") {
        cause = commission::saveParameterFile(path, commission::ParameterSet{});
    } else if (kind == "export") {
        cause = record::writeWholeFile(path, "new\n");
    } else {
        Writer writer(kind);
        QVERIFY(!writer.start(path));
        cause = writer.error;
    }
    QVERIFY2(cause.contains(QStringLiteral("不是普通文件")), qPrintable(cause));
    QVERIFY(QFileInfo(path).isSymLink());
    if (dangling)
        QVERIFY(!QFileInfo::exists(target));
    else
        QCOMPARE(contents(target), old);
}

void RecordFilesTest::onlyRegularFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("cause");
    for (const char* kind : {"record", "log"}) {
        QTest::addRow("%s, FIFO", kind) << kind << "fifo" << "不是普通文件";
        QTest::addRow("%s, folder", kind) << kind << "folder" << "不是普通文件";
        // This device exists and accepts writes, so opening it would succeed. It has to be refused
        // for its type.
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
    // "fifo" and "folder" stand for paths made here; any other target, the empty one included, is
    // used as it is.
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
    // The whole output is compared: exactly one box with the cause, followed by the report that
    // nothing was started.
    QCOMPARE(run.output, expected.arg(path, cause) + QStringLiteral("started=0\n"));
}

void RecordFilesTest::killedWhileLogging()
{
    const QString path = file("killed.log");
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QCoreApplication::applicationFilePath(), {"--child", "keep-logging", "log", path, "20"});
    QByteArray out;
    // The output may come in pieces and the condition is evaluated repeatedly, so each try adds
    // what is new to the text read so far.
    QTRY_VERIFY_WITH_TIMEOUT((out += p.readAllStandardOutput()).contains("ready\n"), kWaitMs);
    // SIGKILL cannot be caught, so no destructor runs and no buffer is flushed. What the file
    // holds now was handed to the system before the kill.
    QCOMPARE(::kill(static_cast<pid_t>(p.processId()), SIGKILL), 0);
    QVERIFY(p.waitForFinished(kWaitMs));
    QCOMPARE(p.exitStatus(), QProcess::CrashExit);
    // Every row written before the kill is there, the last request too.
    const QStringList lines = logLines(path);
    // Twenty pairs make 40 lines, and the unanswered request is the 41st. It must be logged when
    // it is sent and not held back until its reply.
    QCOMPARE(lines.size(), 41);
    QVERIFY(contents(path).endsWith('\n'));
    QCOMPARE(lines.last(), QStringLiteral("发送\t01 03 00 00 00 0F 05 CE\t站号 1，功能码 03"));
}

void RecordFilesTest::existingFileFromTheMenu_data()
{
    QTest::addColumn<int>("answer"); // 追加, 覆盖, 取消, or the box closed
    QTest::addColumn<bool>("recording");
    QTest::addColumn<QStringList>("rows");
    // What csvRows() returns for the file written by the test, without its two time columns.
    const QStringList before{"站号,测量值", "1,12.34"};
    const QString header = QStringLiteral("站号,测量值 (%RH),原始电压值,报警状态,报警高值 (%RH),报警低值 (%RH),"
                                          "控制回差 (%RH),校正值 (%RH),控制模式,波特率,设备地址,电压低值,"
                                          "电压高值,显示高值,显示低值,小数位数");
    // The answer is the index of the button. Appending keeps the old header and adds the mark;
    // overwriting starts afresh with the full header and needs no mark.
    QTest::newRow("追加") << 0 << true
                        << (before + QStringList{"新记录开始,,,,,,,,,,,,,,,", kRow15});
    QTest::newRow("覆盖") << 1 << true << QStringList{header, kRow15};
    QTest::newRow("取消") << 2 << false << before;
    // Closing the box counts as cancelling: nothing is recorded and the file stays as it was.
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
    // The path under test is the link, and the old content lies in the file it points to, so both
    // can be checked afterwards.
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
        // The readings lie one second apart, from 200 seconds ago up to one second ago, which
        // places them all within the last hour.
        model.addReply({now - (200 - i) * 1000, 1, 0, {kReply15.begin(), kReply15.end()}});
    }
    // Handles the collected traffic now, without waiting for the event loop, so the table is full
    // before it is saved: 200 requests and 200 replies.
    monitor.processPending();
    QCOMPARE(monitor.model().rowCount(), 400);
    TrafficWindow monitorWindow(monitor, notifier, {});
    TrendWindow trendWindow(model, &notifier);
    trendWindow.spanBox()->setCurrentIndex(2); // the last hour: every reading

    rlimit before{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &before), 0);
    if (target == "limit") {
        rlimit low = before;
        // The old text of 19 bytes fits within 64 bytes and the new outputs do not, so the new
        // write is the one that fails.
        low.rlim_cur = 64;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &low), 0);
    }
    // The result is kept and checked later. The limit holds for this whole process, and a failed
    // check returns at once, which would leave the limit in force for the tests that follow.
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
    // The limit case fails for want of room, not for the kind of file, so its box names another
    // cause.
    if (target != "limit")
        QVERIFY2(notifier.boxes[0].text.contains(QStringLiteral("不是普通文件")),
                 qPrintable(notifier.boxes[0].text));
    // lstat() looks at the link itself. stat() would follow it and report the regular file behind
    // it.
    struct stat st {};
    QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
    if (target == "link") {
        QVERIFY(S_ISLNK(st.st_mode));
        QCOMPARE(contents(linked), old);
    } else if (target == "fifo") {
        QVERIFY(S_ISFIFO(st.st_mode));
    } else {
        // The failed write has neither shortened nor replaced the old file. The count below
        // includes QDir::System, since a FIFO is not listed among the plain files.
        QCOMPARE(contents(path), old);
    }
    // No half-written file is left beside it.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::System | QDir::Hidden).size(),
             target == "link" ? 2 : 1);
}

int main(int argc, char* argv[])
{
    // Checked before QApplication exists, so a child runs without a window system, and before
    // qExec(), whose own argument parser does not know --child. mid(2) drops the program's name
    // and the switch.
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
