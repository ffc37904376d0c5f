// Where the tool windows open and what the save dialogs suggest: the placement beside the main
// window as a table, the size and place kept between runs on a window with the fake port, the
// suggested file name, the folder used last and the added suffix without a real dialog. The
// screen is an offscreen one of a known size, so that there is room beside the window.

#include "app/save_file_picker.h"
#include "app/tool_windows.h"
#include "app/watch_tools.h"
#include "monitor/traffic_window.h"
#include "record/csv_recorder.h"
#include "serial/line_tap.h"
#include "temp_settings.h"
#include "trend/trend_window.h"
#include "window_bench.h"

#include <QApplication>
#include <QChartView>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QValueAxis>
#include <QtTest>

namespace {

// Checks window placement at two levels. The table tests call the free placement functions with
// plain rectangles, so kScreen is arithmetic and no window is shown; the others open real windows
// on the offscreen screen that main sets up before the application exists. Tests of what is kept
// between runs simulate two runs in one process: an inner scope builds and destroys the first set
// of objects, then a second set reads the same TempSettings. The save dialog tests replace the
// dialog with a lambda and the clock with a fixed time.
const QRect kScreen(0, 0, 1920, 1080);
// The offscreen screen of the window tests: one with room for the monitor beside the window.
const QRect kOffscreen(0, 0, 2560, 1440);

// Showing comes before fetching, so the pointer handed back belongs to a window that has already
// been opened and placed. A name other than "monitor" gives the trend window.
QWidget* toolWindow(WatchTools& tools, const QString& which)
{
    if (which == QLatin1String("monitor")) {
        tools.showMonitor();
        return tools.monitorWindow();
    }
    tools.showTrend();
    return tools.trendWindow();
}

} // namespace

// Qt Test pairs the slots by name: placeBeside_data fills the table and placeBeside runs once for
// each row. A renamed slot needs its partner renamed too. The tests that touch settings each make
// their own TempSettings, so none depends on what an earlier one saved.
class ToolWindowsTest : public QObject {
    Q_OBJECT
private slots:
    void placeBeside_data();
    void placeBeside();
    void placeTool_data();
    void placeTool();
    void toolWindowOpensBesideTheMainWindow_data();
    void toolWindowOpensBesideTheMainWindow();
    void theTwoToolWindowsDoNotCoverEachOther();
    void sizeAndPlaceAreKeptBetweenRuns_data();
    void sizeAndPlaceAreKeptBetweenRuns();
    void aSavedPlaceOverTheMainWindowGivesWay();
    void choicesAreKeptBetweenRuns();
    void placeMainWindow_data();
    void placeMainWindow();
    void secondRunOpensBesideTheFirst();
    void suggestion_data();
    void suggestion();
    void suffixIsAddedWhenNoneTyped_data();
    void suffixIsAddedWhenNoneTyped();
    void pickerRemembersTheFolderAndAddsTheSuffix();
};

