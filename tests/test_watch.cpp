// The watching tools beside the window: the line tap on a real pseudo-terminal, the traffic
// monitor and its log, the entry points on a window with the fake port, recording, the trend.

#include "app/command_line.h"
#include "app/watch_tools.h"
#include "monitor/reply_watch.h"
#include "monitor/traffic_monitor.h"
#include "monitor/traffic_window.h"
#include "csv_text.h"
#include "modbus/request_frame.h"
#include "pty_pair.h"
#include "record/csv_recorder.h"
#include "serial/qt_serial_port_control.h"
#include "trend/trend_model.h"
#include "trend/trend_window.h"
#include "temp_settings.h"
#include "window_bench.h"

#include <QAction>
#include <QChartView>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLineSeries>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QValueAxis>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <malloc.h>
#include <sys/resource.h>

namespace {

// The reply of a controller to a read of 15 registers (humidity 56.78, alarms 80.00 and 20.00).
const QByteArray kReply15 = hexBytes("01 03 1E 16 2E 0B B8 00 01 1F 40 07 D0 00 96 FF 06 00 01 25 80 "
                                     "00 01 0F A0 0F FF 27 10 00 00 00 02 22 B1");
// Station 1, function 03, first register 0, count 000F = 15, then the CRC with its low byte first.
// The byte count 1E = 30 in kReply15 answers this request: 15 registers of two bytes each, 35
// bytes with header and CRC.
const QByteArray kRead15 = hexBytes("01 03 00 00 00 0F 05 CE");
// The registers of kReply15 in order, as the window and the recording write them. Hundredths get
// two decimals (16 2E = 5678 gives 56.78), signed ones go through two's complement (FF 06 = -250
// gives -2.50), and the rest stay whole numbers (25 80 = 9600). A change to kReply15 needs the
// same change here.
const QStringList kFields15 = {"56.78", "3000", "1", "80.00", "20.00", "1.50", "-2.50", "1",
                               "9600", "1", "4000", "4095", "10000", "0", "2"};

// Completes a frame given without its checksum. The frame comes by value, so the caller's array
// keeps its length.
QByteArray withCrc(QByteArray frame)
{
    // The cast to unsigned bytes matters because char may be signed: a byte such as FF must enter
    // the CRC as 255, not as -1.
    const std::uint16_t crc = modbus::crc16(
        {reinterpret_cast<const std::uint8_t*>(frame.constData()), std::size_t(frame.size())});
    // Modbus RTU sends the low byte of the CRC before the high one, unlike the registers, which go
    // high byte first. The CRC of kRead15 is CE05 and stands on the line as 05 CE.
    frame.append(char(crc & 0xFF));
    frame.append(char(crc >> 8));
    return frame;
}

// Copies by range, so zero bytes inside a frame are kept; a conversion through a C string would
// stop at the first of them.
monitor::Bytes toBytes(const QByteArray& b)
{
    return {b.begin(), b.end()};
}

// A register's two bytes holding a value in hundredths.
QByteArray hundredths(double value)
{
    // Rounds instead of truncating, because a decimal fraction times 100 need not be exact in
    // binary and could land just below the whole number. 56.78 gives 5678 = 0x162E, so the bytes
    // 16 2E.
    const auto v = static_cast<std::uint16_t>(std::lround(value * 100));
    QByteArray bytes;
    bytes.append(char(v >> 8));
    bytes.append(char(v & 0xFF));
    return bytes;
}

// kReply15 with another humidity, as the line brought it at timeMs.
monitor::RegisterReply reading(qint64 timeMs, double humidity)
{
    // The old CRC covers the old humidity, so the last two bytes go first and withCrc adds a new
    // pair at the end. The humidity is register 0, at offset 3, behind station, function and byte
    // count.
    QByteArray frame = kReply15.left(kReply15.size() - 2);
    frame.replace(3, 2, hundredths(humidity));
    return {timeMs, 1, 0, toBytes(withCrc(frame))};
}

// Splits at the line feed alone, so a line ended by CR LF keeps its carriage return as its last
// character; checks of a whole CSV line have to expect it.
QStringList readLines(const QString& path)
{
    // A file that cannot be opened gives an empty list, which the callers' checks on the number of
    // lines then report.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Leaves separators out, so the expected lists name entries and stay valid when the grouping of a
// menu changes.
QStringList actionTexts(const QMenu& menu)
{
    QStringList out;
    for (const QAction* a : menu.actions())
        if (!a->isSeparator())
            out << a->text();
    return out;
}

// Where every control stands and how it shows: what must not change when the tools arrive.
QStringList layoutOf(const QWidget& w)
{
    // One line for the window and one for each widget below it, at any depth. Besides a moved or
    // resized control, a widget that the tools made a child of the window would add a line and so
    // fail a comparison.
    QStringList out{QStringLiteral("window %1x%2").arg(w.width()).arg(w.height())};
    for (const QWidget* c : w.findChildren<QWidget*>()) {
        const QRect g = c->geometry();
        // isVisibleTo asks whether the widget would show if the window did. isVisible would be
        // false for every control here, as the windows being compared are not shown.
        out << QStringLiteral("%1 %2 %3,%4 %5x%6 visible=%7 enabled=%8")
                   .arg(QLatin1String(c->metaObject()->className()), c->objectName())
                   .arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height())
                   .arg(c->isVisibleTo(&w)).arg(c->isEnabled());
    }
    return out;
}

// The state of the window that its handlers change.
QStringList stateOf(const frmMain& w)
{
    // The front indicator goes in by object name, because the states of two separate windows are
    // compared and their pointers differ.
    QStringList out{w.lblCounter->text(), w.lblErrCounter->text(), w.txtState->toPlainText(),
                    w.txtCommand->toPlainText(), w.txtStationID->text(), w.frontIndicator()->objectName(),
                    QString::number(w.ReplyMode), QString::number(w.RxEventCount)};
    for (const QLineEdit* f : w.txtValue)
        out << f->text();
    return out;
}

// Uses glibc's own account of allocated bytes, which ties the test to that C library. mallinfo2
// counts in size_t, where the older mallinfo has int fields that can wrap.
std::size_t heapInUse()
{
    return mallinfo2().uordblks;
}

// A constant and not a condition around the test, so the memory test still compiles and runs its
// row checks under AddressSanitizer and skips only the limits on the heap.
constexpr bool kSanitized =
#if defined(__SANITIZE_ADDRESS__)
    true;
#else
    false;
#endif

} // namespace

// Qt Test runs each private slot as a test, in the order declared. A slot whose name ends in _data
// is not a test: it supplies the rows for the one named without the ending, which then runs once
// per row. A new test has to be declared here to be run.
class WatchTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test knows this name and calls it before every test and before every data row, so each
    // row starts with a fresh folder and settings.
    void init();

    // The tap on the real port.
    void tapSeesEveryByteWhateverTheThreshold();
    void tapAfterTakingAndDiscarding();
    void tapIsWatchedOnlyWhileConnected();
    void watchersGoingAwayNeverDeadlock();

    // The monitor.
    void monitorRowsArriveInBatches();
    void monitorListensOnlyWhileShownOrLogging();
    void monitorRemembersWhileClosed();
    void monitorPauseAndClear();
    void monitorIsBounded();
    void monitorMemoryStaysFlat();
    void logFileLines();
    void logFileCannotBeOpened();
    void saveAndCopyRows();
    void saveFailureGivesABox();

    // Entry points on the window.
    void contextMenus_data();
    void contextMenus();
    void rightClickOnTheBackgroundOpensTheMenu();
    void shortcutsOpenTheTools();
    void layoutUntouched();
    void windowBehavesAsWithoutTools();
    void aboutBox();
    void commandLineOptions();
    void commandLineRefuses_data();
    void commandLineRefuses();
    void commandLineStartsTheTools();
    void toolsCloseWithTheWindow();
    void ticksReadOnBehindAToolsBox_data();
    void ticksReadOnBehindAToolsBox();
    void aBoxAskedBehindAnotherComesAfterIt();

    // Recording.
    void recordingTakesTheControllersValues();
    void recordingAppendsToAnExistingFile();
    void recordingFileCannotBeOpened();
    void recordingReadsAsDatesAndNumbers_data();
    void recordingReadsAsDatesAndNumbers();
    void recordingByInterval_data();
    void recordingByInterval();
    void intervalRowDoesNotWaitForTheNextReply();
    void recordingSplitsByDay();
    void recordOptionsMenuSetsTheNextRecording();

    // The trend.
    void trendTakesTheRepliesValues();
    void trendWindowShowsTenMinutesAndScrolls();
    void trendGrabShowsACurve();
    void trendFollowsNewReadings();

private:
    // Replaced by init, which removes the previous folder with what is in it. Tests may therefore
    // reuse names such as line.log without finding rows of an earlier one.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TempSettings> m_settings;
    // Gives a path and creates nothing. A name with a subfolder, such as missing/line.log,
    // therefore points into a folder that does not exist, which is how the tests get a file that
    // cannot be opened.
    QString file(const QString& name) const { return m_dir->filePath(name); }
};

void WatchTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // When a check in init fails, Qt Test does not run the test that follows, so none starts
    // without its folder.
    QVERIFY(m_dir->isValid());
    // What a test chooses in a menu is kept in a folder of its own, never the operator's.
    m_settings = std::make_unique<TempSettings>();
    QVERIFY(m_settings->ok());
}

// --- The tap ---------------------------------------------------------------------------------

void WatchTest::tapSeesEveryByteWhateverTheThreshold()
{
    PtyPair pty;
    QVERIFY(pty.ok());
    // The control takes its device from this variable, so it is set before the control is made;
    // the other end of the pair then plays the controller.
    qputenv("QX39M06_COM1", pty.path().toLocal8Bit());
    QtSerialPortControl port;
    QVERIFY(port.setPortOpen(true));
    QSignalSpy events(&port, &SerialPort::onComm);
    QSignalSpy sent(&port.lineTap(), &LineTap::sent);
    QByteArray received;
    // Collects by appending, since a terminal may hand over one write in several pieces. Only the
    // joined bytes are compared, not how many signals brought them.
    connect(&port.lineTap(), &LineTap::received, this,
            [&](const QByteArray& b, qint64) { received += b; });
    // Seven is the length of the reply written below, 01 03 02 00 01 79 84. Its first two bytes
    // stay under the threshold and the other five reach it exactly.
    port.setRThreshold(7);

    QVERIFY(port.output(kRead15));
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent[0][0].toByteArray(), kRead15);
    QCOMPARE(pty.read(8), kRead15);

    // Below the threshold: the tap has the bytes, the window has no event.
    QVERIFY(pty.write(hexBytes("01 03")));
    QTRY_COMPARE_WITH_TIMEOUT(received, hexBytes("01 03"), 3000);
    QCOMPARE(events.size(), 0);
    // The rest: one event, and the window still takes every byte.
    QVERIFY(pty.write(hexBytes("02 00 01 79 84")));
    QTRY_COMPARE_WITH_TIMEOUT(events.size(), 1, 3000);
    QCOMPARE(received, hexBytes("01 03 02 00 01 79 84"));
    QCOMPARE(port.input(), hexBytes("01 03 02 00 01 79 84"));

    // A closed port puts nothing on the line and nothing on the tap.
    port.setPortOpen(false);
    QVERIFY(!port.output(kRead15));
    QCOMPARE(sent.size(), 1);
}

