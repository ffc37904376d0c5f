// The commissioning tools in the window, end to end over a pseudo-terminal with the simulator:
// 搜索设备… and 使用, the parameter-set actions, and the row window with its report. While a
// sequence holds the line the window's requests are refused, its 循环 ticks are skipped and
// counted, and its status line names the holder; the simulator's log shows one master at a time.

#include "app/frm_main.h"
#include "app/modal_boxes.h"
#include "app/status_line.h"
#include "app/tool_settings.h"
#include "commission/commission_texts.h"
#include "commission/commission_tools.h"
#include "commission/report_file.h"
#include "csv_text.h"
#include "fake_serial_port.h"
#include "ops/messages.h"
#include "serial/line_owner.h"
#include "serial/line_texts.h"
#include "serial/qt_serial_port_control.h"
#include "sim_process.h"
#include "temp_settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QDoubleSpinBox>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>
#include <memory>

using namespace commission;

namespace {

// Upper bound for one wait, in milliseconds. The QTRY macros return as soon as their condition
// holds, so a generous bound costs time only when a test fails.
constexpr int kWaitMs = 30000;

// The window, its status line and the tools, on the simulator's line.
struct Live {
    // Declared before the port, so the simulator process is up before anything can use the line
    // and outlives the port when members are destroyed in reverse order.
    std::unique_ptr<PeerProcess> sim;
    QtSerialPortControl port;
    RecordingNotifier notifier;
    std::unique_ptr<frmMain> w;
    std::unique_ptr<StatusLine> status;
    std::unique_ptr<CommissionTools> tools;
    // The picker lambdas read this and openPath when they are called, not when the tools are
    // built, so a test may set either path after construction and just before it triggers the
    // action.
    QString savePath; // what the save picker answers
    QString openPath; // what the open picker answers

    // Both pickers capture this, so a Live has to stay at one address. Its unique_ptr members rule
    // out copying, and the declared destructor keeps the compiler from adding a move.
    explicit Live(const QStringList& simArguments)
        : sim(std::make_unique<PeerProcess>(QStringLiteral(QX39M06_SIM), simArguments))
    {
        // The window comes first because the status line and the tools both take a reference to
        // it, and the tools also take the status line's pointer.
        w = std::make_unique<frmMain>(port, notifier, UrlOpener());
        status = std::make_unique<StatusLine>(*w, port, nullptr);
        tools = std::make_unique<CommissionTools>(
            *w, port, notifier, status.get(),
            [this](QWidget*, const QString&, const QString&) { return savePath; },
            [this](QWidget*, const QString&, const QString&) { return openPath; });
        // rackFindsEveryStation expects this same 1000 back after a scan, so the two numbers must
        // change together.
        tools->engine().setMarginMs(1000);
    }
    // Takes things down in the reverse of the order they were built, while every member is still
    // alive. Left to the implicit order, the two path strings, declared last, would go before the
    // tools whose pickers read them.
    ~Live()
    {
        tools.reset();
        status.reset();
        w.reset();
    }
    // Tests check this before they expect any reply: without a running simulator and an open port,
    // each later wait would run to its full timeout and hide the real cause.
    bool ok() const { return sim->ok() && port.portOpen(); }

    // The requests the simulator heard so far (it logs each with --verbose), as hex texts.
    QStringList heard()
    {
        m_log += sim->takeStandardError();
        QStringList requests;
        for (const QByteArray& line : m_log.split('\n'))
            if (line.startsWith("<- ") && line.size() > 3)
                requests << QString::fromLatin1(line.mid(3)).trimmed();
        return requests;
    }
    QByteArray m_log;

    // Swaps the unit on the line for a new one.
    void connectUnit(const QStringList& simArguments)
    {
        // The open port belongs to the old simulator's line, so it is closed before the swap and
        // opened again only when the new process is in place. The window, the tools and any open
        // dialog stay as they were, as when an operator changes units.
        port.setPortOpen(false);
        sim = std::make_unique<PeerProcess>(QStringLiteral(QX39M06_SIM), simArguments);
        port.setPortOpen(true);
    }
};

// Column 2 holds a row's result and column 3 the value read back. The row must exist, since
// topLevelItem returns null outside the table.
QString resultOf(QTreeWidget* table, int row)
{
    return table->topLevelItem(row)->text(2);
}

// The window asks station 2 while a sequence runs on station 1 (or a rack), and reads a rack's
// values back with a read of 7 registers, which no sequence sends: whose each request the
// simulator heard is told by its bytes.
bool fromWindow(const QString& request)
{
    return request.startsWith(QLatin1String("02 ")) ||
           request.mid(3).startsWith(QLatin1String("03 00 00 00 07"));
}

// The requests heard from `since` on came from one master at a time: the window's before the
// sequence's, then the sequence's, then the window's again; none of the window's between two of
// the sequence's. How many of the sequence's there were goes to `sequenceRequests`.
// A request of the window's was heard after one of the sequence's (from `since` on).
bool windowAfterSequence(const QStringList& requests, qsizetype since)
{
    bool sequence = false;
    for (qsizetype i = since; i < requests.size(); ++i) {
        if (!fromWindow(requests[i]))
            sequence = true;
        else if (sequence)
            return true;
    }
    return false;
}

bool oneMasterAtATime(const QStringList& requests, qsizetype since, int* sequenceRequests)
{
    int phase = 0; // 0: the window's before, 1: the sequence's, 2: the window's after
    int count = 0;
    for (qsizetype i = since; i < requests.size(); ++i) {
        const bool window = fromWindow(requests[i]);
        if (!window) {
            if (phase == 2) {
                qWarning() << "the sequence's" << requests[i] << "after the window's"
                           << requests.mid(since);
                return false;
            }
            phase = 1;
            ++count;
        } else if (phase == 1) {
            phase = 2;
        }
    }
    *sequenceRequests = count;
    return true;
}

} // namespace

class CommissionWindowTest : public QObject {
    Q_OBJECT
private slots:
    // Fresh settings have to be there before a Live is built. The Live is a local of the test
    // function, so it is gone by the time cleanup drops them, also when a failed check returns
    // early.
    void init() { m_settings = std::make_unique<TempSettings>(); }
    void cleanup() { m_settings.reset(); }

    void menuEntries();
    void findAndUse();
    void findOnADeviceServer();
    void useWhileSearching();
    void windowWaitsForEachSequence_data();
    void windowWaitsForEachSequence();
    void saveLoadWriteAll();
    void loadRefused();
    void loadedValuesGiveWayToASingleRead();
    void writeAllChecksFields();
    void rowOfUnits();
    void rowRefusesClosedPort();
    void rowHoldsUnitsToAType();
    void verifyWritesNothing();
    void boxesCountAsOpen();
    void rackAndWindowShareTheLine();
    void cycleDuringCalibration();
    void rackMarksAStationThatStops();
    void rackFindsEveryStation();
    void calibratesTheWindowsController();

private:
    std::unique_ptr<TempSettings> m_settings;
};

