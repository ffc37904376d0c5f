// Every text of the tool windows whole at their default sizes: each window opened as the
// program opens it, filled from the simulator's line (replies, failures, a rack, a calibration
// that fails, a verify that differs), then every label, list, field, button, cell and heading
// measured against its room. The measuring itself is tried first on widgets cut on purpose.
// Where each window opens on the screens of a bench PC is tested as pure code with the windows'
// own default sizes.

#include "app/status_texts.h"
#include "app/tool_windows.h"
#include "commission/commission_texts.h"
#include "commission/commission_tools.h"
#include "commission/parameter_set.h"
#include "commission/rack_window.h"
#include "health/health_texts.h"
#include "health/health_window.h"
#include "live_window.h"
#include "monitor/traffic_model.h"
#include "record/csv_recorder.h"
#include "monitor/traffic_window.h"
#include "serial/device_dialog.h"
#include "serial/port_chooser.h"
#include "temp_settings.h"
#include "text_fit.h"
#include "trend/trend_window.h"

#include <QApplication>
#include <QChartView>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QTimer>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QWheelEvent>
#include <QtTest>

using namespace commission;

namespace {

// An upper bound for a single wait. The waits end as soon as their condition holds, so the full 30
// seconds are spent just on a failure.
constexpr int kWaitMs = 30000;

// The window on the simulator's line with the watching and the commissioning tools, as the
// program has them.
struct Desk : Live {
    // Works on the window, port, notifier and status line that come from Live, so it has to go
    // before them.
    std::unique_ptr<CommissionTools> commissioning;
    QString openPath; // what the open picker answers
    QString savePath;

    explicit Desk(const QStringList& simArguments) : Live(simArguments)
    {
        // The two pickers stand in for the file dialogs. They read savePath and openPath when they
        // are called, so a test sets the path before it triggers the action. They capture this, so
        // a Desk must stay where it was built.
        commissioning = std::make_unique<CommissionTools>(
            *w, port, notifier, status.get(),
            [this](QWidget*, const QString&, const QString&) { return savePath; },
            [this](QWidget*, const QString&, const QString&) { return openPath; });
        commissioning->engine().setMarginMs(1000);
    }
    // Takes things down from the user to the used: the commissioning tools, the status line, the
    // watching tools and the window last. Left to the default order, Live's members would go in
    // the order fixed by their declarations.
    ~Desk()
    {
        commissioning.reset();
        status.reset();
        tools.reset();
        w.reset();
    }
};

// The screen of a bench PC, and frames around the windows as a window manager draws them.
const QRect kScreen(0, 0, 1600, 1000);

// Text for failure messages, such as "0,0 1600x1000".
QString rectText(const QRect& r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

QString joined(const QStringList& lines) { return lines.join(QLatin1Char('\n')); }

// A table view without a model counts as empty.
int rows(const QTableView* table) { return table->model() ? table->model()->rowCount() : 0; }

// Turns the wheel over the trend's chart: each step in zooms by its factor.
void wheel(TrendWindow& trend, int steps)
{
    // A scroll area's wheel events arrive at its viewport, so they are sent there and not to the
    // view.
    QWidget* viewport = trend.chartView()->viewport();
    const QPoint at = viewport->rect().center();
    // All steps travel in one event: two steps are a single event with a delta of 240.
    QWheelEvent event(QPointF(at), QPointF(viewport->mapToGlobal(at)), QPoint(),
                      QPoint(0, 120 * steps), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                      false);
    QApplication::sendEvent(viewport, &event);
}

// Returns the file's path, or an empty string when saving reported an error. One fixed name is
// used, so a second set in the same folder replaces the first.
QString writeSet(const QTemporaryDir& dir, const ParameterSet& set)
{
    const QString path = dir.filePath(QStringLiteral("set.json"));
    return saveParameterFile(path, set).isEmpty() ? path : QString();
}

} // namespace

// Qt Test runs the slots in the order declared here, so the measuring has been tried before the
// window tests rely on it. The tests expect the screen that main sets up and won't hold on an
// arbitrary desktop.
class WindowTextsTest : public QObject {
    Q_OBJECT
private slots:
    void cutTextsAreFound_data();
    void cutTextsAreFound();
    void toolWindowTextsAreWhole_data();
    void toolWindowTextsAreWhole();
    void deviceDialogColumnsFit();
    void statusLineKeepsTheDeviceAndLetsTheHintGo_data();
    void statusLineKeepsTheDeviceAndLetsTheHintGo();
    void toolWindowsOpenBesideTheMainWindow_data();
    void toolWindowsOpenBesideTheMainWindow();
    void fileDialogsOpenBesideTheMainWindow_data();
    void fileDialogsOpenBesideTheMainWindow();
};

// Seven kinds of text, each once cut and once whole, make fourteen rows. The whole ones matter as
// much: they catch a measurement that reports everything.
void WindowTextsTest::cutTextsAreFound_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<bool>("cut");
    for (const char* what : {"label", "wrapped label", "list", "table cell", "table column",
                             "heading", "button"}) {
        // newRow copies its tag, so the temporary string may end with the statement.
        QTest::newRow(qPrintable(QStringLiteral("%1, cut").arg(what))) << what << true;
        QTest::newRow(qPrintable(QStringLiteral("%1, whole").arg(what))) << what << false;
    }
}