// The tap has to report each byte once although the port keeps bytes until the window takes them.
// Waiting after each step: 2 (AA BB), 3 with CC, 2 once AA is taken, 3 with DD, 0 after the
// discard, 2 with EE FF. Each new chunk is what goes beyond the bytes already shown, so taking and
// discarding must both be accounted for.
void WatchTest::tapAfterTakingAndDiscarding()
{
    PtyPair pty;
    QVERIFY(pty.ok());
    qputenv("QX39M06_COM1", pty.path().toLocal8Bit());
    QtSerialPortControl port;
    QVERIFY(port.setPortOpen(true));
    QList<QByteArray> chunks;
    connect(&port.lineTap(), &LineTap::received, this,
            [&](const QByteArray& b, qint64) { chunks << b; });
    port.setRThreshold(100); // never reached: bytes stay waiting

    QVERIFY(pty.write(hexBytes("AA BB")));
    // Each write is waited for before the next one, so that it makes a chunk of its own and the
    // list can be checked by index.
    QTRY_COMPARE_WITH_TIMEOUT(chunks.size(), 1, 3000);
    QVERIFY(pty.write(hexBytes("CC")));
    QTRY_COMPARE_WITH_TIMEOUT(chunks.size(), 2, 3000);
    QCOMPARE(chunks[1], hexBytes("CC")); // only what is new, though AA BB still wait
    QVERIFY(!port.setPortOpen(true));     // refused, open already: nothing waiting is forgotten

    // With a length of 1, input() hands out a single byte and leaves BB CC waiting. The length 0
    // set further down makes it hand out everything there is.
    port.setInputLen(1);
    QCOMPARE(port.input(), hexBytes("AA")); // the window takes part of them
    QVERIFY(pty.write(hexBytes("DD")));
    QTRY_COMPARE_WITH_TIMEOUT(chunks.size(), 3, 3000);
    QCOMPARE(chunks[2], hexBytes("DD"));

    port.setInBufferCount(0); // the receive reset throws the rest away
    QVERIFY(pty.write(hexBytes("EE FF")));
    QTRY_COMPARE_WITH_TIMEOUT(chunks.size(), 4, 3000);
    QCOMPARE(chunks[3], hexBytes("EE FF"));
    port.setInputLen(0);
    QCOMPARE(port.input(), hexBytes("EE FF"));
}

// Whether anyone watches follows from the connections to the tap: the monitor connects when it
// shows and lets go when it stops.
void WatchTest::tapIsWatchedOnlyWhileConnected()
{
    LineTap tap;
    QVERIFY(!tap.isWatched());
    RecordingNotifier notifier;
    {
        TrafficMonitor monitor(tap, notifier);
        QVERIFY(!tap.isWatched());
        monitor.setShowing(true);
        QVERIFY(tap.isWatched());
        monitor.setShowing(false);
        QVERIFY(!tap.isWatched());
        // Left showing on purpose, so that the end of the block destroys a monitor that is still
        // connected. Its connection must go with it. The tap is declared outside the block and
        // outlives it.
        monitor.setShowing(true);
    }
    QVERIFY(!tap.isWatched());
}

// Qt tells the tap of a watcher that goes away while it holds a lock on the watcher's
// connections. Whatever the tap does about it then must take no lock of its own: the port's
// connection lock is one of a small shared pool, so with enough watchers one of them shares it,
// and the program hung for good on closing a tool window or ending.
void WatchTest::watchersGoingAwayNeverDeadlock()
{
    QtSerialPortControl port; // listens to the tap for watchers coming and going
    QSignalSpy changes(&port.lineTap(), &LineTap::watchingChanged);
    std::vector<std::unique_ptr<QObject>> watchers(1000);
    for (auto& w : watchers) {
        // The watcher is the context object of its connection, so destroying it is enough to end
        // the connection, and no disconnect is called.
        w = std::make_unique<QObject>();
        connect(&port.lineTap(), &LineTap::received, w.get(), [](const QByteArray&, qint64) {});
    }
    QVERIFY(port.lineTap().isWatched());
    // The step that would hang: every watcher is destroyed while connected, one after the other,
    // with the port listening for the change.
    watchers.clear();
    QVERIFY(!port.lineTap().isWatched());
    QTRY_VERIFY_WITH_TIMEOUT(!changes.isEmpty(), 3000);
}

// --- The monitor -----------------------------------------------------------------------------

void WatchTest::monitorRowsArriveInBatches()
{
    LineTap tap;
    RecordingNotifier notifier;
    TrafficMonitor monitor(tap, notifier);
    monitor.setShowing(true);
    // Counts the insertions as the table sees them, to tell one batch of ten rows from ten single
    // insertions, each of which would make a view update.
    QSignalSpy inserts(&monitor.model(), &QAbstractItemModel::rowsInserted);

    // Each round is one request and one reply split into 20 and 15 bytes. The two pieces must join
    // into one row, so five rounds make ten rows, not fifteen.
    for (int i = 0; i < 5; ++i) {
        tap.noteSent(kRead15);
        tap.noteReceived(kReply15.left(20));
        tap.noteReceived(kReply15.mid(20));
    }
    QCOMPARE(monitor.model().rowCount(), 0); // nothing done inside the window's handlers
    QTRY_COMPARE_WITH_TIMEOUT(monitor.model().rowCount(), 10, 3000);
    QCOMPARE(inserts.size(), 1);
    // Requests stand in the even rows and their replies in the odd ones, in the order they were
    // noted.
    for (int i = 0; i < 10; i += 2) {
        QCOMPARE(monitor.model().row(i).direction, monitor::Direction::Sent);
        QCOMPARE(monitor.model().row(i + 1).direction, monitor::Direction::Received);
        QCOMPARE(TrafficModel::hexText(monitor.model().row(i + 1).bytes),
                 QString::fromLatin1(kReply15.toHex(' ').toUpper()));
        QCOMPARE(monitor.model().row(i + 1).finding, monitor::Finding::Good);
    }
    const QModelIndex verdict = monitor.model().index(1, TrafficModel::VerdictColumn);
    // The verdict ends with the time since the request, which differs from run to run, so only the
    // part before it is compared.
    QVERIFY(verdict.data().toString().startsWith(QStringLiteral("CRC 正确，站号 1，功能码 03，距请求 ")));
    QCOMPARE(monitor.model().index(0, TrafficModel::DirectionColumn).data().toString(),
             QStringLiteral("发送"));
    QCOMPARE(monitor.model().index(0, TrafficModel::BytesColumn).data().toString(),
             QStringLiteral("01 03 00 00 00 0F 05 CE"));
}

void WatchTest::monitorListensOnlyWhileShownOrLogging()
{
    LineTap tap;
    RecordingNotifier notifier;
    TrafficMonitor monitor(tap, notifier);
    tap.noteSent(kRead15); // nobody watching
    // Handles at once what the event loop would otherwise bring a little later, so the test can
    // check the rows without waiting.
    monitor.processPending();
    QCOMPARE(monitor.model().rowCount(), 0);

    // A log alone is reason enough to listen: the monitor is not showing here. The request noted
    // before this call is lost and not caught up on, so one row follows and not two.
    QVERIFY(monitor.startLog(file("line.log")));
    QVERIFY(tap.isWatched());
    tap.noteSent(kRead15);
    monitor.processPending();
    QCOMPARE(monitor.model().rowCount(), 1);
}

void WatchTest::monitorRemembersWhileClosed()
{
    // Fed (as the program has it), the monitor keeps the recent traffic with its window closed,
    // as the port takes the bytes: bounded to the last rows, all of them once it shows.
    LineTap tap;
    RecordingNotifier notifier;
    TrafficMonitor monitor(tap, notifier);
    monitor.setFeeding(true);
    QVERIFY(!tap.isWatched()); // no wake-up per byte for it
    const int pairs = TrafficMonitor::kRememberedRows; // twice the rows kept
    for (int i = 0; i < pairs; ++i) {
        tap.noteSent(kRead15);
        tap.noteReceived(kReply15);
    }
    monitor.processPending();
    // Each pair makes two rows, so twice kRememberedRows went in and the older half was dropped.
    QCOMPARE(monitor.model().rowCount(), TrafficMonitor::kRememberedRows);
    // The first row kept is a request as long as kRememberedRows is even; with an odd value the
    // kept rows would begin with a reply.
    QCOMPARE(monitor.model().row(0).direction, monitor::Direction::Sent); // the oldest went
    QCOMPARE(monitor.model().row(1).finding, monitor::Finding::Good);
    // While showing, the model has its larger limit again. The rows remembered so far stay, and
    // the next pairs are added to them.
    monitor.setShowing(true);
    for (int i = 0; i < pairs; ++i) {
        tap.noteSent(kRead15);
        tap.noteReceived(kReply15);
    }
    monitor.processPending();
    // The remembered rows plus twice as many new ones. This holds while three times
    // kRememberedRows fits within the model's kMaxRows.
    QCOMPARE(monitor.model().rowCount(), 3 * TrafficMonitor::kRememberedRows);
    monitor.setShowing(false);
    // Closing trims the table at once to the remembered rows, without waiting for new traffic.
    QCOMPARE(monitor.model().rowCount(), TrafficMonitor::kRememberedRows);
}