void CommissionWindowTest::menuEntries()
{
    Live live({});
    const QList<QAction*> actions = live.tools->menuActions();
    // A failed QCOMPARE returns from the test, so this size check also guards the indexing below.
    QCOMPARE(actions.size(), 5);
    QCOMPARE(actions[0]->text(), QStringLiteral("搜索设备…"));
    QCOMPARE(actions[0]->shortcut(), QKeySequence(Qt::Key_F8));
    QCOMPARE(actions[1]->text(), QStringLiteral("参数文件"));
    QVERIFY(actions[1]->menu());
    QStringList entries;
    for (QAction* a : actions[1]->menu()->actions())
        entries << a->text();
    QCOMPARE(entries, (QStringList{"保存参数…", "载入参数…", "全部写入", "校验参数…"}));
    QCOMPARE(actions[2]->text(), QStringLiteral("连续调试"));
    QCOMPARE(actions[3]->text(), QStringLiteral("多站巡检…"));
    QCOMPARE(actions[3]->shortcut(), QKeySequence(Qt::Key_F10));
    QCOMPARE(actions[4]->text(), QStringLiteral("校准…"));
    // F8 and F10 reach the find and the rack from the window.
    QVERIFY(live.w->actions().contains(actions[0]));
    QVERIFY(live.w->actions().contains(actions[3]));
}

void CommissionWindowTest::findAndUse()
{
    // A unit at a baud rate and station nobody told the window.
    Live live({"--line-baud", "19200", "--address", "7", "--no-drift"});
    QVERIFY(live.ok());
    QCOMPARE(live.w->Combo2->currentText(), QStringLiteral("9600"));
    live.tools->findAction()->trigger();
    FindDialog* find = live.tools->findDialog();
    QVERIFY(find && find->isVisible());
    find->start();
    QVERIFY(live.tools->engine().busy());
    QCOMPARE(live.status->verdictText(), line::texts::kHeldNote.arg(line::texts::kFind));
    QTRY_VERIFY_WITH_TIMEOUT(!live.tools->engine().busy(), kWaitMs);
    QCOMPARE(find->list()->topLevelItemCount(), 1);
    QCOMPARE(find->list()->topLevelItem(0)->text(0), QStringLiteral("19200"));
    QCOMPARE(find->list()->topLevelItem(0)->text(1), QStringLiteral("7"));
    QCOMPARE(find->list()->topLevelItem(0)->text(2), QStringLiteral("56.78"));
    QCOMPARE(find->list()->topLevelItem(0)->text(3), QStringLiteral("QX39M06V1.0"));
    QCOMPARE(find->stepLabel()->text(), texts::kFoundCount.arg(1));
    // The find leaves the port as it found it, and the status line its verdicts.
    QCOMPARE(live.port.baudRate(), 9600);
    QVERIFY(!live.w->line().held());
    QVERIFY(!live.status->verdictText().startsWith(line::texts::kHeldNote.arg(line::texts::kFind)));

    QVERIFY(find->useButton()->isEnabled());
    find->useButton()->click();
    QVERIFY(!find->isVisible());
    QCOMPARE(live.w->Combo2->currentText(), QStringLiteral("19200"));
    QCOMPARE(live.w->CommRate, 19200);
    QCOMPARE(live.port.baudRate(), 19200);
    QVERIFY(live.port.portOpen());
    QCOMPARE(live.w->txtStationID->text(), QStringLiteral("7"));
    QCOMPARE(live.w->txtSetID[0]->text(), QStringLiteral("7"));

    // "单次" now reads it.
    live.w->txtValue[0]->setText(QString());
    live.w->comDoOnce->click();
    QTRY_COMPARE_WITH_TIMEOUT(live.w->txtValue[0]->text(), QStringLiteral("56.78"), kWaitMs);
    QCOMPARE(live.w->txtValue[9]->text(), QStringLiteral("7"));
    QVERIFY(live.notifier.boxes.isEmpty());
}

void CommissionWindowTest::findOnADeviceServer()
{
    // A device server's line runs at the rate it was set to, whatever is asked of it: the
    // search tries the stations at the window's rate only, as the find verb does.
    Live live({"--tcp", "0", "--address", "9", "--no-address-read", "--no-drift", "--verbose"});
    QVERIFY(live.ok());
    QVERIFY(live.port.isNetwork());
    live.tools->findAction()->trigger();
    FindDialog* find = live.tools->findDialog();
    QVERIFY(find && find->isVisible());
    find->scanBox()->setChecked(true);
    find->setStations(1, 12);
    QStringList steps;
    connect(&live.tools->engine(), &Engine::progress, this,
            [&steps](int, int, const QString& step) {
                if (!step.isEmpty())
                    steps << step;
            });
    find->start();
    QTRY_VERIFY_WITH_TIMEOUT(!live.tools->engine().busy(), kWaitMs);
    QCOMPARE(find->list()->topLevelItemCount(), 1);
    QCOMPARE(find->list()->topLevelItem(0)->text(0), QStringLiteral("9600"));
    QCOMPARE(find->list()->topLevelItem(0)->text(1), QStringLiteral("9"));
    for (const QString& step : steps)
        QVERIFY2(step.startsWith(QStringLiteral("9600 波特")), qPrintable(steps.join(" / ")));
    QVERIFY(steps.contains(texts::kTryStation.arg(9600).arg(9)));
    // What the simulator heard: one address read, then the stations up to the unit's, once each.
    QStringList heard;
    QTRY_VERIFY_WITH_TIMEOUT((heard = live.heard()).filter(QRegularExpression("^09 03 ")).size() >= 1,
                             kWaitMs);
    QCOMPARE(heard.filter(QRegularExpression("^FA 03 ")).size(), 1);
    for (int station = 1; station < 9; ++station)
        QCOMPARE(heard.filter(QRegularExpression(QStringLiteral("^%1 03 00 00 00 02 ")
                                                     .arg(station, 2, 16, QLatin1Char('0'))
                                                     .toUpper()))
                     .size(),
                 1);
}