// The rows follow the order of preference: right of the window, left of it, beside it but clear of
// another tool, below it, and last a place that overlaps something. The gap is 8 pixels: a window
// from x 600 with width 500 ends at 1100, so the tool starts at 1108; on the left it starts at 600
// - 8 - 400 = 192.
void ToolWindowsTest::placeBeside_data()
{
    QTest::addColumn<QRect>("main");
    QTest::addColumn<QSize>("tool");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QList<QRect>>("taken");
    QTest::addColumn<QPoint>("expected");
    const QSize tool(400, 300);
    QTest::newRow("right, level with the top")
        << QRect(600, 300, 500, 400) << tool << kScreen << QList<QRect>() << QPoint(1108, 300);
    QTest::newRow("no room on the right: left")
        << QRect(1400, 300, 500, 400) << tool << kScreen << QList<QRect>() << QPoint(992, 300);
    // Level with the top, the tool would end at 700 + 500 = 1200, past 1080. The window's bottom
    // edge is at 1000, so a tool 500 high that ends there starts at 500.
    QTest::newRow("too tall below the top: level with the bottom")
        << QRect(600, 700, 500, 300) << QSize(400, 500) << kScreen << QList<QRect>()
        << QPoint(1108, 500);
    QTest::newRow("right taken by the other tool: left")
        << QRect(600, 300, 500, 400) << tool << kScreen << QList<QRect>{QRect(1108, 300, 400, 300)}
        << QPoint(192, 300);
    // The right-hand tool covers y 300 to 499, so a start at 500 (700 - 200) just clears it.
    // Touching is enough here; the 8 pixel gap is not asked for between the two tools.
    QTest::newRow("both tops taken: right, level with the bottom")
        << QRect(600, 300, 500, 400) << QSize(400, 200) << kScreen
        << QList<QRect>{QRect(1108, 300, 400, 200), QRect(192, 300, 400, 200)} << QPoint(1108, 500);
    // Level with the bottom would start at 400 and still overlap the tool that ends at 600. The
    // place below that tool does get the gap: 300 + 300 + 8 = 608.
    QTest::newRow("sides taken: below the other tool")
        << QRect(600, 300, 500, 400) << tool << kScreen
        << QList<QRect>{QRect(1108, 300, 400, 300), QRect(192, 300, 400, 300)}
        << QPoint(1108, 608);
    // Below the other tool would be 908 to 1308, off the screen, so it goes above: 500 - 8 - 400 =
    // 92.
    QTest::newRow("sides taken, no room below it: above it")
        << QRect(600, 500, 500, 400) << QSize(400, 400) << kScreen
        << QList<QRect>{QRect(1108, 500, 400, 400), QRect(192, 500, 400, 400)}
        << QPoint(1108, 92);
    QTest::newRow("too wide for the sides: below the window")
        << QRect(600, 100, 700, 400) << QSize(1000, 300) << kScreen << QList<QRect>()
        << QPoint(600, 508);
    // Above and below are too small for a height of 700, so some overlap can't be avoided. The
    // main window is the one that stays uncovered.
    QTest::newRow("every place taken: covers the other tool rather than the window")
        << QRect(600, 200, 500, 700) << QSize(400, 700) << kScreen
        << QList<QRect>{QRect(1108, 200, 400, 700), QRect(192, 200, 400, 700)}
        << QPoint(1108, 200);
    // The right side has 1920 - 1800 = 120 pixels and the left 100, so the right wins. The tool is
    // pushed back to 1920 - 400 = 1520 and covers part of the window, because staying on the
    // screen matters more.
    QTest::newRow("no room beside it: the roomier side, on the screen")
        << QRect(100, 100, 1700, 800) << tool << kScreen << QList<QRect>() << QPoint(1520, 100);
    QTest::newRow("no room, roomier on the left")
        << QRect(300, 100, 1610, 800) << tool << kScreen << QList<QRect>() << QPoint(0, 100);
    // Level with the bottom would start at 1000 - 1040 = -40, above the available area. With a
    // height of 1040 and a lower edge at 1080, the lowest start that fits is 40, which is also
    // below the panel's 30.
    QTest::newRow("a panel at the top: kept below it")
        << QRect(600, 600, 500, 400) << QSize(400, 1040) << QRect(0, 30, 1920, 1050)
        << QList<QRect>() << QPoint(1108, 40);
    // The available area doesn't start at 0 here, which catches arithmetic that takes its width
    // for its right edge.
    QTest::newRow("second screen to the right")
        << QRect(2500, 200, 500, 400) << tool << QRect(1920, 0, 1920, 1080) << QList<QRect>()
        << QPoint(3008, 200);
}

void ToolWindowsTest::placeBeside()
{
    QFETCH(QRect, main);
    QFETCH(QSize, tool);
    QFETCH(QRect, available);
    QFETCH(QList<QRect>, taken);
    QFETCH(QPoint, expected);
    // The leading :: is needed: inside the class the plain name means this test slot, which hides
    // the function under test.
    QCOMPARE(::placeBeside(main, tool, available, taken), expected);
}