void WatchTest::monitorPauseAndClear()
{
    LineTap tap;
    RecordingNotifier notifier;
    TrafficMonitor monitor(tap, notifier);
    monitor.setShowing(true);
    QVERIFY(monitor.startLog(file("line.log")));
    tap.noteSent(kRead15);
    // No processPending stands between the request and the check, so setPaused itself has to bring
    // in what is pending before it starts to hold rows back.
    monitor.setPaused(true); // what came before the press still shows
    QCOMPARE(monitor.model().rowCount(), 1);
    tap.noteReceived(kReply15);
    tap.noteSent(kRead15);
    // Has to run while still paused: the reply and the request noted meanwhile are then settled as
    // not shown. Left pending, they would be handled after the pause ends.
    monitor.processPending();
    QCOMPARE(monitor.model().rowCount(), 1);
    monitor.setPaused(false);
    tap.noteReceived(kReply15);
    monitor.processPending();
    // One row from before the pause and one from after it. The two in between went to the log
    // alone.
    QCOMPARE(monitor.model().rowCount(), 2);
    // The reply after the pause still knows its request.
    QVERIFY(QString::fromStdString(monitor.model().row(1).verdict).startsWith("CRC 正确，站号 1，功能码 03，距请求"));
    monitor.model().clear();
    QCOMPARE(monitor.model().rowCount(), 0);

    monitor.setShowing(false);
    // The log is still open when the file is read, so the rows must have been written out by then
    // and not sit in a buffer.
    QCOMPARE(readLines(file("line.log")).size(), 4); // the log took every row, paused or not
}

void WatchTest::monitorIsBounded()
{
    // A small limit of 100 makes the dropping of old rows easy to follow by number.
    TrafficModel model(100);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    // Makes n rows whose time, verdict and last member all carry the same running number. After
    // rows have been dropped, the time shows which ones are left, and the last member is what
    // amend finds a row by.
    auto rows = [](int from, int n) {
        std::vector<monitor::Row> out;
        for (int i = from; i < from + n; ++i)
            out.push_back({monitor::Direction::Sent, i, {}, std::to_string(i), monitor::Finding::Request, std::uint64_t(i)});
        return out;
    };
    model.append(rows(0, 60));
    model.append(rows(60, 60));
    QCOMPARE(model.rowCount(), 100);
    // 60 + 60 = 120 rows for a limit of 100, so the first 20 go and the table runs from 20 to 119.
    QCOMPARE(model.row(0).timeMs, 20); // the oldest went first
    QCOMPARE(model.row(99).timeMs, 119);
    // The 20 rows leave in a single removal, not one by one.
    QCOMPARE(removed.size(), 1);
    model.append(rows(120, 250)); // more than fit at once
    QCOMPARE(model.rowCount(), 100);
    // The batch holds the numbers 120 to 369, more than twice the limit. The last 100 of them
    // stay, so the table starts at 270.
    QCOMPARE(model.row(0).timeMs, 270);
    // A request row that has gone cannot be amended; one still there can.
    model.amend({monitor::Direction::Sent, 0, {}, "gone", monitor::Finding::Unanswered, 5});
    // Found by its last member, 300, not by its time, which is 0 here. With 270 in row 0 it stands
    // in row 300 - 270 = 30. The number 5 above was dropped long ago, and amending it must change
    // nothing.
    model.amend({monitor::Direction::Sent, 0, {}, "无应答", monitor::Finding::Unanswered, 300});
    QCOMPARE(model.row(30).verdict, std::string("无应答"));
    QCOMPARE(model.row(30).finding, monitor::Finding::Unanswered);
}