void CommissionWindowTest::useWhileSearching()
{
    Live live({"--line-baud", "9600", "--address", "7", "--no-drift"});
    QVERIFY(live.ok());
    live.tools->findAction()->trigger();
    FindDialog* find = live.tools->findDialog();
    QVERIFY(find && find->isVisible());
    // 查找全部: the search goes on through the other rates after the unit at 9600 ...
    find->findAllBox()->setChecked(true);
    find->start();
    // Waits for the first row, not for the end of the search. The busy check that follows proves
    // the unit is listed while the search is still under way.
    QTRY_COMPARE_WITH_TIMEOUT(find->list()->topLevelItemCount(), 1, kWaitMs);
    QVERIFY(live.tools->engine().busy());
    // ... and 使用 takes the unit at once, ending it.
    find->list()->setCurrentItem(find->list()->topLevelItem(0));
    QVERIFY(find->useButton()->isEnabled());
    find->useButton()->click();
    QVERIFY(!find->isVisible());
    // No wait here: the click itself must end the search, so that the line is free when the dialog
    // has gone.
    QVERIFY(!live.tools->engine().busy());
    // The search may already have moved the port to another rate, so using the unit has to bring
    // it back to the rate in the unit's own row.
    QCOMPARE(live.port.baudRate(), 9600);
    QCOMPARE(live.w->txtStationID->text(), QStringLiteral("7"));
}

void CommissionWindowTest::windowWaitsForEachSequence_data()
{
    QTest::addColumn<QString>("sequence");
    QTest::newRow("搜索设备") << line::texts::kFind;
    QTest::newRow("保存参数") << line::texts::kSaveParameters;
    QTest::newRow("全部写入") << line::texts::kWriteAll;
    QTest::newRow("校验参数") << line::texts::kVerify;
    QTest::newRow("连续调试") << line::texts::kRow;
}

void CommissionWindowTest::windowWaitsForEachSequence()
{
    QFETCH(QString, sequence);
    QTemporaryDir dir;
    ParameterSet set;
    set.values = {70, 30, 2, -0.5, 0, 9600};
    const QString setFile = dir.filePath(QStringLiteral("set.json"));
    QCOMPARE(saveParameterFile(setFile, set), QString());

    Live live({"--line-baud", "9600", "--no-drift", "--verbose"});
    QVERIFY(live.ok());
    // The fields 全部写入 sends, as a read fills them.
    live.w->comDoOnce->click();
    QTRY_COMPARE_WITH_TIMEOUT(live.w->txtValue[3]->text(), QStringLiteral("80.00"), kWaitMs);

    // The window cycles on station 2.
    live.w->txtStationID->setText(QStringLiteral("2"));
    live.w->txtDataLength->setText(QStringLiteral("2"));
    live.w->txtTimerSet->setText(QStringLiteral("100"));
    live.w->cmdOneM->click();
    QTRY_VERIFY_WITH_TIMEOUT(!live.heard().isEmpty() && fromWindow(live.heard().last()), kWaitMs);
    const qsizetype since = live.heard().size();

    // The sequence starts on station 1 while 循环 runs.
    live.w->txtStationID->setText(QStringLiteral("1"));
    live.savePath = dir.filePath(QStringLiteral("saved.json"));
    live.openPath = setFile;
    QDialog* dialog = nullptr;
    if (sequence == line::texts::kFind) {
        live.tools->findAction()->trigger();
        dialog = live.tools->findDialog();
        live.tools->findDialog()->start();
    } else if (sequence == line::texts::kSaveParameters) {
        live.tools->saveAction()->trigger();
    } else if (sequence == line::texts::kWriteAll) {
        live.tools->writeAllAction()->trigger();
        dialog = live.tools->applyDialog();
        live.tools->applyDialog()->start();
    } else if (sequence == line::texts::kVerify) {
        live.tools->verifyAction()->trigger();
        dialog = live.tools->verifyDialog();
        live.tools->verifyDialog()->start();
    } else {
        live.tools->rowAction()->trigger();
        RowWindow* row = live.tools->rowWindow();
        dialog = row;
        QVERIFY(row->chooseSet(setFile));
        row->chooseReport(dir.filePath(QStringLiteral("report.csv")));
        row->stationBox()->setValue(1);
        row->start();
    }
    QVERIFY(live.tools->engine().busy());
    QVERIFY(!live.notifier.texts().contains(line::texts::kHeld.arg(sequence)));
    const LineOwner& line = live.w->line();
    QCOMPARE(line.holder(), sequence);
    QCOMPARE(live.status->verdictText(), line::texts::kHeldNote.arg(sequence));

    // Every sending action of the window is refused with the holder's name.
    live.w->txtStationID->setText(QStringLiteral("2"));
    live.w->txtValue[3]->setText(QStringLiteral("66.6"));
    live.w->txtSetID[0]->setText(QStringLiteral("2"));
    live.w->txtSetID[1]->setText(QStringLiteral("9"));
    const qsizetype boxes = live.notifier.boxes.size();
    for (QPushButton* button : {live.w->comDoOnce, live.w->cmdOneM, live.w->cmdSet[0],
                                live.w->cmdReadAdd, live.w->cmdChangeID, live.w->Command2})
        button->click();
    QCOMPARE(live.notifier.texts().mid(boxes),
             QStringList(6, line::texts::kHeld.arg(sequence)));

    // 循环 goes on, its ticks skipped and counted where the holder is named.
    QVERIFY(live.w->Timer2.isActive());
    QTRY_VERIFY_WITH_TIMEOUT(line.skippedTicks() >= 2, kWaitMs);
    if (live.tools->engine().busy())
        QCOMPARE(live.status->verdictText(), line::texts::kHeldNote.arg(sequence) +
                                                 line::texts::kSkippedTicks.arg(
                                                     line.skippedTicks()));
    QTRY_VERIFY_WITH_TIMEOUT(!live.tools->engine().busy(), kWaitMs);
    QVERIFY(line.holder() != sequence);
    if (dialog)
        dialog->close();

    // The simulator heard the window before the sequence and after it, never in between.
    QTRY_VERIFY_WITH_TIMEOUT(windowAfterSequence(live.heard(), since), kWaitMs);
    int sequenceRequests = 0;
    QVERIFY(oneMasterAtATime(live.heard(), since, &sequenceRequests));
    QVERIFY(sequenceRequests >= 1);
    QVERIFY(!live.status->verdictText().startsWith(line::texts::kHeldNote.arg(sequence)));
    live.w->cmdStopOnce->click();
}

