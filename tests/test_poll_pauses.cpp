// 循环 without silent gaps: a tool window's file dialog leaves the polling running, and a pause
// that does happen (the window's own box, the line held by another master) is a mark in the
// recording and on the trend, with its cause and length, checked against what the simulator
// logged. The pause rule itself as a table.

#include "app/frm_main.h"
#include "app/modal_boxes.h"
#include "app/poll_pause.h"
#include "app/save_file_picker.h"
#include "app/status_line.h"
#include "app/tool_settings.h"
#include "app/watch_tools.h"
#include "csv_text.h"
#include "fake_serial_port.h"
#include "record/csv_recorder.h"
#include "serial/line_owner.h"
#include "serial/line_texts.h"
#include "serial/qt_serial_port_control.h"
#include "sim_process.h"
#include "temp_settings.h"
#include "trend/trend_model.h"
#include "trend/trend_window.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <memory>

namespace {

constexpr int kWaitMs = 20000;

// The times (ms since the epoch) of the simulator's log lines that start with `prefix`
// ("<-": a request whole at the simulator).
QList<qint64> loggedTimes(const QByteArray& log, const char* prefix)
{
    QList<qint64> times;
    for (const QByteArray& line : log.split('\n'))
        if (line.startsWith(prefix) && line.contains(" @"))
            times << qint64(line.mid(line.lastIndexOf(" @") + 2).trimmed().toDouble());
    return times;
}

struct Row {
    qint64 timeMs = 0;
    QStringList fields;
};

// The recording's rows after its header.
QList<Row> recordedRows(const QString& path)
{
    QList<Row> rows;
    const CsvText csv = readCsv(path);
    for (qsizetype i = 1; i < csv.lines.size(); ++i) {
        Row row;
        row.fields = csv.lines[i].split(QLatin1Char(','));
        row.timeMs =
            QDateTime::fromString(row.fields.value(0), Qt::ISODateWithMs).toMSecsSinceEpoch();
        rows << row;
    }
    return rows;
}

// The window on the simulator's line, cycling every 200 ms, with the watching tools, the status
// line and a recording running. `pick` answers the tools' file dialogs.
struct Bench {
    PeerProcess sim;
    QtSerialPortControl port;
    RecordingNotifier notifier;
    QTemporaryDir dir;
    std::unique_ptr<frmMain> w;
    std::unique_ptr<WatchTools> tools;
    std::unique_ptr<StatusLine> status;
    QByteArray log;

    explicit Bench(SaveFilePicker pick = {})
        : sim(QStringLiteral(QX39M06_SIM), {"--no-drift", "--log-times"})
    {
        w = std::make_unique<frmMain>(port, notifier, UrlOpener());
        tools = std::make_unique<WatchTools>(*w, port.lineTap(), notifier, std::move(pick));
        status = std::make_unique<StatusLine>(*w, port, &tools->recorder());
        tools->followReplyTimeout(status->replies());
    }
    ~Bench()
    {
        tools.reset();
        status.reset();
        w.reset();
    }
    bool ok() const { return sim.ok() && port.portOpen(); }
    QString csv() const { return dir.filePath(QStringLiteral("rec.csv")); }
    QList<qint64> requests()
    {
        log += sim.takeStandardError();
        return loggedTimes(log, "<-");
    }
    // Starts recording and cycling, and waits for the first rows.
    void start()
    {
        QVERIFY(tools->startRecording(csv()));
        w->txtTimerSet->setText(QStringLiteral("200"));
        w->cmdOneM_Click();
        QTRY_VERIFY_WITH_TIMEOUT(tools->recorder().rows() >= 3, kWaitMs);
    }
    // Waits until the simulator has heard `count` more requests than it had.
    void heardMore(int count)
    {
        const qsizetype before = requests().size();
        QTRY_VERIFY_WITH_TIMEOUT(requests().size() >= before + count, kWaitMs);
    }
};

} // namespace

class PollPausesTest : public QObject {
    Q_OBJECT
private slots:
    void init() { m_settings = std::make_unique<TempSettings>(); }
    void cleanup() { m_settings.reset(); }

    void pauses_data();
    void pauses();
    void trendExportDialogLeavesNoGap();
    void pauseIsMarked_data();
    void pauseIsMarked();

private:
    std::unique_ptr<TempSettings> m_settings;
};