// Unlike placeBeside, placeTool may also move the main window and shrink the tool, so each row
// expects a whole rectangle for the tool and a position for the window.
void ToolWindowsTest::placeTool_data()
{
    QTest::addColumn<QRect>("main");
    QTest::addColumn<QSize>("tool");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QList<QRect>>("taken");
    QTest::addColumn<QRect>("expectedTool");
    QTest::addColumn<QPoint>("expectedMain");
    const QRect bench(0, 0, 1600, 1000);
    const QRect small(0, 0, 1280, 800);
    // The main window as it opens, centred: 676 x 526 with its frame.
    const QRect onBench(462, 237, 676, 526);
    const QRect onSmall(302, 137, 676, 526);
    QTest::newRow("room where it stands: nothing moves")
        << onBench << QSize(400, 500) << bench << QList<QRect>() << QRect(1146, 237, 400, 500)
        << onBench.topLeft();
    // At 1146 a tool 820 wide would end at 1966, which is 366 too far. The window moves by just
    // that, from 462 to 96, and the tool then fills 780 to 1600.
    QTest::newRow("no room: the window moves left as little as it must")
        << onBench << QSize(820, 560) << bench << QList<QRect>() << QRect(780, 237, 820, 560)
        << QPoint(96, 237);
    // Making room on the right would move the window 604 pixels, from 700 to 96. With the tool at
    // 0 the window starts at 820 + 8 = 828, a move of 128, so the shorter way is taken.
    QTest::newRow("nearer the right edge: it moves right")
        << QRect(700, 237, 676, 526) << QSize(820, 560) << bench << QList<QRect>()
        << QRect(0, 237, 820, 560) << QPoint(828, 237);
    QTest::newRow("too tall for below its top: as high as the screen lets it")
        << onBench << QSize(820, 900) << bench << QList<QRect>() << QRect(780, 100, 820, 900)
        << QPoint(96, 237);
    // Even with the window at 0, the tool can't start before 676 + 8 = 684. That leaves 1280 - 684
    // = 596 of the 1368 wanted, still above the least width of 500 passed in by the test.
    QTest::newRow("narrow screen: the tool takes the width beside the window")
        << onSmall << QSize(1368, 554) << small << QList<QRect>() << QRect(684, 137, 596, 554)
        << QPoint(0, 137);
    // Moved left to 96, the window would run into the tool that covers x 0 to 300. It goes right
    // instead, and the new tool starts below the old one at 100 + 300 + 8 = 408.
    QTest::newRow("another tool where the window would go: the other side, below that tool")
        << onBench << QSize(820, 560) << bench << QList<QRect>{QRect(0, 100, 300, 300)}
        << QRect(0, 408, 820, 560) << QPoint(828, 237);
    // Here the width left is 1000 - 684 = 316, under the least of 500, so moving the window would
    // gain nothing. The empty expected rectangle is a filler, since the test returns before
    // comparing it.
    QTest::newRow("narrower than the least: stays where it was put")
        << onSmall << QSize(1368, 554) << QRect(0, 0, 1000, 800) << QList<QRect>()
        << QRect() << onSmall.topLeft();
}

void ToolWindowsTest::placeTool()
{
    QFETCH(QRect, main);
    QFETCH(QSize, tool);
    QFETCH(QRect, available);
    QFETCH(QList<QRect>, taken);
    QFETCH(QRect, expectedTool);
    QFETCH(QPoint, expectedMain);
    // 500 x 250 is the least size the tool may be shrunk to. The rows for narrow screens depend on
    // it: 596 passes, 316 does not.
    const ToolPlace at = ::placeTool(main, tool, QSize(500, 250), available, taken);
    QCOMPARE(at.main, expectedMain);
    if (QString::fromLatin1(QTest::currentDataTag()).startsWith(QLatin1String("narrower"))) {
        // Nowhere to go: placeBeside's choice, the window left alone.
        QCOMPARE(at.tool.topLeft(), ::placeBeside(main, tool, available, taken));
        return;
    }
    QCOMPARE(at.tool, expectedTool);
    // These two hold for each row that finds a place, whatever its numbers, so a row added with a
    // wrong expectation fails here as well.
    QVERIFY(!at.tool.intersects(QRect(at.main, main.size())));
    QVERIFY(available.contains(at.tool));
}

void ToolWindowsTest::toolWindowOpensBesideTheMainWindow_data()
{
    QTest::addColumn<QString>("which");
    QTest::newRow("monitor") << "monitor";
    QTest::newRow("trend") << "trend";
}