void CommissionWindowTest::saveLoadWriteAll()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("set.json"));
    {
        // Saved from one unit ...
        Live first({"--line-baud", "9600", "--address", "4", "--set", "3=7550", "--set",
                    "6=65386", "--set", "7=2"});
        QVERIFY(first.ok());
        // The unit answers at station 4 only, so the window has to address it there before the
        // save can read anything.
        first.w->txtStationID->setText(QStringLiteral("4"));
        first.savePath = file;
        first.tools->saveAction()->trigger();
        // Compares the whole list of messages, so the wait ends only with the success message and
        // nothing else beside it.
        QTRY_COMPARE_WITH_TIMEOUT(first.notifier.texts(), QStringList{texts::kSaved.arg(file)},
                                  kWaitMs);
    }
    // The first window and its unit ended with the block above. From here on the values can come
    // only from the file.
    const LoadedSet saved = loadParameterFile(file);
    QVERIFY(saved.set);
    // Values are held in hundredths on the line and in units in the set: 7550 gives 75.5, and
    // 65386 is a negative 16-bit number, 65386 - 65536 = -150, which gives -1.5. The mode, 2, is
    // not scaled. 20, 1.5 and 9600 are what the simulator holds when not told otherwise.
    QCOMPARE(saved.set->values, (std::array<double, kRows>{75.5, 20, 1.5, -1.5, 2, 9600}));
    QCOMPARE(saved.set->station, 4);
    QCOMPARE(saved.set->deviceType, QStringLiteral("QX39M06V1.0"));

    // ... loaded into the window beside another ...
    Live second({"--line-baud", "9600", "--no-drift"});
    QVERIFY(second.ok());
    second.openPath = file;
    second.tools->loadAction()->trigger();
    // Loading finishes inside trigger(), so the fields can be checked at once, with no wait.
    QVERIFY(second.notifier.boxes.isEmpty());
    QStringList shown;
    // Fields 3 to 8 hold the six parameters in the order of the set's rows: field k shows row k -
    // 3. Other tests use the same offset.
    for (int k = 3; k <= 8; ++k)
        shown << second.w->txtValue[k]->text();
    QCOMPARE(shown, (QStringList{"75.50", "20.00", "1.50", "-1.50", "2", "9600"}));
    // Cycling shows the controller's values, but leaves those waiting to be written.
    second.w->txtTimerSet->setText(QStringLiteral("100"));
    second.w->cmdOneM->click();
    // Counting three more receive events proves that replies came in while the loaded values
    // stood. A fixed delay could pass with no reply at all.
    const int events = second.w->RxEventCount;
    QTRY_VERIFY_WITH_TIMEOUT(second.w->RxEventCount >= events + 3, kWaitMs);
    QCOMPARE(second.w->txtValue[0]->text(), QStringLiteral("56.78"));
    for (int k = 3; k <= 8; ++k)
        QCOMPARE(second.w->txtValue[k]->text(), shown[k - 3]);

    // ... written to it and verified, row by row.
    second.tools->writeAllAction()->trigger();
    ApplyDialog* apply = second.tools->applyDialog();
    QVERIFY(apply && apply->isVisible());
    // The baud rate is written only on request, as a changed rate would cut the line the check
    // runs over. With the box clear, its row must end as not written further down.
    QVERIFY(!apply->baudBox()->isChecked());
    apply->start();
    QTRY_COMPARE_WITH_TIMEOUT(apply->summary()->text(), texts::kApplyPassed, kWaitMs);
    for (int row = 0; row < BaudRate; ++row) {
        QCOMPARE(resultOf(apply->table(), row), texts::kTick);
        // Column 3 is compared with the text the fields showed after loading, so the values are
        // followed from file to window to controller and back.
        QCOMPARE(apply->table()->topLevelItem(row)->text(3), shown[row]);
    }
    QCOMPARE(resultOf(apply->table(), BaudRate), texts::kNotWritten);
    QCOMPARE(apply->table()->topLevelItem(BaudRate)->text(3), QStringLiteral("9600"));

    // A row the controller refuses shows ✗ with the reason, and the others still pass.
    second.connectUnit({"--line-baud", "9600", "--refuse-write", "1"});
    QVERIFY(second.ok());
    // The same dialog runs again on the new unit, so every row's earlier tick has to give way to
    // the new result. For --refuse-write, 1 means 报警低值, counted from the first parameter, while
    // --set counts 报警高值 as 3.
    apply->start();
    // The summary counts every failure and gives each reason whole.
    QTRY_VERIFY_WITH_TIMEOUT(apply->summary()->text().startsWith(
                                 QStringLiteral("未通过（1 项）：报警低值：异常应答")),
                             kWaitMs);
    QVERIFY(resultOf(apply->table(), AlarmLow).startsWith(texts::kCross + " "));
    QCOMPARE(resultOf(apply->table(), AlarmHigh), texts::kTick);
    QCOMPARE(resultOf(apply->table(), Calibration), texts::kTick);

    // Written: once the dialog is closed, the fields show the controller's values again.
    apply->close();
    // The marker makes sure that the 75.50 waited for comes from a new reply, and is not the
    // loaded text still standing in the field. Cycling was never stopped, so closing the dialog is
    // enough to let the ticks read again.
    second.w->txtValue[3]->setText(QStringLiteral("?"));
    QTRY_COMPARE_WITH_TIMEOUT(second.w->txtValue[3]->text(), QStringLiteral("75.50"), kWaitMs);
    second.w->cmdStopOnce->click();
}

void CommissionWindowTest::loadedValuesGiveWayToASingleRead()
{
    QTemporaryDir dir;
    ParameterSet set;
    // Only the first value matters here: the unit holds 80.00 for it, so the field's text tells at
    // any moment whether it shows the file or the controller.
    set.values = {75.5, 20, 1.5, 0, 1, 9600};
    const QString file = dir.filePath(QStringLiteral("set.json"));
    // An empty string means the file was saved; otherwise the returned text would appear in the
    // failure report.
    QCOMPARE(saveParameterFile(file, set), QString());

    Live live({"--line-baud", "9600", "--no-drift"});
    QVERIFY(live.ok());
    live.openPath = file;
    live.tools->loadAction()->trigger();
    QCOMPARE(live.w->txtValue[3]->text(), QStringLiteral("75.50"));
    // A tick's reply leaves the loaded value; "单次" (a click or F5) asks for the controller's.
    live.w->txtTimerSet->setText(QStringLiteral("100"));
    live.w->cmdOneM->click();
    const int events = live.w->RxEventCount;
    QTRY_VERIFY_WITH_TIMEOUT(live.w->RxEventCount >= events + 2, kWaitMs);
    // Cycling is stopped before the single read, so the 80.00 that follows can be credited to that
    // read and not to a tick.
    live.w->cmdStopOnce->click();
    QCOMPARE(live.w->txtValue[3]->text(), QStringLiteral("75.50"));
    live.w->singleReadAction->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(live.w->txtValue[3]->text(), QStringLiteral("80.00"), kWaitMs);
    QVERIFY(live.notifier.boxes.isEmpty());
}