// Builds one widget of the row's kind with too little or enough room, then asks cutTexts for the
// whole window.
void WindowTextsTest::cutTextsAreFound()
{
    QFETCH(QString, what);
    QFETCH(bool, cut);
    QWidget window;
    const QString text = QStringLiteral("应答正确（35 ms）");
    const int need = window.fontMetrics().horizontalAdvance(text);
    // Half the text's width is clearly too little, and 60 pixels more than it leaves room for
    // margins.
    const int width = cut ? need / 2 : need + 60;
    if (what == QLatin1String("label")) {
        auto* label = new QLabel(text, &window);
        label->setGeometry(0, 0, width, 30);
    } else if (what == QLatin1String("wrapped label")) {
        // Wrapped between its phrases it is whole; inside one, cut.
        auto* label = new QLabel(QStringLiteral("请求 123456　回显 0"), &window);
        label->setWordWrap(true);
        const QFontMetrics fm = window.fontMetrics();
        // The whole case is as wide as the first phrase plus 2 pixels, so the line breaks after
        // it. The cut case adds the width of 回, so the break falls between 回 and 显.
        const int first = fm.horizontalAdvance(QStringLiteral("请求 123456　"));
        label->setGeometry(0, 0, first + (cut ? fm.horizontalAdvance(QStringLiteral("回")) : 0) + 2,
                           fm.lineSpacing() * 3);
    } else if (what == QLatin1String("list")) {
        auto* box = new QComboBox(&window);
        // The size hint takes in the longer entry although the first is current, so the whole case
        // has room for either.
        box->addItems({QStringLiteral("1 分钟"), QStringLiteral("2 分 37 秒")});
        box->setGeometry(0, 0, cut ? 60 : box->sizeHint().width() + 40, 30);
    } else if (what == QLatin1String("button")) {
        auto* button = new QPushButton(text, &window);
        button->setGeometry(0, 0, cut ? need / 2 : button->sizeHint().width(), 30);
    } else {
        // The three table kinds share one table in which all texts fit, and the conditions below
        // spoil a single thing each.
        auto* table = new QTableWidget(1, 2, &window);
        table->setHorizontalHeaderLabels({QStringLiteral("站号"), QStringLiteral("最近结果")});
        table->setItem(0, 0, new QTableWidgetItem(QStringLiteral("1")));
        table->setItem(0, 1, new QTableWidgetItem(text));
        table->setGeometry(0, 0, 400, 200);
        table->setColumnWidth(0, 60);
        table->setColumnWidth(1, need + 40);
        if (what == QLatin1String("table cell") && cut)
            table->setColumnWidth(1, need / 2);
        // The first column takes 360 of the table's 400 pixels, so the second runs past the right
        // edge although it is wide enough for its own text.
        if (what == QLatin1String("table column") && cut)
            table->setColumnWidth(0, 360);
        // A heading far longer than the 60 pixels of its column; the cells stay whole.
        if (what == QLatin1String("heading"))
            table->setHorizontalHeaderLabels(
                {cut ? QStringLiteral("最后一次应答正确的时间") : QStringLiteral("站号"),
                 QStringLiteral("最近结果")});
    }
    window.resize(600, 300);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QStringList found = textfit::cutTexts(&window);
    // True when something is found in a cut case or nothing in a whole one. On a false alarm the
    // message lists what was reported.
    QVERIFY2(found.isEmpty() != cut, qPrintable(joined(found)));
}