void ToolWindowsTest::toolWindowOpensBesideTheMainWindow()
{
    QFETCH(QString, which);
    TempSettings settings;
    QVERIFY(settings.ok());
    WindowBench bench;
    bench.w->move(100, 100);
    bench.w->show();
    QVERIFY(QTest::qWaitForWindowExposed(bench.w.get()));
    LineTap tap;
    // Declared after the bench and the tap that it is given, so it is destroyed before them. Keep
    // this order in the other tests too.
    WatchTools tools(*bench.w, tap, bench.notifier, {});
    QWidget* tool = toolWindow(tools, which);
    QVERIFY(tool);
    QVERIFY(QTest::qWaitForWindowExposed(tool));
    const QRect main = bench.w->frameGeometry();
    // Being exposed doesn't mean that the final position has been reported, so the test waits for
    // it. The exact comparisons further down rely on this wait.
    QTRY_VERIFY_WITH_TIMEOUT(!tool->frameGeometry().intersects(main), 10000);
    QVERIFY2(QGuiApplication::primaryScreen()->availableGeometry().contains(tool->frameGeometry()),
             qPrintable(QStringLiteral("%1,%2 %3x%4")
                            .arg(tool->frameGeometry().x())
                            .arg(tool->frameGeometry().y())
                            .arg(tool->frameGeometry().width())
                            .arg(tool->frameGeometry().height())));
    // QRect::right() is the last column inside the rectangle, left + width - 1. The 1 leads to the
    // first column outside it and the 8 is the gap. Frame geometry is used because the gap lies
    // between the frames, not between the contents.
    QCOMPARE(tool->frameGeometry().left(), main.right() + 1 + 8);
    QCOMPARE(tool->frameGeometry().top(), main.top());
}

void ToolWindowsTest::theTwoToolWindowsDoNotCoverEachOther()
{
    TempSettings settings;
    QVERIFY(settings.ok());
    WindowBench bench;
    bench.w->move(100, 100);
    bench.w->show();
    QVERIFY(QTest::qWaitForWindowExposed(bench.w.get()));
    LineTap tap;
    WatchTools tools(*bench.w, tap, bench.notifier, {});
    QWidget* monitor = toolWindow(tools, QStringLiteral("monitor"));
    QVERIFY(QTest::qWaitForWindowExposed(monitor));
    // The monitor must still be open at this point: its frame is the place the trend window has to
    // avoid.
    QWidget* trend = toolWindow(tools, QStringLiteral("trend"));
    QVERIFY(QTest::qWaitForWindowExposed(trend));
    QTRY_VERIFY_WITH_TIMEOUT(!trend->frameGeometry().intersects(monitor->frameGeometry()), 10000);
    QVERIFY(!trend->frameGeometry().intersects(bench.w->frameGeometry()));
    QVERIFY(!monitor->frameGeometry().intersects(bench.w->frameGeometry()));
}

// Closing the window and destroying it while open are separate ways to the save, so each window is
// tested with both.
void ToolWindowsTest::sizeAndPlaceAreKeptBetweenRuns_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<bool>("closedFirst"); // else still open when the program ends
    QTest::newRow("monitor, closed") << "monitor" << true;
    QTest::newRow("monitor, open at the end") << "monitor" << false;
    QTest::newRow("trend, closed") << "trend" << true;
    QTest::newRow("trend, open at the end") << "trend" << false;
}

void ToolWindowsTest::sizeAndPlaceAreKeptBetweenRuns()
{
    QFETCH(QString, which);
    QFETCH(bool, closedFirst);
    TempSettings settings;
    QVERIFY(settings.ok());
    // This place has to stay clear of the main window, as a saved place that covers it is given
    // up; see aSavedPlaceOverTheMainWindowGivesWay.
    QRect chosen(1200, 640, 560, 380);
    {
        WindowBench bench;
        bench.w->show();
        LineTap tap;
        WatchTools tools(*bench.w, tap, bench.notifier, {});
        QWidget* tool = toolWindow(tools, which);
        QVERIFY(QTest::qWaitForWindowExposed(tool));
        // A size the window allows: its controls set a least width and height.
        chosen.setSize(chosen.size().expandedTo(tool->minimumSizeHint()));
        tool->setGeometry(chosen);
        QTRY_COMPARE_WITH_TIMEOUT(tool->geometry(), chosen, 10000);
        if (closedFirst) {
            tool->close();
            QTRY_VERIFY_WITH_TIMEOUT(!tool->isVisible(), 10000);
        }
    }
    // Checked after the inner scope has ended, as in the open case the place may be written as
    // late as the destruction of the tools. It also tells a place that was not saved from one that
    // was not restored.
    QVERIFY2(settings.saved().contains(QStringLiteral("windows/") + which),
             qPrintable(settings.saved().keys().join(QLatin1Char(' '))));

    WindowBench bench;
    bench.w->show();
    LineTap tap;
    WatchTools tools(*bench.w, tap, bench.notifier, {});
    QWidget* tool = toolWindow(tools, which);
    QVERIFY(QTest::qWaitForWindowExposed(tool));
    QTRY_COMPARE_WITH_TIMEOUT(tool->geometry(), chosen, 10000);
}