void CommissionWindowTest::loadRefused()
{
    QTemporaryDir dir;
    ParameterSet set;
    set.values = {80, 20, 1.5, 0, 1, 9600};
    QByteArray text = toJson(set);
    // The set is valid until this edit of its text, which puts the mode outside 0 to 2. If the
    // key's spelling in the file changed, nothing would be replaced, the file would load and the
    // check for one box would fail.
    text.replace("\"控制模式\": 1", "\"控制模式\": 5");
    const QString file = dir.filePath(QStringLiteral("bad.json"));
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(text);
    out.close();

    Live live({"--line-baud", "9600"});
    QVERIFY(live.ok());
    QStringList before;
    // The fields are noted before the load and compared after it. Only the fifth value is bad, so
    // a loader that filled fields as it went would already have changed the four before it.
    for (int k = 3; k <= 8; ++k)
        before << live.w->txtValue[k]->text();
    live.openPath = file;
    live.tools->loadAction()->trigger();
    // The row's own message, and not one field filled.
    QCOMPARE(live.notifier.boxes.size(), 1);
    QVERIFY(live.notifier.boxes[0].text.contains(QStringLiteral("值范围为：0到2")));
    QVERIFY(live.notifier.boxes[0].text.contains(QStringLiteral("控制模式")));
    // Titled in Chinese as the window's own error boxes, not with the program's name.
    QCOMPARE(live.notifier.boxes[0].title, QStringLiteral("出错提示"));
    QCOMPARE(live.notifier.boxes[0].icon, Notifier::Icon::Warning);
    QStringList after;
    for (int k = 3; k <= 8; ++k)
        after << live.w->txtValue[k]->text();
    QCOMPARE(after, before);
}

void CommissionWindowTest::writeAllChecksFields()
{
    Live live({"--line-baud", "9600", "--verbose"});
    QVERIFY(live.ok());
    const QStringList values{"80", "20", "abc", "0", "1", "9600"};
    for (int row = 0; row < kRows; ++row)
        live.w->txtValue[row + 3]->setText(values[row]);
    live.tools->writeAllAction()->trigger();
    QCOMPARE(live.notifier.texts(),
             QStringList{texts::kRowValue.arg(QStringLiteral("控制回差"), msg::kValueDigits)});
    QVERIFY(!live.tools->applyDialog());
    live.w->txtValue[5]->setText(QStringLiteral("1"));
    live.w->txtValue[8]->setText(QStringLiteral("9601"));
    live.tools->writeAllAction()->trigger();
    QCOMPARE(live.notifier.texts().last(),
             texts::kRowValue.arg(QStringLiteral("波特率"),
                                  QStringLiteral("值范围为：2400，4800，9600，19200或38400")));
    QVERIFY(!live.tools->applyDialog());
    QVERIFY(!live.tools->engine().busy());
}

void CommissionWindowTest::rowOfUnits()
{
    QTemporaryDir dir;
    ParameterSet set;
    set.values = {70, 30, 2, -0.5, 0, 9600};
    const QString setFile = dir.filePath(QStringLiteral("set.json"));
    const QString reportFile = dir.filePath(QStringLiteral("report.csv"));
    QCOMPARE(saveParameterFile(setFile, set), QString());

    Live live({"--line-baud", "9600"});
    QVERIFY(live.ok());
    live.tools->rowAction()->trigger();
    RowWindow* row = live.tools->rowWindow();
    QVERIFY(row && row->isVisible());
    QVERIFY(row->chooseSet(setFile));
    row->chooseReport(reportFile);
    row->addressBox()->setChecked(true);
    row->nextAddressBox()->setValue(21);
    row->activateWindow();
    // Activation by the window system is asynchronous, and the space key below is meant for the
    // active window.
    QVERIFY(QTest::qWaitForWindowActive(row));

    // The second unit accepts the write of its first parameter but keeps the old value, so only
    // reading back can show the failure. The other two are sound.
    const QStringList units[] = {{"--line-baud", "9600"},
                                 {"--line-baud", "9600", "--stuck-write", "0"},
                                 {"--line-baud", "9600"}};
    for (int unit = 0; unit < 3; ++unit) {
        // The first unit is already on the line from Live's constructor, with the same arguments
        // as units[0].
        if (unit > 0)
            live.connectUnit(units[unit]);
        QVERIFY(live.ok());
        QTest::keyClick(row, Qt::Key_Space);
        QVERIFY(live.tools->engine().busy());
        // Passed and failed are added so that the wait ends for either outcome. Exactly one of
        // them grows per unit, which gives 1, 2 and 3.
        QTRY_COMPARE_WITH_TIMEOUT(row->passed() + row->failed(), unit + 1, kWaitMs);
    }
    QCOMPARE(row->passed(), 2);
    QCOMPARE(row->failed(), 1);
    QCOMPARE(row->countsLabel()->text(), texts::kCounts.arg(2).arg(1));
    // The failed unit took its address before a row failed: it keeps it, the next unit gets
    // the next one.
    QCOMPARE(row->nextAddressBox()->value(), 24);
    QCOMPARE(row->log()->count(), 3);

    const CsvText report = readCsv(reportFile);
    QVERIFY(report.opened);
    const QStringList& lines = report.lines;
    QCOMPARE(lines.size(), 7);
    const QStringList expectedStations{"21", "22", "23"};
    for (int unit = 1; unit <= 3; ++unit) {
        // "开始" at the address the unit came with, before it was touched.
        const QStringList started = lines[2 * unit - 1].split(QLatin1Char(','));
        QCOMPARE(started[1], QString::number(unit));
        QCOMPARE(started[3], QStringLiteral("1"));
        QCOMPARE(started[11], texts::kReportStarted);
        const QStringList columns = lines[2 * unit].split(QLatin1Char(','));
        QCOMPARE(columns[1], QString::number(unit));
        QCOMPARE(columns[3], expectedStations[unit - 1]);
        QCOMPARE(columns[11], unit == 2 ? texts::kFail : texts::kPass);
        // Columns 5 to 10 carry what was read back, not what was asked for. Unit 2 therefore shows
        // 80.00 where the set says 70.00, while its other five values were written as usual.
        QCOMPARE(columns.mid(5, 6),
                 unit == 2 ? (QStringList{"80.00", "30.00", "2.00", "-0.50", "0", "9600"})
                           : (QStringList{"70.00", "30.00", "2.00", "-0.50", "0", "9600"}));
    }
    QVERIFY(lines[4].contains(texts::kReadBackDiffers.arg("80.00", "70.00")));
}