void WatchTest::monitorMemoryStaysFlat()
{
    LineTap tap;
    RecordingNotifier notifier;
    TrafficMonitor monitor(tap, notifier);
    // The window is part of the measurement, since a view keeps data of its own for the rows it
    // shows. It needs no way to pick a file, as nothing is saved here.
    TrafficWindow window(monitor, notifier, {});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Each pair makes two rows. Draining after every 200 pairs keeps the pending traffic small, as
    // in a running program, so the heap measured is that of the table and not of a queue.
    auto cycle = [&](int pairs) {
        for (int i = 0; i < pairs; ++i) {
            tap.noteSent(kRead15);
            tap.noteReceived(kReply15);
            if (i % 200 == 199) {
                monitor.processPending();
                QCoreApplication::processEvents();
            }
        }
        // Takes in what came after the last full 200 pairs; for a call with 10 pairs this is the
        // only draining.
        monitor.processPending();
        QCoreApplication::processEvents();
    };
    cycle(10); // the view's first rows, fonts and the like
    const std::size_t before = heapInUse();
    // 5000 pairs are 10000 rows, enough to fill the table, as the check after it confirms. The
    // next 5000 pairs then meet a full table, and any growth would come from something kept per
    // row that has been dropped.
    cycle(5000);
    QCOMPARE(monitor.model().rowCount(), TrafficModel::kMaxRows);
    const std::size_t full = heapInUse();
    cycle(5000); // hours later: rows replaced, not added
    const std::size_t later = heapInUse();
    QCOMPARE(monitor.model().rowCount(), TrafficModel::kMaxRows);
    // Placed after the checks on the number of rows, so that these count under the sanitizer too.
    if (kSanitized)
        QSKIP("the sanitizer's allocator does not report the heap in use");
    // The second difference is taken in double, because the heap may have shrunk and an unsigned
    // difference would then wrap to a huge number.
    qInfo("monitor memory: %.2f MB for %d rows (%zu bytes a row); after another %d rows %+.3f MB",
          double(full - before) / 1e6, TrafficModel::kMaxRows, (full - before) / TrafficModel::kMaxRows,
          TrafficModel::kMaxRows, (double(later) - double(full)) / 1e6);
    QVERIFY(full - before < 6'000'000);
    // Written as a sum for the same reason: later may be below full, and later - full would wrap.
    QVERIFY(later < full + 300'000);
}

void WatchTest::logFileLines()
{
    LineTap tap;
    RecordingNotifier notifier;
    const QString path = file("line.log");
    {
        // The block ends the monitor, and with it the log, before the file is read.
        TrafficMonitor monitor(tap, notifier);
        QVERIFY(monitor.startLog(path));
        tap.noteSent(kRead15);
        tap.noteReceived(kReply15);
        tap.noteSent(kRead15); // never answered
        // A new request while the one before has no reply settles that one as unanswered. The
        // reply to this one is an exception: function 83 is 03 with the top bit set, followed by
        // the code 02.
        tap.noteSent(hexBytes("01 03 00 00 00 01 84 0A"));
        tap.noteReceived(hexBytes("01 83 02 C0 F1"));
        monitor.processPending();
    }
    const QStringList lines = readLines(path);
    QCOMPARE(lines.size(), 5);
    // The time is 23 characters long, and the tab after it makes 24. That is where the 24 in the
    // mid() calls below comes from.
    const QRegularExpression time(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\t"));
    QStringList rest;
    QStringList deltas;
    for (const QString& line : lines) {
        QVERIFY2(time.match(line).hasMatch(), qPrintable(line));
        // The first cell after the time is Δt, which varies from run to run; it is split off so
        // that the remaining cells can be compared as text.
        deltas << line.mid(24).section(QLatin1Char('\t'), 0, 0);
        rest << line.mid(24).section(QLatin1Char('\t'), 1);
    }
    // Δt since the row before, as the table shows it; none before the first row.
    QCOMPARE(deltas[0], QString());
    for (int i = 1; i < deltas.size(); ++i) {
        bool number = false;
        // The conversion on the left runs first and sets number, which the right side then reads;
        // && guarantees this order. Text that is no number gives 0 and would pass the first half
        // alone.
        QVERIFY(deltas[i].toLongLong(&number) >= 0 && number);
    }
    const QString reply = QString::fromLatin1(kReply15.toHex(' ').toUpper());
    QCOMPARE(rest[0], QStringLiteral("发送\t01 03 00 00 00 0F 05 CE\t站号 1，功能码 03"));
    QVERIFY(rest[1].startsWith(QStringLiteral("接收\t") + reply + QStringLiteral("\tCRC 正确，站号 1，功能码 03，距请求 ")));
    // That the request stayed unanswered is known only when the next one goes out, yet the verdict
    // stands in the request's own line and not in one added later.
    QCOMPARE(rest[2], QStringLiteral("发送\t01 03 00 00 00 0F 05 CE\t站号 1，功能码 03，无应答"));
    QCOMPARE(rest[3], QStringLiteral("发送\t01 03 00 00 00 01 84 0A\t站号 1，功能码 03"));
    QVERIFY(rest[4].startsWith(QStringLiteral("接收\t01 83 02 C0 F1\tCRC 正确，站号 1，异常应答：功能码 03，异常码 02 非法数据地址，距请求 ")));
}

void WatchTest::logFileCannotBeOpened()
{
    LineTap tap;
    RecordingNotifier notifier;
    TrafficMonitor monitor(tap, notifier);
    const QString path = file("missing/line.log");
    // The folder is missing and must not be created for the occasion. A failed start leaves the
    // monitor as it was: not logging and not listening.
    QVERIFY(!monitor.startLog(path));
    QCOMPARE(notifier.boxes.size(), 1);
    // After the colon comes the reason, whose words depend on the system, so the comparison ends
    // there.
    QVERIFY(notifier.boxes[0].text.startsWith(QStringLiteral("无法打开日志文件“%1”：").arg(path)));
    QCOMPARE(notifier.boxes[0].icon, Notifier::Icon::Warning);
    QCOMPARE(notifier.boxes[0].title, QStringLiteral("出错提示"));
    QVERIFY(!monitor.logging());
    QVERIFY(!tap.isWatched());
}

void WatchTest::saveAndCopyRows()
{
    LineTap tap;
    RecordingNotifier notifier;
    TrafficMonitor monitor(tap, notifier);
    QStringList asked;
    const QString path = file("saved.txt");
    // Stands in for the file dialog: it notes the caption it was asked with and answers with a
    // fixed path, so the test does not block on a real dialog.
    TrafficWindow window(monitor, notifier, [&](QWidget*, const QString& caption, const QString&) {
        asked << caption;
        return path;
    });
    window.show();
    for (int i = 0; i < 3; ++i) {
        tap.noteSent(kRead15);
        tap.noteReceived(kReply15);
    }
    QTRY_COMPARE_WITH_TIMEOUT(monitor.model().rowCount(), 6, 3000);

    QTest::mouseClick(window.saveButton(), Qt::LeftButton);
    QCOMPARE(asked, QStringList{"保存通信记录"});
    const QStringList lines = readLines(path);
    QCOMPARE(lines.size(), 6);
    // The file takes its lines from the same lineText that the model gives, so the two cannot
    // drift apart in format.
    for (int i = 0; i < 6; ++i)
        QCOMPARE(lines[i], monitor.model().lineText(i));
    // Δt, as the table shows it: from the row before, none for the first.
    QCOMPARE(lines[0].split('\t').at(1), QString());
    QCOMPARE(lines[1].split('\t').at(1),
             QString::number(monitor.model().row(1).timeMs - monitor.model().row(0).timeMs));
    QCOMPARE(lines[1].split('\t').at(1),
             monitor.model().index(1, TrafficModel::DeltaColumn).data().toString());

    // Row 3 is selected before row 1, while the clipboard check expects row 1 first: rows are
    // copied in the order of the table, not of the selection.
    window.table()->selectRow(3);
    // Select adds to the selection and leaves row 3 in it; Rows widens the single index to the
    // whole row.
    window.table()->selectionModel()->select(window.table()->model()->index(1, 0),
                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QTest::mouseClick(window.copyButton(), Qt::LeftButton);
    QCOMPARE(QApplication::clipboard()->text(), lines[1] + '\n' + lines[3] + '\n');
    QVERIFY(notifier.boxes.isEmpty());
}

void WatchTest::saveFailureGivesABox()
{
    LineTap tap;
    RecordingNotifier notifier;
    TrafficMonitor monitor(tap, notifier);
    TrafficWindow window(monitor, notifier, {});
    // saveTo is called directly, past the button, so the empty file picker given to the window is
    // never asked.
    QVERIFY(!window.saveTo(m_dir->path())); // a folder, not a file
    QCOMPARE(notifier.boxes.size(), 1);
    QVERIFY(notifier.boxes[0].text.startsWith(QStringLiteral("无法保存文件“%1”：").arg(m_dir->path())));
}

// --- Entry points ----------------------------------------------------------------------------

void WatchTest::ticksReadOnBehindAToolsBox_data()
{
    // The name of the box does more than label the row: the test picks its branch by it, and a
    // name containing "dialog" stands for a box that does not go through the notifier. New names
    // have to keep to that.
    QTest::addColumn<QString>("box");
    QTest::addColumn<bool>("portOpen");
    for (const char* box : {"关于", "F4 file dialog", "monitor's 保存… dialog", "recorder's error",
                            "monitor log's error"}) {
        QTest::addRow("%s, port open", box) << QString::fromUtf8(box) << true;
        // A lost port found by a tick gives its box after the tool's, never on top of it.
        QTest::addRow("%s, port lost", box) << QString::fromUtf8(box) << false;
    }
}

void WatchTest::ticksReadOnBehindAToolsBox()
{
    // While a tool's box is open, the poll timer goes on firing. The test plays this by calling
    // the timer's handler from inside the box, five times, and then checks that the polling
    // neither stopped nor put a second box on top.
    QFETCH(QString, box);
    QFETCH(bool, portOpen);
    WindowBench bench;
    frmMain& w = *bench.w;
    LineTap tap;
    // Counted outside the lambda, so five is the total for the whole test. When the lost port's
    // box opens after the tool's, tickFiveTimes runs again but finds the count reached and adds
    // nothing.
    int ticks = 0;
    const auto tickFiveTimes = [&] {
        for (; ticks < 5; ++ticks)
            w.Timer2_Timer();
    };
    // The two dialog cases do not reach the notifier, so the ticks run inside the picker, in the
    // time the dialog would be open. The empty name it returns counts as cancelled, and nothing is
    // saved or recorded.
    WatchTools tools(w, tap, bench.notifier, [&](QWidget*, const QString&, const QString&) {
        tickFiveTimes();
        return QString(); // cancelled
    });
    QList<PollPause> pauses;
    connect(&w, &frmMain::pollPaused, this, [&pauses](const PollPause& p) { pauses << p; });
    w.txtTimerSet->setText(QStringLiteral("50"));
    w.cmdOneM_Click();
    // Closes the port after the polling has been set going, so that the first tick behind the box
    // is what finds it closed.
    if (!portOpen)
        w.Command1_Click();
    // Set after the preparation, so that the ticks belong to the box under test.
    bench.notifier.whileOpen = tickFiveTimes;

    if (box == QLatin1String("关于"))
        tools.about();
    else if (box == QLatin1String("F4 file dialog"))
        tools.toggleRecording();
    else if (box.startsWith(QLatin1String("monitor's")))
        (tools.showMonitor(), QTest::mouseClick(tools.monitorWindow()->saveButton(), Qt::LeftButton));
    else if (box.startsWith(QLatin1String("recorder's")))
        QVERIFY(!tools.startRecording(m_dir->path())); // a folder: the recorder's box
    else
        QVERIFY(!tools.monitor().startLog(m_dir->path()));

    QCOMPARE(ticks, 5);
    // The notifier records message boxes but not file dialogs, so the two dialog cases add none of
    // their own.
    const int toolBoxes = box.contains(QLatin1String("dialog")) ? 0 : 1;
    if (portOpen) {
        // Every tick read behind the tool's box: no pause to mark.
        QCOMPARE(bench.port.written.size(), 5);
        QCOMPARE(bench.notifier.boxes.size(), toolBoxes);
    } else {
        // The closed port's box waited for the tool's to close.
        QVERIFY(bench.port.written.isEmpty());
        // The port's box is held back until the tool's has closed and then comes from the event
        // loop, so it has to be waited for.
        QTRY_COMPARE_WITH_TIMEOUT(bench.notifier.boxes.size(), toolBoxes + 1, 10000);
        QCOMPARE(bench.notifier.boxes.last().text,
                 QStringLiteral("打开串口出错，请确定串口是否已被占用"));
    }
    // Holds for both cases: neither the ticks behind the box nor the lost port leave a pause that
    // has begun or been reported.
    QVERIFY(pauses.isEmpty());
    QVERIFY(!w.pauseSoFar());
}

void WatchTest::aBoxAskedBehindAnotherComesAfterIt()
{
    WindowBench bench;
    LineTap tap;
    WatchTools tools(*bench.w, tap, bench.notifier, {});
    // open is the number of boxes open at this moment and openAtOnce the highest it reached. A box
    // shown on top of another would call whileOpen again before the first call returned, and
    // openAtOnce would become 2.
    int openAtOnce = 0;
    int open = 0;
    bench.notifier.whileOpen = [&] {
        // Acts on the first box alone. The second runs this function too, and without the
        // condition it would ask for another box each time.
        openAtOnce = std::max(openAtOnce, ++open);
        if (bench.notifier.boxes.size() == 1)
            tools.startRecording(m_dir->path()); // fails while 关于 is open
        --open;
    };
    tools.about();
    // Still one when about() has returned: the second box was asked for while the first was open,
    // but it is shown later, from the event loop.
    QCOMPARE(bench.notifier.boxes.size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(bench.notifier.boxes.size(), 2, 10000);
    QCOMPARE(bench.notifier.boxes[0].title, QStringLiteral("关于"));
    QVERIFY(bench.notifier.boxes[1].text.contains(m_dir->path()));
    QCOMPARE(openAtOnce, 1);
}

void WatchTest::contextMenus_data()
{
    // An empty name stands for the window itself; the others are object names to be looked up in
    // it.
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QStringList>("entries");
    // The two text fields offer the same tools after their own copy and select-all entries, so one
    // list serves all three rows.
    const QStringList tools = {"单次", "循环", "停止", "通信监视…", "湿度曲线…", "开始记录…", "记录方式", "线路状态…", "关于"};
    QTest::newRow("window") << "" << tools;
    QTest::newRow("txtCommand") << "txtCommand" << QStringList{"复制", "全选"} + tools;
    QTest::newRow("txtState") << "txtState" << QStringList{"复制", "全选"} + tools;
}

void WatchTest::contextMenus()
{
    QFETCH(QString, widget);
    QFETCH(QStringList, entries);
    WindowBench bench;
    // The tap is owned by the test object and so outlives the tools that hold a reference to it.
    WatchTools tools(*bench.w, *new LineTap(this), bench.notifier, {});
    // The cast brings both branches of the conditional to the same type, QWidget*.
    QWidget* on = widget.isEmpty() ? static_cast<QWidget*>(bench.w.get())
                                   : bench.w->findChild<QWidget*>(widget);
    QVERIFY(on);
    // With this policy Qt emits a signal instead of opening a widget's standard menu, which is how
    // the tools' menu can take its place in the text fields.
    QCOMPARE(on->contextMenuPolicy(), Qt::CustomContextMenu);
    // Builds the menu without opening it, so the entries can be read and triggered without a
    // popup. The caller owns it.
    const std::unique_ptr<QMenu> menu = tools.contextMenu(on);
    QCOMPARE(actionTexts(*menu), entries);
    // The keys are shown beside the entries.
    QCOMPARE(tools.monitorAction()->shortcut(), QKeySequence(Qt::Key_F2));
    QCOMPARE(tools.trendAction()->shortcut(), QKeySequence(Qt::Key_F3));
    QCOMPARE(tools.recordAction()->shortcut(), QKeySequence(Qt::Key_F4));
    const QList<QAction*> actions = menu->actions();
    // Gives an empty key sequence when no entry has this text, so a renamed entry fails the
    // comparison.
    const auto shortcutOf = [&](const QString& text) {
        for (const QAction* a : actions)
            if (a->text() == text)
                return a->shortcut();
        return QKeySequence();
    };
    QCOMPARE(shortcutOf(QStringLiteral("单次")), QKeySequence(Qt::Key_F5));
    QCOMPARE(shortcutOf(QStringLiteral("循环")), QKeySequence(Qt::Key_F6));
    QCOMPARE(shortcutOf(QStringLiteral("停止")), QKeySequence(Qt::Key_F7));
    // Chosen from the menu, an entry presses its button.
    for (QAction* a : actions)
        if (a->text() == QStringLiteral("单次"))
            a->trigger();
    // One request written shows that the entry went through the button's handler, exactly once.
    QCOMPARE(bench.port.written.size(), 1);
}

void WatchTest::rightClickOnTheBackgroundOpensTheMenu()
{
    WindowBench bench;
    LineTap tap;
    WatchTools tools(*bench.w, tap, bench.notifier, {});
    // The window has to be on the screen for the menu to come up as the active popup.
    bench.w->show();
    QVERIFY(QTest::qWaitForWindowExposed(bench.w.get()));
    // A caption does not take the click: it falls through to the window.
    QLabel* caption = bench.w->lblCounter;
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(2, 2), caption->mapToGlobal(QPoint(2, 2)));
    // A context menu event that a widget ignores is passed on by QApplication to its parent, with
    // the position translated. That is how a click on the label reaches the window.
    QApplication::sendEvent(caption, &click);
    // sendEvent has returned while the menu is still open, so the menu is not run as a blocking
    // one. The checks below depend on that.
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QVERIFY(menu);
    QCOMPARE(menu->objectName(), QStringLiteral("WatchMenu"));
    QCOMPARE(actionTexts(*menu), (QStringList{"单次", "循环", "停止", "通信监视…", "湿度曲线…",
                                              "开始记录…", "记录方式", "线路状态…", "关于"}));
    // Relies on 关于 being the last entry, which the comparison above has just confirmed.
    menu->actions().last()->trigger(); // 关于
    menu->close();
    QCOMPARE(bench.notifier.boxes.size(), 1);
    QCOMPARE(bench.notifier.boxes[0].title, QStringLiteral("关于"));
    // It names every key the window answers to, and the way to the device information.
    const QString about = bench.notifier.boxes[0].text;
    int keys = 0;
    for (const QAction* a : bench.w->actions()) {
        if (a->shortcut().isEmpty())
            continue;
        ++keys;
        const QString key = a->shortcut().toString();
        // The space after the key keeps a short name from being found inside a longer one, such as
        // F1 in F12.
        QVERIFY2(about.contains(key + QStringLiteral(" ")), qPrintable(key + QStringLiteral(": ") + about));
    }
    // Guards the loop above, which would pass without checking anything if the window had no keys.
    // F2 to F7 make six.
    QVERIFY(keys >= 6);
    QVERIFY(about.contains(QStringLiteral("读设备信息：焦点在“停止”上时按两次 Tab，再按空格")));
    // And the way it names is the way there.
    bench.w->activateWindow();
    bench.w->cmdStopOnce->setFocus();
    // Focus arrives only once the window is active, which the window system grants in its own
    // time. The Tab keys must not be sent before that.
    QTRY_COMPARE(QApplication::focusWidget(), bench.w->cmdStopOnce);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), bench.w->Command2);
}

// Presses the keys for real, as the operator would, where other tests call the tools directly.
void WatchTest::shortcutsOpenTheTools()
{
    WindowBench bench;
    LineTap tap;
    const QString path = file("keys.csv");
    WatchTools tools(*bench.w, tap, bench.notifier,
                     [&](QWidget*, const QString&, const QString&) { return path; });
    bench.w->show();
    // A shortcut works only in an active window, so each key press is preceded by making its
    // window active and waiting for that.
    QApplication::setActiveWindow(bench.w.get());
    QVERIFY(QTest::qWaitForWindowActive(bench.w.get()));

    QTest::keyClick(bench.w.get(), Qt::Key_F2);
    QVERIFY(tools.monitorWindow() && tools.monitorWindow()->isVisible());
    QVERIFY(tap.isWatched());

    // The monitor window may have become the active one when it opened, so the main window is made
    // active again before F3.
    QApplication::setActiveWindow(bench.w.get());
    QVERIFY(QTest::qWaitForWindowActive(bench.w.get()));
    QTest::keyClick(bench.w.get(), Qt::Key_F3);
    QVERIFY(tools.trendWindow() && tools.trendWindow()->isVisible());

    // F4 works from the tool windows too.
    QApplication::setActiveWindow(tools.trendWindow());
    QVERIFY(QTest::qWaitForWindowActive(tools.trendWindow()));
    // The first F4 starts a recording at the picker's path and the second stops it. The text of
    // the action follows both times, since the same action stands for both.
    QTest::keyClick(tools.trendWindow(), Qt::Key_F4);
    QVERIFY(tools.recorder().recording());
    QCOMPARE(tools.recordAction()->text(), QStringLiteral("停止记录"));
    QTest::keyClick(tools.trendWindow(), Qt::Key_F4);
    QVERIFY(!tools.recorder().recording());
    QCOMPARE(tools.recordAction()->text(), QStringLiteral("开始记录…"));

    // Closing the window is enough to stop the monitor from showing; no call from outside tells
    // it.
    tools.monitorWindow()->close();
    QVERIFY(!tools.monitor().showing()); // closed, the table takes no more rows
}

void WatchTest::layoutUntouched()
{
    WindowBench plain;
    WindowBench watched;
    const QStringList before = layoutOf(*watched.w);
    // Two fresh windows must agree first. Otherwise the later comparison with the state before the
    // tools could rest on a layout that varies by itself.
    QCOMPARE(before, layoutOf(*plain.w));
    LineTap tap;
    WatchTools tools(*watched.w, tap, watched.notifier, {});
    QCOMPARE(layoutOf(*watched.w), before);
    tools.showMonitor();
    tools.showTrend();
    // Builds a menu and destroys it at once, as building one might also have left something behind
    // in the window.
    tools.contextMenu(watched.w->txtState).reset();
    QCOMPARE(layoutOf(*watched.w), before);
    QCOMPARE(watched.w->windowTitle(), plain.w->windowTitle());
}

void WatchTest::windowBehavesAsWithoutTools()
{
    // The same operator and the same line, once with every tool running and once without.
    auto run = [](bool withTools, QStringList& calls, QList<QStringList>& states,
                  const QString& csv) {
        // Each run has a window, port and tap of its own, so nothing carries over from the first
        // run to the second.
        WindowBench bench;
        LineTap tap;
        // What the real port pairs requests and replies with, on the same tap.
        ReplyWatch exchanges(tap, {}, [] { return 9600; });
        std::unique_ptr<WatchTools> tools;
        if (withTools) {
            tools = std::make_unique<WatchTools>(*bench.w, tap, bench.notifier, SaveFilePicker());
            tools->followReplyTimeout(exchanges);
            tools->showMonitor();
            tools->showTrend();
            // A failing check inside this lambda leaves only the lambda. The test is marked as
            // failed all the same, and the comparisons below still run.
            QVERIFY(tools->startRecording(csv));
        }
        frmMain& w = *bench.w;
        // Six steps are taken in a run, which is the number checked at the end; a new step has to
        // raise it.
        auto step = [&] { states << stateOf(w); };
        // What the real port does: every byte goes past the tap as well.
        auto click = [&](void (frmMain::*handler)()) {
            (w.*handler)();
            tap.noteSent(bench.port.written.last());
        };
        // The tap gets the bytes before the window does, so the tools have already seen them when
        // the window's handler runs.
        auto receive = [&](const QByteArray& bytes) {
            tap.noteReceived(bytes);
            bench.port.receive(bytes);
        };
        click(&frmMain::comDoOnce_Click);
        receive(kReply15.left(10)); // below the threshold
        step();
        // The rest of the reply, 25 of its 35 bytes. The state is taken both before and after it,
        // so a tool that made the window react early would show.
        receive(kReply15.mid(10));
        step();
        click(&frmMain::comDoOnce_Click);
        receive(hexBytes("01 83 04 40 F3")); // an exception never reaches it
        step();
        // The field gives the first register to read, so this reply stands for registers 2 to 16
        // although its bytes are those of the first.
        w.txtStartID->setText("2");
        click(&frmMain::comDoOnce_Click);
        receive(kReply15);
        step();
        click(&frmMain::cmdReadAdd_Click);
        receive(hexBytes("07 03 02 00 07 71 86")); // the address, not a value
        step();
        bench.port.raiseError();
        step();
        // Copied out before the bench and its port are destroyed at the end of the run.
        calls = bench.port.calls;
        if (tools)
            QCOMPARE(readLines(csv).size(), 3); // header and the two decoded register blocks
    };
    QStringList plainCalls, watchedCalls;
    QList<QStringList> plainStates, watchedStates;
    run(false, plainCalls, plainStates, {});
    run(true, watchedCalls, watchedStates, file("same.csv"));
    QCOMPARE(watchedCalls, plainCalls);
    // Checked apart from the comparison below, since two lists that are both too short would also
    // be equal.
    QCOMPARE(watchedStates.size(), 6);
    QCOMPARE(watchedStates, plainStates);
}

void WatchTest::aboutBox()
{
    WindowBench bench;
    LineTap tap;
    WatchTools tools(*bench.w, tap, bench.notifier, {});
    // Set after the tools were built, so the box has to read the version when it opens and not
    // when the tools are made.
    QCoreApplication::setApplicationVersion(QStringLiteral("1.2.3"));
    tools.aboutAction()->trigger();
    QCOMPARE(bench.notifier.boxes.size(), 1);
    QVERIFY(bench.notifier.boxes[0].text.startsWith(
        QStringLiteral("QX39M06智能湿度控制器工具软件\n版本 1.2.3\n")));
    QCOMPARE(bench.notifier.boxes[0].icon, Notifier::Icon::None);
}

void WatchTest::commandLineOptions()
{
    // No exit code means that the program should start. An option not given leaves its flag false
    // or its file name empty.
    const CommandLine none = parseCommandLine({"qx39m06"});
    QVERIFY(!none.exitCode && !none.monitor && !none.trend);
    QVERIFY(none.recordFile.isEmpty() && none.logFile.isEmpty());

    const CommandLine all = parseCommandLine(
        {"qx39m06", "--monitor", "--trend", "--record", "a.csv", "--log", "b.log"});
    QVERIFY(!all.exitCode);
    QVERIFY(all.monitor && all.trend);
    QCOMPARE(all.recordFile, QStringLiteral("a.csv"));
    QCOMPARE(all.logFile, QStringLiteral("b.log"));
    QCOMPARE(parseCommandLine({"qx39m06", "--health", "line.csv"}).healthFile,
             QStringLiteral("line.csv"));
    // Unset is kept apart from a number, so that a default can apply when a limit was not asked
    // for.
    QVERIFY(!all.logMaxMb);
    QCOMPARE(parseCommandLine({"qx39m06", "--log", "b.log", "--log-max-mb", "5"}).logMaxMb, std::optional<int>(5));

    QCOMPARE(parseCommandLine({"qx39m06", "--record"}).exitCode, std::optional<int>(2));
    // The array is a temporary, but it lives until the whole expression has been evaluated, so
    // data() stays valid for the call. The program name is null here, and the call has to cope
    // with it.
    QVERIFY(!printsAndExits(3, std::array<char*, 3>{nullptr, const_cast<char*>("--monitor"),
                                                     const_cast<char*>("--trend")}.data()));
}

// Each row is refused as a whole, with exit code 2, even where a part of it, such as --monitor,
// would be valid alone. The program name is left out and put in front by the test.
void WatchTest::commandLineRefuses_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("--record without a value") << QStringList{"--record"};
    QTest::newRow("--record \"\"") << QStringList{"--record", ""};
    QTest::newRow("--record=") << QStringList{"--record="};
    QTest::newRow("--log ''") << QStringList{"--monitor", "--log", ""};
    QTest::newRow("--log=") << QStringList{"--log="};
    QTest::newRow("--health ''") << QStringList{"--health", ""};
    QTest::newRow("--log-max-mb 0") << QStringList{"--log", "b.log", "--log-max-mb", "0"};
    QTest::newRow("--log-max-mb 1.5") << QStringList{"--log", "b.log", "--log-max-mb", "1.5"};
    QTest::newRow("--log-max-mb without a value") << QStringList{"--log-max-mb"};
    QTest::newRow("a stray word") << QStringList{"--monitor", "rec.csv"};
    QTest::newRow("a stray word first") << QStringList{"COM3"};
    // Misspelt on purpose. With the spelling corrected it would be a valid command line and the
    // row would fail.
    QTest::newRow("an unknown option") << QStringList{"--recrod", "a.csv"};
}