// The row names pick the branches of the test, so a new window needs a row here and a branch
// there.
void WindowTextsTest::toolWindowTextsAreWhole_data()
{
    QTest::addColumn<QString>("which");
    for (const char* which : {"monitor", "trend", "line", "rack", "calibration", "find", "verify",
                              "row"})
        QTest::newRow(which) << which;
}

// Chooses the simulator's faults for the window, opens it as the program does, fills it until its
// longest texts stand in it, and then checks first where it opened and after that whether a text
// is cut.
void WindowTextsTest::toolWindowTextsAreWhole()
{
    QFETCH(QString, which);
    // Created before the desk, so that it is in place when the windows are built, and destroyed
    // after it.
    TempSettings settings;
    QVERIFY(settings.ok());
    QTemporaryDir dir;
    QStringList sim{"--no-drift"};
    if (which == QLatin1String("line"))
        sim << "--fault" << "drop" << "--fault-every" << "3";
    // Station 3 stops answering after a while, which gives the table both a row of good replies
    // and a row without answers.
    if (which == QLatin1String("rack"))
        sim = {"--stations", "1-4",     "--no-drift",       "--fault",
               "drop",       "--fault-stations", "3", "--fault-after", "2"};
    // The unit reads 12 off at a humidity of 50, more than the calibration can correct.
    if (which == QLatin1String("calibration"))
        sim = {"--stations", "1", "--humidity", "50", "--no-drift", "--error", "1=12"};
    if (which == QLatin1String("row"))
        sim << "--stuck-write" << "0";
    Desk desk(sim);
    QVERIFY(desk.ok());
    // Centred at its full size, as the program opens it.
    desk.w->setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, desk.w->size(),
                                            desk.w->screen()->availableGeometry()));
    desk.w->show();
    QVERIFY(QTest::qWaitForWindowExposed(desk.w.get()));
    desk.commissioning->engine().setMarginMs(100);

    QWidget* window = nullptr;
    if (which == QLatin1String("monitor")) {
        desk.tools->showMonitor();
        window = desk.tools->monitorWindow();
        for (int i = 0; i < 3; ++i) {
            desk.w->comDoOnce->click();
            // Each exchange adds two rows, the request and its reply, so the counts to wait for
            // are 2, 4 and 6. Waiting also keeps the next click from meeting a line that is still
            // held.
            QTRY_COMPARE_WITH_TIMEOUT(rows(desk.tools->monitorWindow()->table()), 2 * (i + 1),
                                      kWaitMs);
        }
        // Row 1 is the first reply. The pane's check further down reads the same row and needs it
        // to be the current one.
        desk.tools->monitorWindow()->table()->selectRow(1);
    } else if (which == QLatin1String("trend")) {
        desk.tools->showTrend();
        TrendWindow* trend = desk.tools->trendWindow();
        window = trend;
        for (int i = 0; i < 3; ++i) {
            // Taken before the click, so that the wait ends with this click's reply and not with
            // an earlier one.
            const auto good = desk.tools->lineStats().totals().good;
            desk.w->comDoOnce->click();
            QTRY_VERIFY_WITH_TIMEOUT(desk.tools->lineStats().totals().good > good, kWaitMs);
        }
        QVERIFY(QTest::qWaitForWindowExposed(trend));
        trend->refresh();
        wheel(*trend, 2); // 10 分钟 zoomed twice: 6 分 24 秒
        // 600 seconds times 0.8 twice is 384 seconds, or 6 minutes 24. The odd span gives a longer
        // text than a round number of minutes would.
        QCOMPARE(trend->spanBox()->currentText(), QStringLiteral("6 分 24 秒"));
    } else if (which == QLatin1String("line")) {
        desk.tools->showHealth();
        window = desk.tools->healthWindow();
        for (int i = 0; i < 6; ++i) {
            // Requests are counted here and not good replies, because a dropped one would never
            // raise the count of the good.
            const int before = int(desk.tools->lineStats().totals().requests);
            desk.w->comDoOnce->click();
            QTRY_VERIFY_WITH_TIMEOUT(int(desk.tools->lineStats().totals().requests) > before,
                                     kWaitMs);
        }
        // Some went unanswered, as the simulator dropped them.
        QVERIFY(desk.tools->lineStats().totals().requests > desk.tools->lineStats().totals().good);
        // Called directly, so that the table holds the latest counts when it is measured.
        desk.tools->healthWindow()->refresh();
        QVERIFY(rows(desk.tools->healthWindow()->table()) >= 1);
    } else if (which == QLatin1String("rack")) {
        desk.commissioning->showRack();
        RackWindow* rack = desk.commissioning->rackWindow();
        window = rack;
        rack->stationsEdit()->setText(QStringLiteral("1-4"));
        rack->periodBox()->setValue(0);
        rack->start();
        QTableWidget* table = rack->table();
        // Row 2 is station 3, the one told to drop its replies; row 0 is station 1, which must
        // collect three good ones.
        QTRY_VERIFY_WITH_TIMEOUT(table->item(2, RackWindow::ColVerdict)->text().startsWith(
                                     QStringLiteral("无应答")),
                                 kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(table->item(0, RackWindow::ColGood)->text().toInt() >= 3, kWaitMs);
        rack->stop();
        // stop doesn't end the polling at once, so the end is waited for before the verdicts are
        // read.
        QTRY_VERIFY_WITH_TIMEOUT(!rack->polling(), kWaitMs);
        QVERIFY(table->item(0, RackWindow::ColVerdict)->text().startsWith(QStringLiteral("应答正确")));
    } else if (which == QLatin1String("calibration")) {
        desk.w->txtStationID->setText(QStringLiteral("1"));
        // trigger returns with the dialog open, so the test can fill it in and start it like an
        // operator.
        desk.commissioning->calibrateAction()->trigger();
        CalibrationDialog* dialog = desk.commissioning->calibrationDialog();
        QVERIFY(dialog && dialog->isVisible());
        window = dialog;
        dialog->referenceBox()->setValue(50);
        dialog->samplesBox()->setValue(3);
        dialog->intervalBox()->setValue(0);
        dialog->start();
        // No station of the one passes, which is the expected end: the failure brings the long
        // reason text into the table.
        QTRY_COMPARE_WITH_TIMEOUT(dialog->summary()->text(), QStringLiteral("0 / 1 站合格"), kWaitMs);
        // The unit needs more than a 校正值 can give: the reason says so.
        QVERIFY(dialog->table()->item(0, 6)->text().contains(QStringLiteral("超出")));
    } else if (which == QLatin1String("find")) {
        desk.commissioning->findAction()->trigger();
        FindDialog* find = desk.commissioning->findDialog();
        QVERIFY(find && find->isVisible());
        window = find;
        find->start();
        QTRY_VERIFY_WITH_TIMEOUT(find->list()->topLevelItemCount() >= 1, kWaitMs);
        // The first unit appears while the search is still going on, and the rest of it may take
        // longer, so this wait allows four times 30 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!desk.commissioning->engine().busy(), 4 * kWaitMs);
    } else if (which == QLatin1String("verify")) {
        ParameterSet set;
        set.values = {75.5, 20, 1.5, 0, 1, 9600}; // the simulator's own, but for 报警高值
        desk.openPath = writeSet(dir, set);
        QVERIFY(!desk.openPath.isEmpty());
        desk.commissioning->verifyAction()->trigger();
        ApplyDialog* verify = desk.commissioning->verifyDialog();
        QVERIFY(verify && verify->isVisible());
        window = verify;
        verify->start();
        // The summary alone could be there while the engine still works, so both are waited for.
        QTRY_VERIFY_WITH_TIMEOUT(!verify->summary()->text().isEmpty() &&
                                     !desk.commissioning->engine().busy(),
                                 kWaitMs);
    } else if (which == QLatin1String("row")) {
        ParameterSet set;
        set.values = {70, 30, 2, -0.5, 0, 9600};
        desk.openPath = writeSet(dir, set);
        desk.commissioning->rowAction()->trigger();
        RowWindow* row = desk.commissioning->rowWindow();
        QVERIFY(row && row->isVisible());
        window = row;
        // The file is handed over directly as well, and its acceptance shows that it could be
        // read.
        QVERIFY(row->chooseSet(desk.openPath));
        row->chooseReport(dir.filePath(QStringLiteral("report.csv")));
        row->start();
        // The write that doesn't take, set with --stuck-write, makes the unit fail, so the window
        // has a failure to show.
        QTRY_COMPARE_WITH_TIMEOUT(row->failed(), 1, kWaitMs);
    }
    // Still null if a row of the data has no branch above.
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // The tools and the dialogs open beside the main window, whole on the screen.
    {
        // Read after the tool has opened, since making room for it may have moved the main window.
        // frameGeometry includes the window manager's frame, which geometry would leave out.
        const QRect main = desk.w->frameGeometry();
        QVERIFY2(!window->frameGeometry().intersects(main), qPrintable(rectText(window->frameGeometry()) + QStringLiteral(" over ") + rectText(main)));
        QVERIFY(desk.w->screen()->availableGeometry().contains(window->frameGeometry()));
        QVERIFY(desk.w->screen()->availableGeometry().contains(main));
    }
    QCoreApplication::processEvents(); // the layouts have taken what was filled in
    // The monitor's bytes are cut at the column's edge by design: the pane below it holds the
    // current row's whole.
    const auto detailed = [&](const QAbstractItemView* view, int column) {
        // Exempts this one column of this one table; a cut text elsewhere in the monitor still
        // fails.
        return which == QLatin1String("monitor") && column == TrafficModel::BytesColumn &&
               view == desk.tools->monitorWindow()->table();
    };
    if (which == QLatin1String("monitor")) {
        // What the column may cut has to stand whole in the pane, or the exemption would hide a
        // loss.
        const QString bytes = desk.tools->monitorWindow()
                                  ->table()
                                  ->model()
                                  ->index(1, TrafficModel::BytesColumn)
                                  .data()
                                  .toString();
        QVERIFY(desk.tools->monitorWindow()->findChild<QPlainTextEdit*>()->toPlainText().contains(
            bytes));
    }
    const QStringList cut = textfit::cutTexts(window, detailed);
    // The window's size goes into the message, because whether a text fits depends on it.
    QVERIFY2(cut.isEmpty(), qPrintable(QStringLiteral("%1 x %2:\n")
                                           .arg(window->width())
                                           .arg(window->height()) +
                                       joined(cut)));
}