// 连续调试's tries and expected type: kept in the settings, and a unit of another type is
// refused with nothing written, as the unit itself then tells.
void CommissionWindowTest::rowHoldsUnitsToAType()
{
    QTemporaryDir dir;
    ParameterSet set;
    set.values = {70, 30, 2, -0.5, 0, 9600};
    const QString setFile = dir.filePath(QStringLiteral("set.json"));
    const QString reportFile = dir.filePath(QStringLiteral("report.csv"));
    QCOMPARE(saveParameterFile(setFile, set), QString());

    Live live({"--line-baud", "9600", "--no-drift", "--info", "QX40M01V2.0"});
    QVERIFY(live.ok());
    QCOMPARE(live.tools->engine().retries(), Engine::kDefaultRetries);
    live.tools->rowAction()->trigger();
    RowWindow* row = live.tools->rowWindow();
    QVERIFY(row);
    QCOMPARE(row->retriesBox()->value(), Engine::kDefaultRetries);
    row->retriesBox()->setValue(1);
    row->expectTypeBox()->setText(QStringLiteral(" QX39M06V1.0 "));
    QCOMPARE(live.tools->engine().retries(), 1);
    QCOMPARE(toolSettings().value(QStringLiteral("commission/retries")).toInt(), 1);
    QCOMPARE(toolSettings().value(QStringLiteral("commission/expectType")).toString(),
             QStringLiteral("QX39M06V1.0"));
    QVERIFY(row->chooseSet(setFile));
    row->chooseReport(reportFile);
    row->start();
    QTRY_COMPARE_WITH_TIMEOUT(row->failed(), 1, kWaitMs);
    QVERIFY2(row->log()->item(0)->text().contains(
                 texts::kTypeOther.arg(QStringLiteral("QX40M01V2.0"), QStringLiteral("QX39M06V1.0"))),
             qPrintable(row->log()->item(0)->text()));

    // The unit holds what it held.
    std::optional<ReadReport> read;
    QObject guard;
    QObject::connect(&live.tools->engine(), &Engine::readFinished, &guard,
                     [&read](const ReadReport& r) { read = r; });
    QVERIFY(live.tools->engine().read(1));
    QTRY_VERIFY_WITH_TIMEOUT(read.has_value(), kWaitMs);
    QVERIFY(read->set);
    QCOMPARE(read->set->values, (std::array<double, kRows>{80, 20, 1.5, 0, 1, 9600}));
}

void CommissionWindowTest::rowRefusesClosedPort()
{
    QTemporaryDir dir;
    ParameterSet set;
    set.values = {70, 30, 2, -0.5, 0, 9600};
    const QString setFile = dir.filePath(QStringLiteral("set.json"));
    const QString reportFile = dir.filePath(QStringLiteral("report.csv"));
    QCOMPARE(saveParameterFile(setFile, set), QString());

    Live live({"--line-baud", "9600"});
    QVERIFY(live.ok());
    live.w->Command1_Click(); // the window's own close
    QVERIFY(!live.port.portOpen());
    live.tools->rowAction()->trigger();
    RowWindow* row = live.tools->rowWindow();
    QVERIFY(row && row->isVisible());
    QVERIFY(row->chooseSet(setFile));
    row->chooseReport(reportFile);
    row->start();
    // Refused with a word, nothing counted, nothing reported.
    QCOMPARE(live.notifier.texts().last(), texts::kRowPortClosed);
    QVERIFY(!live.tools->engine().busy());
    QCOMPARE(row->passed() + row->failed(), 0);
    // Choosing a report must not create it: the file may appear only when a unit is really
    // started.
    QVERIFY(!QFileInfo::exists(reportFile));
    // The port opens from the row window itself, and the next start runs.
    row->openPortButton()->click();
    QVERIFY(live.port.portOpen());
    row->start();
    QVERIFY(live.tools->engine().busy());
    // The refused start must leave nothing behind that blocks the next one, so the same window,
    // set and report go through to a pass.
    QTRY_COMPARE_WITH_TIMEOUT(row->passed(), 1, kWaitMs);
}

void CommissionWindowTest::verifyWritesNothing()
{
    QTemporaryDir dir;
    ParameterSet set;
    set.values = {75.5, 20, 1.5, 0, 1, 9600}; // the simulator's own, but for 报警高值
    const QString file = dir.filePath(QStringLiteral("set.json"));
    QCOMPARE(saveParameterFile(file, set), QString());
    Live live({"--line-baud", "9600", "--no-drift"});
    QVERIFY(live.ok());
    live.openPath = file;
    live.tools->verifyAction()->trigger();
    ApplyDialog* verify = live.tools->verifyDialog();
    QVERIFY(verify && verify->isVisible());
    QCOMPARE(verify->windowTitle(), texts::kVerifyTitle);
    verify->start();
    QTRY_VERIFY_WITH_TIMEOUT(!verify->summary()->text().isEmpty() && !live.tools->engine().busy(),
                             kWaitMs);
    QCOMPARE(verify->summary()->text(),
             QStringLiteral("未通过（1 项）：报警高值：设备值 80.00，应为 75.50"));
    QCOMPARE(resultOf(verify->table(), AlarmHigh), texts::kLineUnequal);
    QCOMPARE(verify->table()->topLevelItem(AlarmHigh)->text(3), QStringLiteral("80.00"));
    for (int row = AlarmLow; row < kRows; ++row)
        QCOMPARE(resultOf(verify->table(), row), texts::kLineEqual);
    // Still 80.00: nothing was written.
    verify->start();
    QTRY_VERIFY_WITH_TIMEOUT(!live.tools->engine().busy(), kWaitMs);
    QCOMPARE(verify->table()->topLevelItem(AlarmHigh)->text(3), QStringLiteral("80.00"));
}