void WatchTest::commandLineRefuses()
{
    QFETCH(QStringList, arguments);
    QCOMPARE(parseCommandLine(QStringList{"qx39m06"} + arguments).exitCode, std::optional<int>(2));
}

void WatchTest::commandLineStartsTheTools()
{
    WindowBench bench;
    LineTap tap;
    WatchTools tools(*bench.w, tap, bench.notifier, {});
    // The options go through the real parser, so the test covers the way from the words on the
    // command line to the running tools.
    const CommandLine options = parseCommandLine({"qx39m06", "--monitor", "--trend", "--record",
                                                  file("start.csv"), "--log", file("start.log")});
    tools.apply(options);
    QVERIFY(tools.monitorWindow()->isVisible());
    QVERIFY(tools.trendWindow()->isVisible());
    QVERIFY(tools.recorder().recording());
    QVERIFY(tools.monitor().logging());
    QVERIFY(bench.notifier.boxes.isEmpty());

    // Files that cannot be written: a box each, and the window carries on.
    WindowBench other;
    LineTap otherTap;
    WatchTools failing(*other.w, otherTap, other.notifier, {});
    failing.apply(parseCommandLine({"qx39m06", "--record", file("no/such.csv"), "--log",
                                    file("no/such.log")}));
    // One box for the recording and one for the log: a failure of the first must not keep the
    // second from being tried.
    QCOMPARE(other.notifier.boxes.size(), 2);
    QVERIFY(!failing.recorder().recording());
    QVERIFY(!failing.monitor().logging());
}