void ToolWindowsTest::aSavedPlaceOverTheMainWindowGivesWay()
{
    // The monitor was left where the main window now stands (it opens centred each run): it
    // keeps its size and goes beside the window instead of hiding it.
    TempSettings settings;
    QVERIFY(settings.ok());
    const QSize size(640, 420);
    {
        WindowBench bench;
        // Clear of the monitor, which is put at x 100 and is 640 wide, so that the first run saves
        // its place undisturbed.
        bench.w->move(900, 500);
        bench.w->show();
        QVERIFY(QTest::qWaitForWindowExposed(bench.w.get()));
        LineTap tap;
        WatchTools tools(*bench.w, tap, bench.notifier, {});
        QWidget* tool = toolWindow(tools, QStringLiteral("monitor"));
        QVERIFY(QTest::qWaitForWindowExposed(tool));
        tool->setGeometry(QRect(QPoint(100, 120), size.expandedTo(tool->minimumSizeHint())));
        QTRY_COMPARE_WITH_TIMEOUT(tool->geometry().topLeft(), QPoint(100, 120), 10000);
    }
    WindowBench bench;
    // Now inside the saved area, which reaches from (100, 120) to about (740, 540), so the monitor
    // can't return to its place without covering the window.
    bench.w->move(120, 140);
    bench.w->show();
    QVERIFY(QTest::qWaitForWindowExposed(bench.w.get()));
    LineTap tap;
    WatchTools tools(*bench.w, tap, bench.notifier, {});
    QWidget* tool = toolWindow(tools, QStringLiteral("monitor"));
    QVERIFY(QTest::qWaitForWindowExposed(tool));
    QTRY_VERIFY_WITH_TIMEOUT(!tool->frameGeometry().intersects(bench.w->frameGeometry()), 10000);
    QCOMPARE(tool->size(), size.expandedTo(tool->minimumSizeHint()));
}

void ToolWindowsTest::placeMainWindow_data()
{
    QTest::addColumn<QList<QRect>>("others");
    QTest::addColumn<QPoint>("expected");
    // A 600 × 500 window on a 1920 × 1080 screen: centred at (660, 290).
    const QSize w(600, 500);
    QTest::newRow("the only run: centred") << QList<QRect>() << QPoint(660, 290);
    QTest::newRow("another run elsewhere: centred")
        << QList<QRect>{QRect(QPoint(0, 0), w)} << QPoint(660, 290);
    // Right of the other: 660 + 600 + 8 = 1268, and 1268 + 600 = 1868 still fits in 1920.
    QTest::newRow("another run at the centre: to its right")
        << QList<QRect>{QRect(QPoint(660, 290), w)} << QPoint(1268, 290);
    QTest::newRow("no room on its right: to its left")
        << QList<QRect>{QRect(QPoint(1000, 290), w)} << QPoint(392, 290);
    // The centre overlaps both. Right of the second would end at 1516 + 600 = 2116, left of the
    // first would start below 0, and the places between are taken. Below the first is 40 + 500 + 8
    // = 548, which ends at 1048.
    QTest::newRow("two runs side by side: below one")
        << QList<QRect>{QRect(QPoint(300, 40), w), QRect(QPoint(908, 40), w)}
        << QPoint(300, 548);
    // The two rectangles leave only a strip 290 high at the top, too low for 500. The window then
    // goes 32 right and 32 down from the centre: 660 + 32 = 692 and 290 + 32 = 322.
    QTest::newRow("every place taken: cascaded, never exactly over another")
        << QList<QRect>{QRect(QPoint(660, 290), QSize(1260, 790)), QRect(QPoint(0, 0), QSize(660, 1080))}
        << QPoint(692, 322);
    QTest::newRow("a cascaded one there too: the next step")
        << QList<QRect>{QRect(QPoint(660, 290), QSize(1260, 790)),
                        QRect(QPoint(0, 0), QSize(660, 1080)),
                        QRect(QPoint(692, 322), w)}
        << QPoint(724, 354);
}

void ToolWindowsTest::placeMainWindow()
{
    QFETCH(QList<QRect>, others);
    QFETCH(QPoint, expected);
    QCOMPARE(::placeMainWindow(QSize(600, 500), kScreen, others), expected);
}