void CommissionWindowTest::boxesCountAsOpen()
{
    // While a commissioning box or file dialog shows, every other tool sees a box open.
    Live live({"--line-baud", "9600"});
    QList<bool> counted;
    // The notifier calls this while it has a box up, so each box adds one entry saying whether it
    // was counted as open.
    live.notifier.whileOpen = [&counted] { counted << modal::anyOpen(); };
    live.openPath = QStringLiteral("/nonexistent/set.json");
    bool pickerCounted = false;
    // The old tools go before the new ones are built. Assigning alone would construct the second
    // set while the first was still attached to the window.
    live.tools.reset();
    live.tools = std::make_unique<CommissionTools>(
        *live.w, live.port, live.notifier, live.status.get(),
        [&](QWidget*, const QString&, const QString&) { return QString(); },
        [&](QWidget*, const QString&, const QString&) {
            // Asked from inside the picker, since the count is raised only while the picker is
            // showing.
            pickerCounted = modal::anyOpen();
            return live.openPath;
        });
    QVERIFY(!modal::anyOpen());
    live.tools->loadAction()->trigger();
    QVERIFY(pickerCounted);
    // One entry in the list: the missing file gives a single box, and it was counted. The last
    // check then makes sure the count falls back, or every other tool would stay locked out.
    QCOMPARE(counted, QList<bool>{true});
    QVERIFY(live.notifier.boxes.last().text.startsWith(QStringLiteral("无法读取参数文件")));
    QCOMPARE(live.notifier.boxes.last().title, QStringLiteral("出错提示"));
    QVERIFY(!modal::anyOpen());
}

void CommissionWindowTest::rackAndWindowShareTheLine()
{
    Live live({"--stations", "1,3", "--no-drift", "--verbose"});
    QVERIFY(live.ok());
    live.tools->showRack();
    RackWindow* rack = live.tools->rackWindow();
    QVERIFY(rack && rack->isVisible());
    rack->stationsEdit()->setText(QStringLiteral("1,3"));
    rack->periodBox()->setValue(100);

    // 循环 runs on station 2; the rack takes the line between two of its requests, and the
    // ticks are skipped while it polls.
    live.w->txtStationID->setText(QStringLiteral("2"));
    live.w->txtDataLength->setText(QStringLiteral("2"));
    live.w->txtTimerSet->setText(QStringLiteral("100"));
    live.w->cmdOneM->click();
    QTRY_VERIFY_WITH_TIMEOUT(!live.heard().isEmpty() && fromWindow(live.heard().last()), kWaitMs);
    const qsizetype since = live.heard().size();
    const qsizetype boxes = live.notifier.boxes.size();
    rack->start();
    QVERIFY(rack->polling());
    QCOMPARE(live.notifier.boxes.size(), boxes);
    const LineOwner& line = live.w->line();
    QCOMPARE(live.status->verdictText(), line::texts::kHeldNote.arg(line::texts::kRack));
    QTRY_VERIFY_WITH_TIMEOUT(rack->poll().rounds() >= 2 && line.skippedTicks() >= 2, kWaitMs);
    QCOMPARE(live.status->verdictText(),
             line::texts::kHeldNote.arg(line::texts::kRack) +
                 line::texts::kSkippedTicks.arg(line.skippedTicks()));

    // While it polls, the window's 循环 and 单次 are refused with its name.
    live.w->cmdStopOnce->click();
    live.w->cmdOneM->click();
    live.w->comDoOnce->click();
    QCOMPARE(live.notifier.texts().mid(boxes),
             QStringList(2, line::texts::kHeld.arg(line::texts::kRack)));
    QVERIFY(!live.w->Timer2.isActive());
    // So is another sequence.
    live.tools->findAction()->trigger();
    QCOMPARE(live.notifier.texts().last(), line::texts::kHeld.arg(line::texts::kRack));
    QVERIFY(!live.tools->findDialog());

    rack->stop();
    QTRY_VERIFY_WITH_TIMEOUT(!rack->polling(), kWaitMs);
    QVERIFY(!line.held());
    QVERIFY(!live.status->verdictText().startsWith(line::texts::kHeldNote.arg(line::texts::kRack)));
    live.w->cmdOneM->click();
    QVERIFY(live.w->Timer2.isActive());
    QTRY_VERIFY_WITH_TIMEOUT(windowAfterSequence(live.heard(), since), kWaitMs);
    int rackRequests = 0;
    QVERIFY(oneMasterAtATime(live.heard(), since, &rackRequests));
    QVERIFY(rackRequests >= 4); // two rounds of two stations
    live.w->cmdStopOnce->click();
}

void CommissionWindowTest::cycleDuringCalibration()
{
    // Three controllers in a chamber at 50 %RH, reading 6 %RH low, right, and 6 %RH high.
    Live live({"--stations", "1,3,4", "--humidity", "50", "--no-drift", "--no-noise", "--error",
               "1=-6", "--error", "3=0", "--error", "4=6", "--verbose"});
    QVERIFY(live.ok());
    live.tools->showRack();
    RackWindow* rack = live.tools->rackWindow();
    rack->stationsEdit()->setText(QStringLiteral("1,3,4"));

    // The window cycles (on station 2) when the calibration starts ...
    live.w->txtStationID->setText(QStringLiteral("2"));
    live.w->txtDataLength->setText(QStringLiteral("2"));
    live.w->txtTimerSet->setText(QStringLiteral("50"));
    live.w->cmdOneM->click();
    QTRY_VERIFY_WITH_TIMEOUT(!live.heard().isEmpty() && fromWindow(live.heard().last()), kWaitMs);
    const qsizetype since = live.heard().size();
    rack->calibrate();
    CalibrationDialog* dialog = rack->calibrationDialog();
    QVERIFY(dialog && dialog->isVisible());
    dialog->referenceBox()->setValue(50);
    dialog->samplesBox()->setValue(5);
    dialog->intervalBox()->setValue(0);
    const qsizetype boxes = live.notifier.boxes.size();
    dialog->start();
    QVERIFY(dialog->running());
    const LineOwner& line = live.w->line();
    QCOMPARE(live.status->verdictText(), line::texts::kHeldNote.arg(line::texts::kCalibration));

    // ... and its ticks are skipped and counted ...
    QTRY_VERIFY_WITH_TIMEOUT(line.skippedTicks() >= 2, kWaitMs);
    if (dialog->running())
        QCOMPARE(live.status->verdictText(),
                 line::texts::kHeldNote.arg(line::texts::kCalibration) +
                     line::texts::kSkippedTicks.arg(line.skippedTicks()));
    // ... and 循环 pressed again while it runs is refused, naming it; the ticks go on being
    // skipped until it ends.
    live.w->cmdOneM->click();
    QCOMPARE(live.notifier.texts().mid(boxes),
             QStringList{line::texts::kHeld.arg(line::texts::kCalibration)});
    QVERIFY(live.w->Timer2.isActive());

    QTRY_COMPARE_WITH_TIMEOUT(dialog->summary()->text(), QStringLiteral("3 / 3 站合格"), kWaitMs);
    QVERIFY(line.holder() != line::texts::kCalibration);
    live.w->cmdStopOnce->click();
    // Nothing was pressed after the refusal: the cycling itself was never refused.
    QCOMPARE(live.notifier.boxes.size(), boxes + 1);

    // Each station's record against what the simulator holds now: the 校正值 read back through
    // the window, and the offset the station's error called for.
    QTableWidget* table = dialog->table();
    QCOMPARE(table->rowCount(), 3);
    const QMap<QString, QString> expected{{"1", "6.00"}, {"3", "0.00"}, {"4", "-6.00"}};
    live.w->txtDataLength->setText(QStringLiteral("7"));
    for (int r = 0; r < table->rowCount(); ++r) {
        const QString station = table->item(r, 0)->text();
        const QString recorded = table->item(r, 2)->text();
        QCOMPARE(table->item(r, 5)->text(), texts::kPass);
        QCOMPARE(recorded, expected.value(station));
        live.w->txtStationID->setText(station);
        live.w->txtValue[6]->setText(QStringLiteral("?"));
        live.w->comDoOnce->click();
        QTRY_COMPARE_WITH_TIMEOUT(live.w->txtValue[6]->text(), recorded, kWaitMs);
    }
    // The window's 单次 came after the calibration's requests, and none of its ticks between.
    QTRY_VERIFY_WITH_TIMEOUT(windowAfterSequence(live.heard(), since), kWaitMs);
    int calibrationRequests = 0;
    QVERIFY(oneMasterAtATime(live.heard(), since, &calibrationRequests));
    // Five readings as found of each station, and five as left of the two written (station 3,
    // found right, is left as it is).
    QVERIFY(calibrationRequests >= 3 * 5 + 2 * 5);
}