// Opens the device dialog on a made-up list, so the result doesn't depend on the adapters plugged
// into the machine.
void WindowTextsTest::deviceDialogColumnsFit()
{
    TempSettings settings;
    QVERIFY(settings.ok());
    // A USB adapter as the operator's machine lists it: a long by-id path, all columns filled.
    ports::Device adapter;
    adapter.systemPath = "/dev/ttyUSB0";
    adapter.stablePath = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K9QXZ-if00-port0";
    adapter.description = "FT232R USB UART";
    adapter.manufacturer = "FTDI";
    adapter.serialNumber = "A10K9QXZ";
    adapter.vendorId = 0x0403;
    adapter.productId = 0x6001;
    adapter.accessible = false;
    // The other fields stay at their defaults, so a nearly empty row stands next to the full one.
    ports::Device builtIn;
    builtIn.systemPath = "/dev/ttyS0";
    const std::vector<ports::Device> devices{builtIn, adapter};
    FakeSerialPort port;
    RecordingNotifier notifier;
    frmMain w(port, notifier, UrlOpener());
    w.show();
    // The lister refers to the vector instead of copying it. devices is declared before the window
    // and so outlives it.
    auto* chooser =
        new PortChooser(w.Combo1, [] {}, [&devices] { return devices; });
    DeviceDialog* dialog = chooser->chooseDevice(1);
    QVERIFY(dialog && dialog->isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QCOMPARE(dialog->devices()->rowCount(), 2);
    // Row 1 is the adapter, in the order given, and column 2 holds its stable path, the longest
    // text of the table.
    QCOMPARE(dialog->devices()->item(1, 2)->text(), QString::fromStdString(adapter.stablePath));
    const QStringList cut = textfit::cutTexts(dialog);
    QVERIFY2(cut.isEmpty(), qPrintable(joined(cut)));
    // Beside the window where the screen has room for both.
    QVERIFY(dialog->screen()->availableGeometry().contains(dialog->frameGeometry()));
}

// The rows grow more crowded, from a short device name alone to a long one with a recording beside
// it.
void WindowTextsTest::statusLineKeepsTheDeviceAndLetsTheHintGo_data()
{
    QTest::addColumn<bool>("byId");      // an adapter's long /dev/serial/by-id/ name, else /dev/pts/N
    QTest::addColumn<bool>("recording"); // a recording's part crowds the line too
    QTest::newRow("short device") << false << false;
    QTest::newRow("short device, recording") << false << true;
    QTest::newRow("by-id name, recording") << true << true;
}

// Lets a request go unanswered and then compares the texts the status line holds with what it has
// drawn. When room runs out, the hint has to give way and not the verdict or the device.
void WindowTextsTest::statusLineKeepsTheDeviceAndLetsTheHintGo()
{
    QFETCH(bool, byId);
    QFETCH(bool, recording);
    TempSettings settings;
    QVERIFY(settings.ok());
    // A unit that never answers: 无应答 with its hint, the longest verdict the line shows.
    PeerProcess sim(QStringLiteral(QX39M06_SIM), {"--no-drift", "--fault", "drop"});
    QVERIFY(sim.ok());
    QTemporaryDir dir;
    QString device = sim.path();
    if (byId) {
        device = dir.filePath(QStringLiteral("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"));
        // A link with an adapter's long name leads to the simulator's own device, so the line
        // works the same and just the name differs.
        QVERIFY(QFile::link(sim.path(), device));
    }
    // Tells the port which device COM1 is. It has to be set before the window is built, because
    // the window opens COM1 while it starts.
    qputenv("QX39M06_COM1", device.toLocal8Bit());
    // Taken away again on each way out, failed checks included, so that later tests don't open a
    // device that has gone.
    const auto unset = qScopeGuard([] { qunsetenv("QX39M06_COM1"); });
    QtSerialPortControl port;
    RecordingNotifier notifier;
    frmMain w(port, notifier, UrlOpener());
    CsvRecorder recorder(notifier);
    StatusLine status(w, port, &recorder);
    QVERIFY(port.portOpen());
    if (recording)
        QVERIFY(recorder.start(dir.filePath(QStringLiteral("a-recording-of-the-bench.csv"))));
    QTest::mouseClick(w.comDoOnce, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(status.verdictText().startsWith(QStringLiteral("无应答（站号 1，")),
                             kWaitMs);
    const QString hint = QString::fromUtf8(status::texts::kNoReplyHint);
    QVERIFY(status.verdictText().contains(hint));
    // The hint went first: the verdict itself is drawn whole, and so is the device's name.
    const QString verdict = status.verdictText().left(status.verdictText().indexOf(hint));
    QVERIFY2(status.verdictDrawn().startsWith(verdict), qPrintable(status.verdictDrawn()));
    QVERIFY2(!status.verdictDrawn().contains(hint), qPrintable(status.verdictDrawn()));
    // A long name may be shortened at its front, so the last 16 characters are looked for, here
    // 285BI-if00-port0. They hold the end of the serial number, which tells two adapters apart. A
    // short name must be there whole.
    const QString name = byId ? device.section(QLatin1Char('/'), -1).right(16) : device;
    QVERIFY2(status.portDrawn().startsWith(QStringLiteral("COM1 → ")), qPrintable(status.portDrawn()));
    QVERIFY2(status.portDrawn().contains(name), qPrintable(status.portDrawn()));
    // Everything drawn fits the line, and the tooltip has it all.
    const QFontMetrics metrics = status.fontMetrics();
    // Adds up the widths of the parts as drawn. If something had been left too long, the sum would
    // pass the width of the line.
    QVERIFY(metrics.horizontalAdvance(status.portDrawn() + status.verdictDrawn() +
                                      status.countsText() + status.recordingDrawn()) <
            status.width());
    QVERIFY(status.fullText().contains(status.verdictText()));
    QVERIFY(status.fullText().contains(device));
    recorder.stop();
}

// The third row's screen starts at x = 1600, which catches a placement that reckons from 0 instead
// of from the screen's edge.
void WindowTextsTest::toolWindowsOpenBesideTheMainWindow_data()
{
    QTest::addColumn<QRect>("screen");
    QTest::newRow("1600 x 1000") << QRect(0, 0, 1600, 1000);
    QTest::newRow("1280 x 800") << QRect(0, 0, 1280, 800);
    QTest::newRow("1280 x 800 on the right of another") << QRect(1600, 0, 1280, 800);
}

// Opens the real windows to get their sizes and then gives these to placeTool with the row's
// screen. So screens other than the one the test runs on can be tried.
void WindowTextsTest::toolWindowsOpenBesideTheMainWindow()
{
    QFETCH(QRect, screen);
    TempSettings settings;
    QVERIFY(settings.ok());
    Desk desk({"--no-drift"});
    QVERIFY(desk.ok());
    // All tools are opened first and stay open together; the placing below is worked out for each
    // alone.
    desk.tools->showMonitor();
    desk.tools->showTrend();
    desk.tools->showHealth();
    desk.commissioning->showRack();
    desk.w->txtStationID->setText(QStringLiteral("1"));
    desk.commissioning->calibrateAction()->trigger();
    // The commissioning dialogs, modal as they are, open beside it the same way.
    desk.commissioning->findAction()->trigger();
    desk.commissioning->rowAction()->trigger();
    QTemporaryDir dir;
    ParameterSet set;
    set.values = {80, 20, 1.5, 0, 1, 9600};
    // One file serves both the verify and the load action, which ask the same picker.
    desk.openPath = writeSet(dir, set);
    QVERIFY(!desk.openPath.isEmpty());
    desk.commissioning->verifyAction()->trigger();
    desk.commissioning->loadAction()->trigger(); // the fields hold a set: 全部写入 takes them
    desk.commissioning->writeAllAction()->trigger();
    const QList<QWidget*> windows{desk.tools->monitorWindow(),     desk.tools->trendWindow(),
                                  desk.tools->healthWindow(),      desk.commissioning->rackWindow(),
                                  desk.commissioning->calibrationDialog(),
                                  desk.commissioning->findDialog(),
                                  desk.commissioning->rowWindow(),
                                  desk.commissioning->verifyDialog(),
                                  desk.commissioning->applyDialog()};
    // The sizes as the program opens them, and a window manager's frame: a title bar and edges.
    const QMargins frame(4, 30, 4, 4);
    const QSize mainFrame = desk.w->size().grownBy(frame);
    // Where the main window stands before a tool opens; placeTool may shift it sideways from
    // there.
    const QRect centred =
        QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, mainFrame, screen);
    for (QWidget* tool : windows) {
        QVERIFY(tool);
        const QString name = tool->objectName();
        const QSize size = tool->size().grownBy(frame);
        // The least size a tool may be squeezed to when the screen is too small for its own size.
        const QSize least = tool->minimumSizeHint().grownBy(frame);
        // Gives back both places: the main window's new corner and the tool's whole rectangle,
        // frames included.
        const ToolPlace at = placeTool(centred, size, least, screen);
        const QRect main(at.main, mainFrame);
        QVERIFY2(!at.tool.intersects(main), qPrintable(name + QLatin1Char(' ') + rectText(at.tool)));
        QVERIFY2(screen.contains(at.tool), qPrintable(name + QLatin1Char(' ') + rectText(at.tool)));
        QVERIFY2(screen.contains(main), qPrintable(name));
        QCOMPARE(at.main.y(), centred.y()); // the main window only moves sideways
        // A placement may shrink the tool to make it fit, but not below the size its layout needs.
        QVERIFY2(at.tool.width() >= least.width() && at.tool.height() >= least.height(),
                 qPrintable(name));
        // At its own size wherever the screen has room for it beside the window.
        if (size.width() + 8 + mainFrame.width() <= screen.width() &&
            size.height() <= screen.height())
            QCOMPARE(at.tool.size(), size);
    }
}

void WindowTextsTest::fileDialogsOpenBesideTheMainWindow_data()
{
    QTest::addColumn<bool>("open"); // 载入参数… and 校验参数…'s dialog, else 保存参数…'s
    QTest::newRow("open") << true;
    QTest::newRow("save") << false;
}

// Runs the real pickers, which block until their dialog closes. A timer set beforehand notes where
// both windows are and cancels the dialog.
void WindowTextsTest::fileDialogsOpenBesideTheMainWindow()
{
    QFETCH(bool, open);
    TempSettings settings;
    QVERIFY(settings.ok());
    FakeSerialPort port;
    RecordingNotifier notifier;
    frmMain w(port, notifier, UrlOpener());
    w.setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, w.size(),
                                      w.screen()->availableGeometry()));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // These three are filled in by the timer's lambda while the picker below is blocking.
    QRect shown;
    QRect mainThen;
    bool closed = false;
    // The dialog is modal: it is looked at from the event loop it runs, then cancelled.
    QTimer look;
    // Looks every 20 milliseconds until the dialog is up, since the moment of its showing isn't
    // known beforehand.
    look.setInterval(20);
    connect(&look, &QTimer::timeout, &w, [&] {
        // Null when no modal widget is open or when it is something other than a file dialog; then
        // the next tick looks again.
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible() || closed)
            return;
        shown = dialog->frameGeometry();
        // Taken at the same moment as the dialog's place, because the main window may have moved
        // to make room.
        mainThen = w.frameGeometry();
        closed = true;
        // Ends the picker's event loop, so the call further down returns.
        dialog->reject();
    });
    look.start();
    const QString chosen =
        open ? openFileDialogPicker()(&w, QStringLiteral("载入参数"), QStringLiteral("*.json"))
             : fileDialogPicker()(&w, QStringLiteral("保存参数"), QStringLiteral("*.json"));
    look.stop();
    // A cancelled dialog gives no path.
    QVERIFY(chosen.isEmpty());
    // Shows that a dialog was really seen. Without it shown would still be an empty rectangle,
    // which intersects nothing, and the next check would pass for no reason.
    QVERIFY(closed);
    QVERIFY2(!shown.intersects(mainThen),
             qPrintable(rectText(shown) + QStringLiteral(" over ") + rectText(mainThen)));
    QVERIFY(w.screen()->availableGeometry().contains(shown));
}