void WatchTest::toolsCloseWithTheWindow()
{
    WindowBench bench;
    LineTap tap;
    WatchTools tools(*bench.w, tap, bench.notifier, {});
    bench.w->show();
    tools.showMonitor();
    tools.showTrend();
    // Without this attribute turned off, an open tool window would count as a reason for the
    // application to keep running after the main window is closed.
    QVERIFY(!tools.monitorWindow()->testAttribute(Qt::WA_QuitOnClose));
    bench.w->close();
    QVERIFY(!tools.monitorWindow()->isVisible());
    QVERIFY(!tools.trendWindow()->isVisible());
    // Closing the main window has to go as far as ending the monitor's listening, not merely
    // hiding its window.
    QVERIFY(!tap.isWatched());
}

// --- Recording -------------------------------------------------------------------------------

void WatchTest::recordingTakesTheControllersValues()
{
    WindowBench bench;
    LineTap tap;
    ReplyWatch exchanges(tap, {}, [] { return 9600; });
    WatchTools tools(*bench.w, tap, bench.notifier, {});
    tools.followReplyTimeout(exchanges);
    frmMain& w = *bench.w;
    w.show();
    // Needed for the typing further down: the fields must be able to take the focus before keys
    // are sent to them.
    QVERIFY(QTest::qWaitForWindowActive(w.window()));
    const QString path = file("rec.csv");
    QVERIFY(tools.startRecording(path));

    // The real port shows the tap every byte, whatever the window makes of them.
    auto exchange = [&](const QByteArray& reply) {
        w.comDoOnce_Click();
        tap.noteSent(bench.port.written.last());
        tap.noteReceived(reply);
        bench.port.receive(reply);
    };
    exchange(kReply15);
    // The operator types into two fields: replies leave them alone, and so must the recording.
    w.txtValue[3]->setFocus();
    w.txtValue[3]->selectAll();
    QTest::keyClicks(w.txtValue[3], "12.3");
    exchange(kReply15);
    w.txtValue[0]->setFocus();
    w.txtValue[0]->selectAll();
    QTest::keyClicks(w.txtValue[0], "99");
    exchange(kReply15);
    QCOMPARE(w.txtValue[0]->text(), QStringLiteral("99")); // the window kept what was typed
    // Three replies to one request, taken in one block by the window: only the first is its
    // reply, the others belong to no request, and make no row.
    w.comDoOnce_Click();
    // Three replies follow a single request. The first uses the request up, so the others have
    // nothing to be paired with.
    tap.noteSent(bench.port.written.last());
    for (int i = 0; i < 3; ++i)
        tap.noteReceived(kReply15);
    bench.port.receive(kReply15 + kReply15 + kReply15);
    // A reply of registers 3 to 5 only: the other columns stay empty, though the window shows
    // values there.
    w.txtStartID->setText("3");
    w.txtDataLength->setText("3");
    exchange(withCrc(hexBytes("01 03 06 1F 40 07 D0 00 96")));
    // Confirms that the two fields became the request meant: three registers from register 3. The
    // reply holds no address, so the recording can learn from the request alone where the values
    // belong.
    QCOMPARE(bench.port.written.last(), withCrc(hexBytes("01 03 00 03 00 03")));
    // An exception decodes nothing and writes no row.
    exchange(hexBytes("01 83 02 C0 F1"));
    // The exchange after the stop must leave no row, which the comparison of all rows below would
    // show.
    tools.stopRecording();
    exchange(kReply15);

    const CsvText csv = readCsv(path);
    QVERIFY(csv.opened);
    QVERIFY(csv.byteOrderMark);
    const QStringList& lines = csv.lines;
    QVERIFY(lines[0].startsWith(QStringLiteral("时间 (UTC")));
    QVERIFY(lines[0].contains(QStringLiteral(",秒,站号,测量值 (%RH),")));
    const QRegularExpression time(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3},\\d+\\.\\d{3},"));
    QStringList rows;
    for (const QString& line : lines.mid(1)) {
        QVERIFY2(time.match(line).hasMatch(), qPrintable(line));
        // Drops the time and the seconds, which vary, and keeps the station and the values. Their
        // form has been checked by the pattern before.
        rows << line.section(',', 2);
    }
    // Four whole rows: two with a field being typed into, the one before them, and the first of
    // the three replies in one block. The partial reply has three empty cells for registers 0 to
    // 2, then its values, then nine empty cells for registers 6 to 14.
    const QString whole = QStringLiteral("1,") + kFields15.join(',');
    QCOMPARE(rows, (QStringList{whole, whole, whole, whole,
                                QStringLiteral("1,,,,80.00,20.00,1.50,,,,,,,,,")}));
    // The trend took the controller's humidity too, never the 99 typed.
    QCOMPARE(tools.trend().series().points().size(), std::size_t{4});
    // The points all have the same value and still number four: the humidity series keeps each
    // reading here, and the partial reply adds none.
    for (const trend::Point& p : tools.trend().series().points())
        QCOMPARE(p.value, 56.78);
    QCOMPARE(tools.trend().alarmHigh(), std::optional<double>(80.0));
    QVERIFY(bench.notifier.boxes.isEmpty());
}