// Ticks as (time, what it did): 'r' read, 'b' held by a box, 'h' / 'H' skipped while one or
// another master held the line, 's' polling stopped. What ended, as texts.
void PollPausesTest::pauses_data()
{
    QTest::addColumn<QString>("ticks");
    QTest::addColumn<QStringList>("ended");
    QTest::newRow("reading only") << "0r 100r 200r" << QStringList{};
    QTest::newRow("one box") << "0r 100b 200b 4700r"
                             << QStringList{"100-4700 循环暂停 4.6 秒（主窗口提示框打开）"};
    QTest::newRow("a single tick") << "0b 50r" << QStringList{"0-50 循环暂停 0.1 秒（主窗口提示框打开）"};
    QTest::newRow("line held, then stopped")
        << "0h 1800h 1850s" << QStringList{"0-1850 循环暂停 1.9 秒（线路正被「多站巡检」使用）"};
    QTest::newRow("holder changes")
        << "0h 1000H 2000r"
        << QStringList{"0-1000 循环暂停 1.0 秒（线路正被「多站巡检」使用）",
                       "1000-2000 循环暂停 1.0 秒（线路正被「查找全部」使用）"};
    QTest::newRow("box then line") << "0b 300h 900r"
                                   << QStringList{"0-300 循环暂停 0.3 秒（主窗口提示框打开）",
                                                  "300-900 循环暂停 0.6 秒（线路正被「多站巡检」使用）"};
    QTest::newRow("stopped, nothing open") << "0r 100s 200s" << QStringList{};
}

void PollPausesTest::pauses()
{
    QFETCH(QString, ticks);
    QFETCH(QStringList, ended);
    PollPauses pauses;
    QStringList got;
    const auto keep = [&got](const std::optional<PollPause>& p) {
        if (p)
            got << QStringLiteral("%1-%2 %3")
                       .arg(p->startMs)
                       .arg(p->endMs)
                       .arg(QString::fromStdString(pauseText(*p)));
    };
    for (const QString& tick : ticks.split(QLatin1Char(' '))) {
        const qint64 at = tick.chopped(1).toLongLong();
        switch (tick.back().toLatin1()) {
        case 'b':
            keep(pauses.held(PollPause::Cause::WindowBox, {}, at));
            break;
        case 'h':
            keep(pauses.held(PollPause::Cause::LineHeld, "多站巡检", at));
            break;
        case 'H':
            keep(pauses.held(PollPause::Cause::LineHeld, "查找全部", at));
            break;
        default:
            keep(pauses.ended(at));
            break;
        }
    }
    QCOMPARE(got, ended);
    QVERIFY(!pauses.sofar(1'000'000));
}

void PollPausesTest::trendExportDialogLeavesNoGap()
{
    // The trend's 导出数据… opens the real file dialog; it stays open while the simulator hears
    // fifteen more requests, then the test cancels it.
    QTemporaryDir folder;
    toolSettings().setValue(QStringLiteral("files/lastFolder"), folder.path());
    Bench bench(fileDialogPicker());
    QVERIFY(bench.ok());
    bench.start();
    QVERIFY(!QTest::currentTestFailed());
    bench.tools->showTrend();
    TrendWindow* trend = bench.tools->trendWindow();
    QVERIFY(trend);

    qint64 openedMs = 0;
    qint64 closedMs = 0;
    qsizetype heardBefore = 0;
    QTimer look;
    look.setInterval(20);
    connect(&look, &QTimer::timeout, this, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        if (openedMs == 0) {
            openedMs = QDateTime::currentMSecsSinceEpoch();
            heardBefore = bench.requests().size();
        }
        if (bench.requests().size() >= heardBefore + 15) {
            closedMs = QDateTime::currentMSecsSinceEpoch();
            dialog->reject();
        }
    });
    look.start();
    // Bounded: the dialog is cancelled from here if the simulator never hears enough.
    QTimer::singleShot(2 * kWaitMs, this, [] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget()))
            dialog->reject();
    });
    std::unique_ptr<QMenu> menu(trend->contextMenu());
    QAction* exportData = nullptr;
    for (QAction* a : menu->actions())
        if (a->text() == QStringLiteral("导出数据…"))
            exportData = a;
    QVERIFY(exportData);
    exportData->trigger();
    look.stop();
    QVERIFY(openedMs > 0);
    QVERIFY2(closedMs > 0, "the simulator heard no requests while the dialog was open");

    bench.heardMore(3);
    QVERIFY(!QTest::currentTestFailed());
    bench.w->cmdStopOnce_Click();
    bench.tools->stopRecording();

    // Each request the simulator answered while the dialog was open is a row of the recording
    // (the row's time is when the reply came back), and nothing paused.
    const QList<Row> rows = recordedRows(bench.csv());
    QList<qint64> inside;
    for (qint64 t : bench.requests())
        if (t >= openedMs && t <= closedMs)
            inside << t;
    QVERIFY(inside.size() >= 14);
    // A reply that a busy machine delivers after its time is no reading; a few may miss, a
    // stretch of them would be the gap.
    QStringList missing;
    for (qint64 t : inside) {
        const bool recorded = std::any_of(rows.begin(), rows.end(), [t](const Row& r) {
            return r.timeMs >= t && r.timeMs <= t + 2000 && r.fields.value(2) == QLatin1String("1");
        });
        if (!recorded)
            missing << QString::number(t);
    }
    QVERIFY2(missing.size() <= inside.size() / 5, qPrintable(missing.join(' ')));
    for (const Row& r : rows)
        QVERIFY2(!r.fields.value(2).contains(QStringLiteral("暂停")), qPrintable(r.fields.join(',')));
    QVERIFY(bench.tools->trend().pauses().empty());
    QVERIFY(bench.notifier.boxes.isEmpty());
}