void ToolWindowsTest::secondRunOpensBesideTheFirst()
{
    // Two runs in one process stand in for two programs: each holds a slot of its own in a
    // folder of the test's, and the second sees where the first one's window stands.
    TempSettings settings;
    QVERIFY(settings.ok());
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    // The XDG convention asks for a runtime folder that only its owner can reach.
    QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner);
    const QByteArray before = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    // A failing QCOMPARE returns from the slot at once, so a guard puts the variable back on that
    // way out too. The windows and slots are declared later and so are gone before the variable
    // changes back.
    const auto restore = qScopeGuard([before] { qputenv("XDG_RUNTIME_DIR", before); });

    WindowBench first;
    // Held by pointer so that the slot can end in the middle of the test while its window lives
    // on.
    auto firstSlot = std::make_unique<WindowSlot>(*first.w);
    QCOMPARE(firstSlot->number(), 0);
    first.w->move(700, 300);
    first.w->show();
    QVERIFY(QTest::qWaitForWindowExposed(first.w.get()));
    // The second run learns the first one's place from the settings, so the entry must be there
    // before others() is called.
    QTRY_VERIFY(settings.saved().contains(QStringLiteral("windows/main0")));

    WindowBench second;
    WindowSlot secondSlot(*second.w);
    QCOMPARE(secondSlot.number(), 1);
    QCOMPARE(secondSlot.others(), QList<QRect>{first.w->frameGeometry()});
    second.w->move(700, 300); // where the first one stands
    // Called before show(), so the window appears in its final place. Without a new place it would
    // lie exactly over the first.
    secondSlot.place();
    second.w->show();
    QVERIFY(QTest::qWaitForWindowExposed(second.w.get()));
    QVERIFY(!second.w->frameGeometry().intersects(first.w->frameGeometry()));

    // A run that ends gives its slot back, and its place is forgotten.
    firstSlot.reset();
    QVERIFY(!settings.saved().contains(QStringLiteral("windows/main0")));
    WindowBench third;
    WindowSlot thirdSlot(*third.w);
    // The freed number is given out again although slot 1 is still held.
    QCOMPARE(thirdSlot.number(), 0);
}

void ToolWindowsTest::choicesAreKeptBetweenRuns()
{
    // 记录方式 as the operator chose it in the menu is what the next run starts with.
    TempSettings settings;
    QVERIFY(settings.ok());
    // Returns false when no entry has that text, so a renamed menu entry fails the QVERIFY around
    // the call instead of leaving an option silently unset.
    const auto choose = [](QMenu* menu, const QString& text) {
        emit menu->aboutToShow(); // the menu shows what the recorder holds
        for (QAction* a : menu->actions()) {
            if (a->text() == text) {
                a->trigger();
                return true;
            }
        }
        return false;
    };
    {
        WindowBench bench;
        LineTap tap;
        WatchTools tools(*bench.w, tap, bench.notifier, {});
        // With empty settings the recorder starts from its defaults. This shows that the values
        // compared in the second run come from the choices made here.
        QCOMPARE(tools.recorder().options(), CsvRecorder::Options{});
        QVERIFY(choose(tools.recordOptions(), QStringLiteral("每 10 秒一行")));
        QVERIFY(choose(tools.recordOptions(), QStringLiteral("取平均值")));
        QVERIFY(choose(tools.recordOptions(), QStringLiteral("每天一个文件")));
        QVERIFY(choose(tools.recordOptions(), QStringLiteral("时间用空格分隔（适合 Excel）")));

        tools.showTrend();
        TrendWindow* trend = tools.trendWindow();
        trend->setFieldShown(5, true); // 控制回差
        trend->spanBox()->setCurrentIndex(2); // 1 小时
        trend->rangeBox()->setCurrentIndex(1);
        trend->rangeLow()->setValue(30);
        trend->rangeHigh()->setValue(70);
        // A zoom is a look at the moment, not a choice: the span chosen is what is kept.
        trend->zoomAt(QPointF(trend->chartView()->width() / 2.0, 10), 0.5);
        QCOMPARE(trend->spanBox()->currentText(), QStringLiteral("30 分钟"));

        tools.showMonitor();
        TrafficWindow* monitor = tools.monitorWindow();
        monitor->showBox()->setCurrentIndex(1);
        monitor->stationBox()->setValue(3);
        monitor->directionBox()->setCurrentIndex(2);
        monitor->searchField()->setText(QStringLiteral("01 03"));
    }
    WindowBench bench;
    LineTap tap;
    WatchTools tools(*bench.w, tap, bench.notifier, {});
    const CsvRecorder::Options kept = tools.recorder().options();
    QCOMPARE(kept.intervalMs, 10000);
    QCOMPARE(kept.reduce, record::Reduce::Mean);
    QVERIFY(kept.daily);
    QVERIFY(kept.spacedTime);

    tools.showTrend();
    const TrendWindow* trend = tools.trendWindow();
    // Field 0 was not touched in the first run: it is shown by default, and field 5 was added to
    // it.
    QCOMPARE(trend->shownFields(), (std::vector<int>{0, 5}));
    QCOMPARE(trend->spanBox()->currentText(), QStringLiteral("1 小时"));
    // An hour in milliseconds. Had the zoom been kept, this would be 1'800'000.
    QCOMPARE(trend->shownWindow().span(), 3'600'000);
    QCOMPARE(trend->rangeBox()->currentIndex(), 1);
    QCOMPARE(trend->rangeLow()->value(), 30.0);
    QCOMPARE(trend->rangeHigh()->value(), 70.0);
    // The restored choice must take effect, not just show in the box: the limits can be edited and
    // the axis already starts at 30.
    QVERIFY(trend->rangeLow()->isEnabled());
    QCOMPARE(trend->valueAxis()->min(), 30.0);

    tools.showMonitor();
    const TrafficWindow* monitor = tools.monitorWindow();
    QCOMPARE(monitor->showBox()->currentIndex(), 1);
    QCOMPARE(monitor->stationBox()->value(), 3);
    QCOMPARE(monitor->directionBox()->currentIndex(), 2);
    QCOMPARE(monitor->searchField()->text(), QStringLiteral("01 03"));
    // Restoring the controls must also set the filter that they stand for, otherwise the window
    // would show one choice and apply another.
    QCOMPARE(monitor->filter().station, std::optional<std::uint8_t>(3));
    QCOMPARE(monitor->filter().direction, std::optional(monitor::Direction::Received));
}