void CommissionWindowTest::rackMarksAStationThatStops()
{
    // Station 3 answers twice, then not again; the others go on.
    Live live({"--stations", "1-4", "--no-drift", "--fault", "drop", "--fault-stations", "3",
               "--fault-after", "2"});
    QVERIFY(live.ok());
    // Every dropped reply costs a full timeout, so a shorter margin keeps the rounds quick once
    // station 3 has gone silent.
    live.tools->engine().setMarginMs(100);
    live.tools->showRack();
    RackWindow* rack = live.tools->rackWindow();
    rack->stationsEdit()->setText(QStringLiteral("1-4"));
    rack->periodBox()->setValue(0);
    rack->start();
    QTableWidget* table = rack->table();
    // Starting fills the table. The row count is checked first because item() returns null for a
    // cell that is not there.
    QCOMPARE(table->rowCount(), 4);
    QTRY_VERIFY_WITH_TIMEOUT(
        table->item(2, RackWindow::ColVerdict)->text().startsWith(QStringLiteral("无应答")),
        kWaitMs);
    // Once station 1 has six good reads, station 3 has been asked in at least five rounds: two
    // answered, which leaves the three or more failures checked below.
    QTRY_VERIFY_WITH_TIMEOUT(table->item(0, RackWindow::ColGood)->text().toInt() >= 6, kWaitMs);
    rack->stop();
    QTRY_VERIFY_WITH_TIMEOUT(!rack->polling(), kWaitMs);
    QCOMPARE(table->item(2, RackWindow::ColGood)->text(), QStringLiteral("2"));
    QVERIFY(table->item(2, RackWindow::ColFailed)->text().toInt() >= 3);
    // A default QBrush means no colour was set. The silent station must be marked, and the three
    // others must not be.
    QVERIFY(table->item(2, RackWindow::ColVerdict)->background() != QBrush());
    // Station 3 kept its last sound values; the others read on.
    QVERIFY(!table->item(2, RackWindow::ColHumidity)->text().isEmpty());
    for (int r : {0, 1, 3}) {
        QCOMPARE(table->item(r, RackWindow::ColFailed)->text(), QStringLiteral("0"));
        QCOMPARE(table->item(r, RackWindow::ColStation)->text(), QString::number(r + 1));
        QCOMPARE(table->item(r, RackWindow::ColCalibration)->text(), QStringLiteral("0.00"));
        QCOMPARE(table->item(r, RackWindow::ColAlarmHigh)->text(), QStringLiteral("80.00"));
        QVERIFY(table->item(r, RackWindow::ColVerdict)->background() == QBrush());
    }
}

void CommissionWindowTest::rackFindsEveryStation()
{
    Live live({"--stations", "3,7,12"});
    QVERIFY(live.ok());
    live.tools->showRack();
    RackWindow* rack = live.tools->rackWindow();
    rack->findAll();
    // Silent addresses each cost a timeout, so a scan of the whole range gets four times the usual
    // limit. The field must list the stations in ascending order.
    QTRY_COMPARE_WITH_TIMEOUT(rack->stationsEdit()->text(), QStringLiteral("3,7,12"), 4 * kWaitMs);
    QCOMPARE(rack->table()->rowCount(), 3);
    QCOMPARE(rack->roundLabel()->text(), QStringLiteral("找到 3 台"));
    // The window's own timeout is back once the scan is over.
    QCOMPARE(live.tools->engine().marginMs(), 1000);
}

void CommissionWindowTest::calibratesTheWindowsController()
{
    // The controller reads 3.2 %RH high in a chamber at 50 %RH.
    Live live({"--stations", "1", "--humidity", "50", "--no-drift", "--error", "1=3.2"});
    QVERIFY(live.ok());
    live.w->txtStationID->setText(QStringLiteral("1"));
    live.tools->calibrateAction()->trigger();
    CalibrationDialog* dialog = live.tools->calibrationDialog();
    QVERIFY(dialog && dialog->isVisible());
    // The dialog takes its station from the window's field set above, with nothing typed into the
    // dialog itself.
    QCOMPARE(dialog->stations(), std::vector<int>{1});
    dialog->referenceBox()->setValue(50);
    dialog->samplesBox()->setValue(5);
    dialog->intervalBox()->setValue(0);
    dialog->start();
    QTRY_COMPARE_WITH_TIMEOUT(dialog->summary()->text(), QStringLiteral("1 / 1 站合格"), kWaitMs);
    QTableWidget* table = dialog->table();
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(table->item(0, 1)->text(), QStringLiteral("0.00"));
    // The unit shows 50 + 3.2 = 53.2, so the new correction should be near -3.2, and adding 3.2
    // leaves about zero. Column 1 is the correction before, 0.00, and column 4 the reading
    // afterwards, which must come within 0.2 of the reference.
    QVERIFY(qAbs(table->item(0, 2)->text().toDouble() + 3.2) <= 0.05);
    QVERIFY(qAbs(table->item(0, 4)->text().toDouble() - 50) <= 0.2);
    QCOMPARE(table->item(0, 5)->text(), QStringLiteral("合格"));
}

// Makes a main() with a QApplication, which the widgets need. The .moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(CommissionWindowTest)
#include "test_commission_window.moc"