// The screen is given the size of a bench PC's, with frames around the windows.
int main(int argc, char* argv[])
{
    // Holds the platform's configuration file and is removed when main returns, after the
    // application has gone.
    QTemporaryDir config;
    if (!config.isValid())
        return 1;
    QFile file(config.filePath(QStringLiteral("offscreen.json")));
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    // The markers %1 to %4 take the position and size from kScreen. The fixed 96 dpi and the pixel
    // ratio of 1 keep the measured widths from depending on the machine's own screen.
    file.write(QStringLiteral(R"({"windowFrameMargins": true, "screens": [{"name": "screen",
        "x": %1, "y": %2, "width": %3, "height": %4, "logicalDpi": 96, "logicalBaseDpi": 96,
        "dpr": 1}]})")
                   .arg(kScreen.x())
                   .arg(kScreen.y())
                   .arg(kScreen.width())
                   .arg(kScreen.height())
                   .toUtf8());
    // Writes out what is still buffered; the platform plugin reads the file by its name.
    file.close();
    // Has to come before the QApplication, which loads the platform plugin in its constructor.
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + file.fileName()).toLocal8Bit());
    QApplication app(argc, argv);
    WindowTextsTest test;
    // The exit code is the number of failed tests, so 0 means that all passed.
    return QTest::qExec(&test, argc, argv);
}

#include "test_window_texts.moc"