void PollPausesTest::pauseIsMarked_data()
{
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("because");
    QTest::newRow("the window's own box") << "box" << "主窗口提示框打开";
    QTest::newRow("the line held by the rack") << "line" << "线路正被「多站巡检」使用";
}

void PollPausesTest::pauseIsMarked()
{
    // A pause of about two seconds: its row in the recording stands where the readings go on,
    // its length the simulator's silence, and the trend has the same pause.
    QFETCH(QString, cause);
    QFETCH(QString, because);
    Bench bench;
    QVERIFY(bench.ok());
    bench.start();
    QVERIFY(!QTest::currentTestFailed());
    frmMain& w = *bench.w;
    const auto longEnough = [&w] { return w.pauseSoFar() && w.pauseSoFar()->lengthMs() >= 2000; };
    if (cause == QLatin1String("box")) {
        // "设置" refuses a value with a box, and the operator takes a while to press OK.
        bench.notifier.whileOpen = [&] { QTRY_VERIFY_WITH_TIMEOUT(longEnough(), kWaitMs); };
        w.txtValue[3]->setText(QStringLiteral("x"));
        w.cmdSet[0]->click();
        bench.notifier.whileOpen = nullptr;
        QCOMPARE(bench.notifier.boxes.size(), 1);
    } else {
        int rack = 0;
        QVERIFY(w.line().takeForSequence(&rack, line::texts::kRack));
        QTRY_VERIFY_WITH_TIMEOUT(longEnough(), kWaitMs);
        w.line().release(&rack);
    }
    QTRY_COMPARE_WITH_TIMEOUT(bench.tools->trend().pauses().size(), std::size_t(1), kWaitMs);
    bench.heardMore(3);
    QVERIFY(!QTest::currentTestFailed());
    w.cmdStopOnce_Click();
    bench.tools->stopRecording();

    const PollPause pause = bench.tools->trend().pauses().front();
    QVERIFY(pause.lengthMs() >= 2000);
    const QString text = QString::fromStdString(pauseText(pause));
    QVERIFY2(text.startsWith(QStringLiteral("循环暂停 ")) &&
                 text.endsWith(QStringLiteral(" 秒（%1）").arg(because)),
             qPrintable(text));

    // The row: at the pause's end, the seconds since the start, the text in the station column,
    // the value columns empty; once.
    const QList<Row> rows = recordedRows(bench.csv());
    qsizetype at = -1;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows[i].fields.value(2) == text) {
            QCOMPARE(at, qsizetype(-1));
            at = i;
        }
    }
    QVERIFY2(at > 0, qPrintable(text));
    const Row& mark = rows[at];
    QCOMPARE(mark.fields.size(), 18);
    QCOMPARE(mark.timeMs, pause.endMs);
    for (int f = 3; f < 18; ++f)
        QVERIFY(mark.fields[f].isEmpty());
    const double seconds = mark.fields[1].toDouble() * 1000;
    QCOMPARE(qint64(std::llround(seconds)), pause.endMs - rows[0].timeMs);
    // Readings before and after it, and none inside it.
    QVERIFY(rows[at - 1].timeMs <= pause.startMs + 1000);
    QVERIFY(at + 1 < rows.size());
    for (const Row& r : rows)
        QVERIFY(r.timeMs <= pause.startMs + 1000 || r.timeMs >= pause.endMs);

    // The simulator heard nothing from the window in the pause: its silence spans the pause,
    // give or take a cycle and the line's delivery.
    const QList<qint64> heard = bench.requests();
    qint64 lastBefore = 0;
    qint64 firstAfter = 0;
    for (qint64 t : heard) {
        if (t <= pause.startMs)
            lastBefore = t;
        else if (t >= pause.endMs && firstAfter == 0)
            firstAfter = t;
        else if (t > pause.startMs + 1000 && t < pause.endMs)
            QFAIL(qPrintable(QStringLiteral("a request at %1 inside the pause").arg(t)));
    }
    QVERIFY(lastBefore > 0 && firstAfter > 0);
    const qint64 silence = firstAfter - lastBefore;
    QVERIFY2(silence >= pause.lengthMs() - 200 && silence <= pause.lengthMs() + 3000,
             qPrintable(QStringLiteral("silence %1 ms, pause %2 ms").arg(silence).arg(pause.lengthMs())));
}

QTEST_MAIN(PollPausesTest)
#include "test_poll_pauses.moc"