// The suffix comes from the first pattern of the filter, and "*" gives none. A last folder that is
// set passes through as given, while an empty one becomes the home folder.
void ToolWindowsTest::suggestion_data()
{
    QTest::addColumn<QString>("lastFolder");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("suffix");
    QTest::newRow("recording") << "/data/runs" << QString::fromUtf8("CSV 文件 (*.csv);;所有文件 (*)")
                               << "/data/runs" << "qx39m06-20240305-070908.csv" << "csv";
    QTest::newRow("traffic log") << "/data/logs"
                                 << QString::fromUtf8("文本文件 (*.txt);;所有文件 (*)")
                                 << "/data/logs" << "qx39m06-20240305-070908.txt" << "txt";
    QTest::newRow("first save: the home folder")
        << "" << QString::fromUtf8("CSV 文件 (*.csv)") << QDir::homePath()
        << "qx39m06-20240305-070908.csv" << "csv";
    QTest::newRow("a filter without a suffix") << "/data" << QString::fromUtf8("所有文件 (*)")
                                               << "/data" << "qx39m06-20240305-070908" << "";
}

void ToolWindowsTest::suggestion()
{
    QFETCH(QString, lastFolder);
    QFETCH(QString, filter);
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QFETCH(QString, suffix);
    // Month, day, hour, minute and second all have one digit, so a missing leading zero would
    // show: the name needs 20240305-070908.
    const QDateTime now(QDate(2024, 3, 5), QTime(7, 9, 8));
    const SaveFileSuggestion s = suggestSaveFile(lastFolder, filter, now);
    QCOMPARE(s.folder, folder);
    QCOMPARE(s.name, name);
    QCOMPARE(s.suffix, suffix);
}

// Only a dot inside the last part of the path counts as the start of a suffix. A dot in a folder
// name or at the front of a hidden file doesn't, and a trailing dot is used instead of doubled. A
// cancelled dialog gives an empty path, which must stay empty rather than become ".csv".
void ToolWindowsTest::suffixIsAddedWhenNoneTyped_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("expected");
    QTest::newRow("none typed") << "/d/run" << "csv" << "/d/run.csv";
    QTest::newRow("typed") << "/d/run.csv" << "csv" << "/d/run.csv";
    QTest::newRow("another typed") << "/d/run.dat" << "csv" << "/d/run.dat";
    QTest::newRow("ends with a dot") << "/d/run." << "txt" << "/d/run.txt";
    QTest::newRow("dot in the folder only") << "/d/v1.2/run" << "txt" << "/d/v1.2/run.txt";
    QTest::newRow("hidden file") << "/d/.run" << "csv" << "/d/.run.csv";
    QTest::newRow("filter without a suffix") << "/d/run" << "" << "/d/run";
    QTest::newRow("cancelled") << "" << "csv" << "";
}