void WatchTest::recordingAppendsToAnExistingFile()
{
    RecordingNotifier notifier;
    CsvRecorder recorder(notifier);
    const QString path = file("again.csv");
    // Given with a fixed offset of eight hours, so that in another time zone the text in the file
    // differs from the time written here and the conversion to local time is really tested.
    const QDateTime at(QDate(2024, 5, 1), QTime(14, 3, 7, 250), QTimeZone(8 * 3600));
    QVERIFY(recorder.start(path));
    recorder.addReply(reading(at.toMSecsSinceEpoch(), 56.78));
    recorder.stop();
    QVERIFY2(recorder.start(path), qPrintable(notifier.texts().join('\n')));
    recorder.addReply(reading(at.toMSecsSinceEpoch() + 1000, 57.01));
    recorder.stop();
    const QStringList lines = readLines(path);
    // Header, first row, marker row, second row. The second start has to see that the file already
    // has content, or it would write another header.
    QCOMPARE(lines.size(), 4); // one header only, and a row that marks where the second starts
    QCOMPARE(lines.filter(QStringLiteral(",秒,站号,")).size(), 1);
    // The time of the reply as local time; each recording counts its seconds from its first row.
    QCOMPARE(lines[1].section(',', 0, 0), CsvRecorder::timeText(at));
    // Column 0 is the time, so these are the seconds, the station and the humidity.
    QCOMPARE(lines[1].section(',', 1, 3), QStringLiteral("0.000,1,56.78"));
    QCOMPARE(CsvRecorder::timeText(at), at.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")));
    QCOMPARE(CsvRecorder::timeText(at, true), at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
    // The mark stands in the station column and the remaining cells are empty, so the row has the
    // shape of the others. The carriage return at the end is there because readLines splits at the
    // line feed.
    QCOMPARE(lines[2].section(',', 1), QStringLiteral(",新记录开始,,,,,,,,,,,,,,,\r"));
    QCOMPARE(lines[3].section(',', 1, 3), QStringLiteral("0.000,1,57.01"));
}

void WatchTest::recordingReadsAsDatesAndNumbers_data()
{
    // The value goes into the recorder's options and also chooses the format the test reads the
    // times back with.
    QTest::addColumn<bool>("spaced");
    QTest::newRow("ISO 8601 with the T (LibreOffice)") << false;
    QTest::newRow("with a space (Excel)") << true;
}

// What a spreadsheet's CSV import takes as a date and time and as a number, without choosing
// anything by hand: a byte-order mark for UTF-8, the ISO date and a time with milliseconds and a
// "T" between them (or a blank, chosen for Excel), no quotes, a decimal point.
void WatchTest::recordingReadsAsDatesAndNumbers()
{
    QFETCH(bool, spaced);
    RecordingNotifier notifier;
    CsvRecorder recorder(notifier);
    CsvRecorder::Options options;
    options.spacedTime = spaced;
    recorder.setOptions(options);
    const QString path = file("dates.csv");
    const qint64 t0 = QDateTime(QDate(2026, 12, 16), QTime(7, 12, 33, 105)).toMSecsSinceEpoch();
    // 50 ms apart to show that milliseconds are kept, then one hour and 1 ms after the start, so
    // that the seconds reach 3600.001, where a thousands separator could creep in.
    const QList<qint64> times = {t0, t0 + 50, t0 + 3'600'000 + 1};
    QVERIFY(recorder.start(path));
    for (qint64 t : times)
        recorder.addReply(reading(t, 56.78));
    recorder.stop();

    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray raw = f.readAll();
    QVERIFY(raw.startsWith("\xEF\xBB\xBF"));
    // The first three bytes are the mark just checked; they are skipped so that the first cell
    // starts with its text.
    const QStringList lines = QString::fromUtf8(raw.mid(3)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1 + times.size());
    // The cells of the time column carry no offset, so the header has to name the one they are in.
    QCOMPARE(lines[0].section(',', 0, 0),
             QStringLiteral("时间 (%1)").arg(CsvRecorder::offsetText(QDateTime::currentDateTime())));
    QVERIFY(!raw.contains('"'));
    const QString form = spaced ? QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")
                                : QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz");
    const QRegularExpression date(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d%1\\d\\d:\\d\\d:\\d\\d\\.\\d{3}$")
                                      .arg(spaced ? QLatin1Char(' ') : QLatin1Char('T')));
    const QRegularExpression number(QStringLiteral("^-?\\d+\\.\\d+$"));
    for (int i = 0; i < times.size(); ++i) {
        const QStringList cells = lines[i + 1].split(',');
        // Time, seconds and station, then 15 registers.
        QCOMPARE(cells.size(), 18);
        QVERIFY2(date.match(cells[0]).hasMatch(), qPrintable(cells[0]));
        // Reads the text back and compares it to the millisecond, which catches a lost zone
        // conversion as well as a wrong format.
        QCOMPARE(QDateTime::fromString(cells[0], form),
                 QDateTime::fromMSecsSinceEpoch(times[i]));
        QVERIFY2(number.match(cells[1]).hasMatch(), qPrintable(cells[1]));
        // 0.050 has no exact form in binary, so the product is rounded before it is compared with
        // whole milliseconds.
        QCOMPARE(qRound64(cells[1].toDouble() * 1000), times[i] - t0);
        QCOMPARE(cells[3], QStringLiteral("56.78"));
    }
}

// The four replies lie at 0, 4, 8 and 12 seconds with 50, 51, 53 and 60 %RH, and each row states
// what is left of them for one choice of options.
void WatchTest::recordingByInterval_data()
{
    QTest::addColumn<int>("intervalMs");
    QTest::addColumn<bool>("mean");
    QTest::addColumn<QStringList>("rows"); // seconds and humidity of each row
    QTest::newRow("every reply") << 0 << false
                                 << QStringList{"0.000,50.00", "4.000,51.00", "8.000,53.00", "12.000,60.00"};
    // The first three replies fall into the interval from 0 to 10 s, the last of them being 53.
    // The fourth, at 12 s, opens the next. A row carries the start of its interval, 10.000, not
    // the time of its reply.
    QTest::newRow("10 s, last value") << 10'000 << false << QStringList{"0.000,53.00", "10.000,60.00"};
    // (50 + 51 + 53) / 3 = 51.33, and 60 stands alone in the second interval.
    QTest::newRow("10 s, mean") << 10'000 << true << QStringList{"0.000,51.33", "10.000,60.00"};
    // One interval holds all four: (50 + 51 + 53 + 60) / 4 = 53.50.
    QTest::newRow("60 s, mean") << 60'000 << true << QStringList{"0.000,53.50"};
}

void WatchTest::recordingByInterval()
{
    QFETCH(int, intervalMs);
    QFETCH(bool, mean);
    QFETCH(QStringList, rows);
    RecordingNotifier notifier;
    CsvRecorder recorder(notifier);
    // The members in order are the interval, where 0 means a row per reply, the way an interval is
    // reduced to one row, and whether each day gets its own file.
    recorder.setOptions({intervalMs, mean ? record::Reduce::Mean : record::Reduce::Last, false});
    const QString path = file("interval.csv");
    // On whole minutes, long ago: the last interval is written when the recording stops.
    const qint64 t0 = QDateTime(QDate(2024, 5, 1), QTime(14, 3, 0)).toMSecsSinceEpoch();
    QVERIFY(recorder.start(path));
    recorder.addReply(reading(t0, 50.0));
    recorder.addReply(reading(t0 + 4000, 51.0));
    recorder.addReply(reading(t0 + 8000, 53.0));
    recorder.addReply(reading(t0 + 12'000, 60.0));
    // Also the step that writes the interval still open; without it the reply at 12 s would be
    // missing from the 10 s rows.
    recorder.stop();
    QVERIFY(!recorder.recording());
    QStringList got;
    // Skips the header and takes columns 1 and 3, the seconds and the humidity.
    for (const QString& line : readLines(path).mid(1))
        got << line.section(',', 1, 1) + ',' + line.section(',', 3, 3);
    QCOMPARE(got, rows);
    // The count is still there after the stop, and it counts the rows written, not the replies
    // taken.
    QCOMPARE(recorder.rows(), rows.size());
    QVERIFY(notifier.boxes.isEmpty());
}

void WatchTest::intervalRowDoesNotWaitForTheNextReply()
{
    RecordingNotifier notifier;
    CsvRecorder recorder(notifier);
    recorder.setOptions({1000, record::Reduce::Last, false});
    QVERIFY(recorder.start(file("quiet.csv")));
    // Polling stops after one reply: its second still gets its row.
    recorder.addReply(reading(QDateTime::currentMSecsSinceEpoch(), 42.0));
    // The reply is held until its interval is over, so there is no row yet.
    QCOMPARE(recorder.rows(), 0);
    // No further reply and no stop follows, so the row has to come by itself, from the event loop
    // that this check keeps running.
    QTRY_COMPARE_WITH_TIMEOUT(recorder.rows(), 1, 10'000);
    QCOMPARE(readLines(file("quiet.csv")).last().section(',', 3, 3), QStringLiteral("42.00"));
    recorder.stop();
}

void WatchTest::recordingSplitsByDay()
{
    RecordingNotifier notifier;
    CsvRecorder recorder(notifier);
    recorder.setOptions({0, record::Reduce::Last, true});
    const QString base = file("humidity.csv");
    const QDateTime late(QDate(2024, 5, 1), QTime(23, 59, 59, 500));
    QVERIFY(recorder.start(base));
    // At the start no reply has come yet, so the name carries today's date. After that the date of
    // the reply decides, as the 2024 names below show.
    QCOMPARE(recorder.path(), file("humidity-%1.csv").arg(QDate::currentDate().toString(Qt::ISODate)));
    recorder.addReply(reading(late.toMSecsSinceEpoch(), 50.0));
    // 23:59:59.500 plus one second is 00:00:00.500 on 2 May, so the second reply belongs in a new
    // file.
    recorder.addReply(reading(late.toMSecsSinceEpoch() + 1000, 51.0)); // the next day
    QCOMPARE(recorder.path(), file("humidity-2024-05-02.csv"));
    recorder.stop();
    // The name has no suffix, so the date goes at its end. The dot in the folder's name must not
    // be taken for the start of one.
    QCOMPARE(CsvRecorder::dailyPath(QStringLiteral("/a.b/rec"), QDate(2026, 12, 16)),
             QStringLiteral("/a.b/rec-2026-12-16"));

    // Each day's file stands alone (its own mark and header); the seconds run on across them.
    for (const auto& [day, row] : {std::pair("2024-05-01", "0.000,1,50.00"), std::pair("2024-05-02", "1.000,1,51.00")}) {
        const QString path = file(QStringLiteral("humidity-%1.csv").arg(QLatin1String(day)));
        QFile f(path);
        QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(path));
        QVERIFY(f.readAll().startsWith("\xEF\xBB\xBF时间 (UTC"));
        const QStringList lines = readLines(path);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[1].section(',', 1, 3), QLatin1String(row));
    }
    QVERIFY(notifier.boxes.isEmpty());
}

void WatchTest::recordOptionsMenuSetsTheNextRecording()
{
    WindowBench bench;
    LineTap tap;
    WatchTools tools(*bench.w, tap, bench.notifier, {});
    QMenu* menu = tools.recordOptions();
    // Both returns of the lambda must have the same type, hence the cast of the null pointer. Null
    // is not checked for where the lambda is used, because the comparison of all texts below comes
    // first.
    const auto item = [&](const QString& text) {
        for (QAction* a : menu->actions())
            if (a->text() == text)
                return a;
        return static_cast<QAction*>(nullptr);
    };
    QCOMPARE(actionTexts(*menu), (QStringList{"每个应答一行", "每 1 秒一行", "每 10 秒一行", "每 60 秒一行",
                                              "取最后值", "取平均值", "每天一个文件",
                                              "时间用空格分隔（适合 Excel）", "（下次开始记录时生效）"}));
    // Sent by hand in place of opening the menu: the check marks and the enabled entries are
    // brought up to date on this signal.
    emit menu->aboutToShow();
    QVERIFY(item("每个应答一行")->isChecked());
    QVERIFY(!item("取平均值")->isEnabled()); // nothing to average with a row per reply
    item("每 10 秒一行")->trigger();
    item("取平均值")->trigger();
    item("每天一个文件")->trigger();
    // The three choices are independent: each trigger changes its own option and keeps the others.
    QCOMPARE(tools.recorder().options(), (CsvRecorder::Options{10'000, record::Reduce::Mean, true}));
    item("每个应答一行")->trigger();
    // Going back to a row per reply keeps Mean, though there is nothing to average then, so the
    // choice is still there when an interval is picked again.
    QCOMPARE(tools.recorder().options(), (CsvRecorder::Options{0, record::Reduce::Mean, true}));
    emit menu->aboutToShow();
    QVERIFY(item("每个应答一行")->isChecked() && !item("每 10 秒一行")->isChecked());
}

void WatchTest::recordingFileCannotBeOpened()
{
    WindowBench bench;
    LineTap tap;
    const QString path = file("missing/rec.csv");
    // The picker answers with a path in a missing folder, as if the operator had chosen it, so the
    // failure takes the same way as one after F4.
    WatchTools tools(*bench.w, tap, bench.notifier,
                     [&](QWidget*, const QString&, const QString&) { return path; });
    tools.recordAction()->trigger();
    QCOMPARE(bench.notifier.boxes.size(), 1);
    QVERIFY2(bench.notifier.boxes[0].text.startsWith(QStringLiteral("无法打开记录文件“%1”：").arg(path)),
             qPrintable(bench.notifier.boxes[0].text));
    // The prefix alone would satisfy the check before; something has to follow the colon to tell
    // the operator why.
    QVERIFY(bench.notifier.boxes[0].text.size() > QStringLiteral("无法打开记录文件“%1”：").arg(path).size());
    QCOMPARE(bench.notifier.boxes[0].icon, Notifier::Icon::Warning);
    QCOMPARE(bench.notifier.boxes[0].title, QStringLiteral("出错提示"));
    QVERIFY(!tools.recorder().recording());
    // The action must not claim a recording that never started, or the next F4 would try to stop
    // it.
    QCOMPARE(tools.recordAction()->text(), QStringLiteral("开始记录…"));
    // Replies go on being decoded as before.
    bench.w->comDoOnce_Click();
    bench.port.receive(kReply15);
    QCOMPARE(bench.w->txtValue[0]->text(), QStringLiteral("56.78"));
}

// --- The trend -------------------------------------------------------------------------------

void WatchTest::trendTakesTheRepliesValues()
{
    TrendModel model;
    QSignalSpy changed(&model, &TrendModel::changed);
    model.addReply(reading(1000, 56.78));
    model.addReply(reading(2000, 57.01));
    // Registers 1 and 2 only: no humidity, no alarms.
    model.addReply({5000, 1, 1, toBytes(withCrc(hexBytes("01 03 04 0B B8 00 01")))});
    QCOMPARE(model.series().points(), (std::vector<trend::Point>{{1000, 56.78}, {2000, 57.01}}));
    // The third reply carried no alarms, and the values of the earlier ones stay in force.
    QCOMPARE(model.alarmHigh(), std::optional<double>(80.0));
    QCOMPARE(model.alarmLow(), std::optional<double>(20.0));
    // Three replies, three signals: the one without humidity counts too, since it changed other
    // series.
    QCOMPARE(changed.size(), 3);
    // Every field the replies carried has its own series: the raw voltage from all three, one
    // value held, kept by the ends of its stretch.
    QCOMPARE(model.series(1).points(), (std::vector<trend::Point>{{1000, 3000}, {5000, 3000}}));
    // The readings are counted apart from the points kept: three readings of 3000, stored as two
    // points at 1000 and 5000.
    QCOMPARE(model.series(1).readings(), std::int64_t{3});
    QCOMPARE(model.series(3).points().size(), std::size_t{2});

    TrendModel fresh;
    fresh.addReply({1000, 1, 0, toBytes(hexBytes("01 03 02 16 2E 36 38"))}); // one register
    QCOMPARE(fresh.series().points(), (std::vector<trend::Point>{{1000, 56.78}}));
    QVERIFY(!fresh.alarmHigh() && !fresh.alarmLow()); // not read, not drawn
    // Registers 3 and 4 from their own addresses: the alarms, no humidity.
    fresh.addReply({2000, 1, 3, toBytes(withCrc(hexBytes("01 03 04 1F 40 07 D0")))});
    // The first value of this reply is 80.00 and must not be taken for a humidity. Which field a
    // value belongs to follows from the first register, 3 here, not from its place in the reply.
    QCOMPARE(fresh.series().points().size(), std::size_t{1});
    QCOMPARE(fresh.alarmHigh(), std::optional<double>(80.0));
    QCOMPARE(fresh.alarmLow(), std::optional<double>(20.0));
}

void WatchTest::trendWindowShowsTenMinutesAndScrolls()
{
    TrendModel model;
    // The last reading falls on the present moment, so the window opens on data that is not out of
    // date.
    const qint64 start = QDateTime::currentMSecsSinceEpoch() - 30 * 60'000;
    // One reading per second, both ends included: 1801 in all, rising from 50.0 to 55.9 within
    // each minute and starting again.
    for (int s = 0; s <= 30 * 60; ++s)
        model.addReply(reading(start + s * 1000, 50 + (s % 60) / 10.0));
    TrendWindow window(model);
    window.refresh();
    const qint64 last = start + 30 * 60'000;
    QCOMPARE(window.spanBox()->currentText(), QStringLiteral("10 分钟"));
    // Ten minutes, 600 000 ms, that end at the newest reading.
    QCOMPARE(window.shownWindow(), (trend::TimeWindow{last - 600'000, last}));
    QVERIFY(window.following());
    // The scroll bar counts in seconds and covers what does not fit in the view: 30 minutes less
    // 10 gives 1200. Its value at the maximum means the view is at the newest reading.
    QCOMPARE(window.scrollBar()->maximum(), 20 * 60);
    QCOMPARE(window.scrollBar()->value(), 20 * 60);
    // 601 readings in view, each drawn (fewer than the slices the curve is thinned to).
    QCOMPARE(window.humidityLine()->count(), 602);
    // A limit is a level line, so its two ends are enough.
    QCOMPARE(window.alarmHighLine()->count(), 2);
    QCOMPARE(window.alarmHighLine()->at(0).y(), 80.0);
    QCOMPARE(window.alarmLowLine()->at(1).y(), 20.0);

    window.scrollBar()->setValue(0); // back to the start of the run
    QCOMPARE(window.shownWindow(), (trend::TimeWindow{start, start + 600'000}));
    QVERIFY(!window.following());
    // Following is not a switch of its own: leaving the end of the scroll bar turns it off and
    // coming back turns it on.
    window.scrollBar()->setValue(window.scrollBar()->maximum());
    QVERIFY(window.following());

    window.spanBox()->setCurrentIndex(0); // 1 分钟
    QCOMPARE(window.shownWindow(), (trend::TimeWindow{last - 60'000, last}));
    window.spanBox()->setCurrentIndex(3); // 全部
    QCOMPARE(window.shownWindow(), (trend::TimeWindow{start, last}));
    // With the whole run in view the curve is thinned, to at most two points per slice and one
    // more.
    QVERIFY(window.humidityLine()->count() <= 2 * TrendWindow::kDrawBuckets + 1);
    // The last reading is s = 1800, and 1800 % 60 = 0, so its value is 50.0.
    QCOMPARE(window.nowLabel()->text(), QStringLiteral("当前 50.00 %RH"));
}

void WatchTest::trendGrabShowsACurve()
{
    TrendModel model;
    const qint64 start = QDateTime::currentMSecsSinceEpoch() - 5 * 60'000;
    // Five minutes of a sine around 50 with a swing of 10. i / 30.0 runs to almost 10 radians,
    // about one and a half waves, so the curve reaches both 40 and 60.
    for (int i = 0; i < 300; ++i)
        model.addReply(reading(start + i * 1000, 50 + 10 * std::sin(i / 30.0)));
    TrendWindow window(model);
    // A fixed size, because the numbers of coloured pixels asked for below depend on how large the
    // chart is drawn.
    window.resize(760, 460);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.refresh();
    const QImage image = window.chartView()->grab().toImage();
    // For looking at the chart by eye: with the variable set to a file name the picture is kept.
    // The result of the test does not depend on it.
    if (qEnvironmentVariableIsSet("QX39M06_GRAB"))
        image.save(qEnvironmentVariable("QX39M06_GRAB"));
    // The curve's blue and the alarm high line's red are drawn.
    int blue = 0, red = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Ranges instead of exact colours, because smoothed edges mix the line's colour with
            // the background.
            const QColor c = image.pixelColor(x, y);
            if (c.blue() > 150 && c.red() < 60 && c.green() < 130 && c.green() > 50)
                ++blue;
            if (c.red() > 150 && c.green() < 100 && c.blue() < 100)
                ++red;
        }
    }
    QVERIFY2(blue > 200, qPrintable(QString::number(blue)));
    // The axis fits the curve (40 to 60 %RH): the alarm high line at 80 lies above it, until a
    // fixed range that holds it is chosen.
    QVERIFY(window.valueAxis()->max() < 80);
    QVERIFY(window.valueAxis()->min() >= 35 && window.valueAxis()->max() <= 65);
    window.rangeBox()->setCurrentIndex(1); // 固定, 0 to 100 %RH
    QCOMPARE(window.valueAxis()->min(), 0.0);
    QCOMPARE(window.valueAxis()->max(), 100.0);
    // The picture taken before still shows the old axis, so the chart is grabbed again after the
    // change of range.
    const QImage fixed = window.chartView()->grab().toImage();
    for (int y = 0; y < fixed.height(); ++y) {
        for (int x = 0; x < fixed.width(); ++x) {
            const QColor c = fixed.pixelColor(x, y);
            if (c.red() > 150 && c.green() < 100 && c.blue() < 100)
                ++red;
        }
    }
    QVERIFY2(red > 100, qPrintable(QString::number(red)));
}

void WatchTest::trendFollowsNewReadings()
{
    TrendModel model;
    TrendWindow window(model);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.nowLabel()->text(), QStringLiteral("尚无测量值"));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Replies of a single register with 40, 41 and 42 %RH, 50 ms apart: close enough to arrive
    // together, so the last one must not be lost when several are drawn at once.
    for (int i = 0; i < 3; ++i)
        model.addReply({now + i * 50, 1, 0, toBytes(withCrc(hexBytes("01 03 02") + hundredths(40 + i)))});
    // Drawn soon after, without anyone asking, the last reading too.
    QTRY_COMPARE_WITH_TIMEOUT(window.humidityLine()->count(), 3, 5000);
    QCOMPARE(window.nowLabel()->text(), QStringLiteral("当前 42.00 %RH"));
    QVERIFY(!window.alarmHighLine()->isVisible()); // no reply carried it
}

// Generates the main function, with a QApplication because widgets are in use. The class with
// Q_OBJECT stands in a source file, so its moc output has to be included here, after the class.
QTEST_MAIN(WatchTest)
#include "test_watch.moc"