void ToolWindowsTest::suffixIsAddedWhenNoneTyped()
{
    QFETCH(QString, chosen);
    QFETCH(QString, suffix);
    QFETCH(QString, expected);
    QCOMPARE(withSuffix(chosen, suffix), expected);
}

void ToolWindowsTest::pickerRemembersTheFolderAndAddsTheSuffix()
{
    TempSettings settings;
    QVERIFY(settings.ok());
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QDateTime now(QDate(2025, 12, 31), QTime(23, 59, 1));
    QList<SaveFileSuggestion> asked;
    QString answer = folder.filePath(QStringLiteral("first"));
    // The lambdas capture by reference: changing answer later changes what the next dialog
    // returns, and asked collects the suggestion made for each call.
    const SaveFilePicker pick = suggestingPicker(
        [&](QWidget*, const QString&, const QString&, const SaveFileSuggestion& s) {
            asked << s;
            return answer;
        },
        [&] { return now; });
    const QString filter = QString::fromUtf8("CSV 文件 (*.csv);;所有文件 (*)");

    QCOMPARE(pick(nullptr, QStringLiteral("caption"), filter), folder.filePath("first.csv"));
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked[0].folder, QDir::homePath());
    QCOMPARE(asked[0].name, QStringLiteral("qx39m06-20251231-235901.csv"));

    // The next dialog opens in that folder; a cancel forgets nothing.
    answer.clear();
    QCOMPARE(pick(nullptr, QStringLiteral("caption"), filter), QString());
    QCOMPARE(asked.size(), 2);
    QCOMPARE(asked[1].folder, folder.path());
    // A second cancel is needed: asked[1] was made before the first one, so only asked[2] can show
    // that a cancel leaves the folder alone.
    QCOMPARE(pick(nullptr, QStringLiteral("caption"), filter), QString());
    QCOMPARE(asked[2].folder, folder.path());

    // A folder that has gone since: the home folder again.
    answer = QStringLiteral("/nonexistent-qx39m06-folder/x");
    QCOMPARE(pick(nullptr, QStringLiteral("caption"), filter),
             QStringLiteral("/nonexistent-qx39m06-folder/x.csv"));
    // The suggestion is made before the answer comes back, so the call above still suggested the
    // old folder. This one, the fifth, is the first to find the remembered folder missing, hence
    // asked[4].
    QCOMPARE(pick(nullptr, QStringLiteral("caption"), filter),
             QStringLiteral("/nonexistent-qx39m06-folder/x.csv"));
    QCOMPARE(asked[4].folder, QDir::homePath());
}

// The offscreen screen is given a known size (larger than the default one, so that there is
// room beside the window) and frames around windows, as a window manager would draw them.
int main(int argc, char* argv[])
{
    // Outlives the application, since it is declared before it, and takes the configuration file
    // along when it is removed.
    QTemporaryDir config;
    if (!config.isValid())
        return 1;
    const QString path = config.filePath(QStringLiteral("offscreen.json"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    // The frame margins make frameGeometry() differ from geometry(), which the placement tests
    // need. A fixed scale of 1 keeps their pixel numbers valid on any machine.
    file.write(QStringLiteral(R"({"windowFrameMargins": true, "screens": [{"name": "screen",
        "x": %1, "y": %2, "width": %3, "height": %4, "logicalDpi": 96, "logicalBaseDpi": 96,
        "dpr": 1}]})")
                   .arg(kOffscreen.x())
                   .arg(kOffscreen.y())
                   .arg(kOffscreen.width())
                   .arg(kOffscreen.height())
                   .toUtf8());
    // Closed so that the buffered text is on disk before the platform plugin reads it.
    file.close();
    // Must come before QApplication, which picks and loads the platform plugin in its constructor.
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + path).toLocal8Bit());
    QApplication app(argc, argv);
    ToolWindowsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_tool_windows.moc"
