// Exploring what the watching tools hold: the trend's zoom, pan, cursor read-out, gaps, round
// time marks, fitted range, further fields and exports; the monitor's filter, search, Δt, the
// whole row, and the verdicts that come later (a request's time up, a reply's pieces).

#include "csv_text.h"
#include "fake_serial_port.h"
#include "modbus/request_frame.h"
#include "monitor/traffic_log.h"
#include "monitor/traffic_monitor.h"
#include "monitor/traffic_window.h"
#include "serial/line_tap.h"
#include "trend/trend_model.h"
#include "trend/trend_window.h"

#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMenu>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScatterSeries>
#include <QScrollBar>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>
#include <QValueAxis>
#include <QWheelEvent>
#include <QtTest>
#include <cmath>

namespace {

QByteArray hexBytes(const char* hex)
{
    return QByteArray::fromHex(QByteArray(hex).replace(' ', ""));
}

QByteArray withCrc(const QByteArray& frame)
{
    const std::uint16_t crc =
        modbus::crc16({reinterpret_cast<const std::uint8_t*>(frame.constData()), std::size_t(frame.size())});
    return frame + char(crc & 0xFF) + char(crc >> 8);
}

monitor::Bytes toBytes(const QByteArray& b)
{
    return {b.begin(), b.end()};
}

// A reply of registers 0 and 1: the humidity and the raw voltage, as the line brought it.
monitor::RegisterReply reading(qint64 timeMs, double humidity, int raw = 3000)
{
    QByteArray frame = hexBytes("01 03 04");
    const auto h = static_cast<std::uint16_t>(std::lround(humidity * 100));
    frame += char(h >> 8);
    frame += char(h & 0xFF);
    frame += char(raw >> 8);
    frame += char(raw & 0xFF);
    return {timeMs, 1, 0, toBytes(withCrc(frame))};
}

// The point of the chart view where `time` and `value` are drawn.
QPoint viewPoint(TrendWindow& w, qint64 time, double value = 50)
{
    QChart* chart = w.chartView()->chart();
    const QPointF inChart = chart->mapToPosition(QPointF(qreal(time), value), w.humidityLine());
    return w.chartView()->mapFromScene(chart->mapToScene(inChart));
}

qint64 timeAtView(TrendWindow& w, QPoint p)
{
    QChart* chart = w.chartView()->chart();
    const QPointF inChart = chart->mapFromScene(w.chartView()->mapToScene(p));
    return qint64(std::llround(chart->mapToValue(inChart, w.humidityLine()).x()));
}

void send(QWidget* to, QEvent::Type type, QPoint at, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, QPointF(at), to->mapToGlobal(QPointF(at)), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(to, &e);
}

} // namespace

class WatchExploreTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void wheelZoomsAroundTheMouse();
    void dragPansAndDoubleClickFollows();
    void cursorReadsOut();
    void pauseLeavesAGap();
    void gapsHaveTheirMarks();
    void marksOnRoundTimes_data();
    void marksOnRoundTimes();
    void rangeFitsTheCurveOrIsFixed();
    void furtherFieldsOnTheirOwnAxis();
    void exports();
    void exportFillsAHeldValue();
    void exportFails();

    void monitorFilterAndSearch();
    void monitorShowsWholeRows();
    void monitorMarksUnansweredWhenTimeIsUp();
    void pieceTakesTheWholeRepliesVerdict();
    void monitorFollowsTheNewestRowUnlessScrolledAway();
    void logRotatesKeepingFiveFiles();

private:
    // Thirty minutes of readings a second apart, ending now.
    void fill(TrendModel& model, int seconds = 30 * 60);
    void showWindow(TrendWindow& w);
    std::unique_ptr<QTemporaryDir> m_dir;
    qint64 m_start = 0;
    qint64 m_last = 0;
};

void WatchExploreTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void WatchExploreTest::fill(TrendModel& model, int seconds)
{
    m_last = QDateTime::currentMSecsSinceEpoch() / 1000 * 1000;
    m_start = m_last - qint64(seconds) * 1000;
    for (int s = 0; s <= seconds; ++s)
        model.addReply(reading(m_start + s * 1000, 50 + 0.5 * std::sin(s / 20.0), 3000 + s % 10));
}

void WatchExploreTest::showWindow(TrendWindow& w)
{
    w.resize(760, 460);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.refresh(); // the plot area has its size now
}

void WatchExploreTest::wheelZoomsAroundTheMouse()
{
    TrendModel model;
    fill(model);
    TrendWindow w(model);
    showWindow(w);
    QCOMPARE(w.shownWindow(), (trend::TimeWindow{m_last - 600'000, m_last}));
    // Over a reading a third of the way in, one step in.
    const qint64 anchor = m_last - 400'000;
    const QPoint at = viewPoint(w, anchor);
    const qint64 under = timeAtView(w, at);
    QVERIFY(std::abs(under - anchor) < 2000);
    QWheelEvent wheel(QPointF(at), QPointF(w.chartView()->viewport()->mapToGlobal(at)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w.chartView()->viewport(), &wheel);
    QCOMPARE(w.shownWindow().span(), qint64(std::llround(600'000 / TrendWindow::kWheelZoom)));
    QVERIFY(!w.following());
    // 时间范围 names the span shown, never the one chosen before the zoom.
    QCOMPARE(w.spanBox()->currentText(), QStringLiteral("8 分钟"));
    // The time under the mouse stays under it.
    QVERIFY2(std::abs(timeAtView(w, at) - under) < 1000,
             qPrintable(QStringLiteral("%1 %2").arg(timeAtView(w, at)).arg(under)));
    // Zooming out as far as it goes, then in as far as it goes.
    for (int i = 0; i < 3; ++i) {
        QWheelEvent out(QPointF(at), QPointF(w.chartView()->viewport()->mapToGlobal(at)), QPoint(), QPoint(0, -240),
                        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(w.chartView()->viewport(), &out);
    }
    QCOMPARE(w.shownWindow().span(), qint64(std::llround(600'000 / 1.25 * std::pow(1.25, 6))));
    QCOMPARE(w.spanBox()->currentText(), QStringLiteral("30 分 31 秒"));
    w.zoomAt(at, 1e-9);
    QCOMPARE(w.shownWindow().span(), trend::kMinSpanMs);
    QCOMPARE(w.spanBox()->currentText(), QStringLiteral("5 秒"));
    w.zoomAt(at, 15.5);
    QCOMPARE(w.spanBox()->currentText(), QStringLiteral("1 分 18 秒"));
    // A choice takes the zoom's entry away; the list is the four choices again.
    w.spanBox()->setCurrentIndex(0);
    QCOMPARE(w.spanBox()->count(), 4);
    QCOMPARE(w.spanBox()->currentText(), QStringLiteral("1 分钟"));
    QCOMPARE(w.shownWindow().span(), 60'000);
    QVERIFY(w.following());
}

void WatchExploreTest::dragPansAndDoubleClickFollows()
{
    TrendModel model;
    fill(model);
    TrendWindow w(model);
    showWindow(w);
    QWidget* viewport = w.chartView()->viewport();
    const trend::TimeWindow before = w.shownWindow();
    const QPoint from = viewPoint(w, m_last - 300'000);
    const QPoint to = from + QPoint(100, 0);
    const qint64 moved = timeAtView(w, to) - timeAtView(w, from); // what 100 pixels are in time
    send(viewport, QEvent::MouseButtonPress, from, Qt::LeftButton);
    send(viewport, QEvent::MouseMove, to, Qt::LeftButton);
    send(viewport, QEvent::MouseButtonRelease, to, Qt::NoButton);
    // Dragged right: earlier times come into view, by as much time as the pixels hold.
    QVERIFY(!w.following());
    QCOMPARE(w.shownWindow().span(), before.span());
    QVERIFY2(std::abs((before.from - w.shownWindow().from) - moved) < 2000,
             qPrintable(QStringLiteral("%1 %2").arg(before.from - w.shownWindow().from).arg(moved)));
    // Dragged left past the newest reading: it stops there, but does not follow.
    send(viewport, QEvent::MouseButtonPress, to, Qt::LeftButton);
    send(viewport, QEvent::MouseMove, to - QPoint(600, 0), Qt::LeftButton);
    send(viewport, QEvent::MouseButtonRelease, to - QPoint(600, 0), Qt::NoButton);
    QCOMPARE(w.shownWindow(), before);
    QVERIFY(!w.following());
    // New readings do not move a window the operator placed.
    w.zoomAt(from, 0.5);
    const trend::TimeWindow placed = w.shownWindow();
    model.addReply(reading(m_last + 1000, 51));
    w.refresh();
    QCOMPARE(w.shownWindow(), placed);
    // A double click follows the newest again, at the zoomed span.
    send(viewport, QEvent::MouseButtonDblClick, from, Qt::LeftButton);
    QVERIFY(w.following());
    QCOMPARE(w.shownWindow(), (trend::TimeWindow{m_last + 1000 - placed.span(), m_last + 1000}));
    // Choosing a span starts afresh.
    w.spanBox()->setCurrentIndex(0);
    QCOMPARE(w.shownWindow(), (trend::TimeWindow{m_last + 1000 - 60'000, m_last + 1000}));
}

void WatchExploreTest::cursorReadsOut()
{
    TrendModel model;
    fill(model);
    TrendWindow w(model);
    w.setFieldShown(1, true);
    showWindow(w);
    const qint64 t = m_last - 123'000;
    // A little off the reading: the nearest reading is read.
    send(w.chartView()->viewport(), QEvent::MouseMove, viewPoint(w, t + 200), Qt::NoButton);
    QVERIFY(w.cursorLine()->isVisible());
    QCOMPARE(w.cursorLine()->at(0).x(), qreal(t));
    const int s = int((t - m_start) / 1000);
    const QString expected =
        QDateTime::fromMSecsSinceEpoch(t).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) +
        QStringLiteral("  测量值 %1 %RH  原始电压值 %2")
            .arg(QString::number(std::lround((50 + 0.5 * std::sin(s / 20.0)) * 100) / 100.0, 'f', 2))
            .arg(3000 + s % 10);
    QCOMPARE(w.readoutLabel()->text(), expected);
    // Off the plot, nothing is read.
    send(w.chartView()->viewport(), QEvent::MouseMove, QPoint(1, 1), Qt::NoButton);
    QVERIFY(!w.cursorLine()->isVisible());
    QVERIFY(w.readoutLabel()->text().isEmpty());
}

void WatchExploreTest::gapsHaveTheirMarks()
{
    // Readings a second apart, but for two minutes of no reply, with a refusal in the middle of
    // them; then one bad CRC.
    TrendModel model;
    const qint64 start = QDateTime::currentMSecsSinceEpoch() / 1000 * 1000 - 300'000;
    for (int i = 0; i < 300; ++i) {
        const qint64 t = start + i * 1000;
        if (i < 60 || i >= 180)
            model.addReply(reading(t, 50));
        else if (i == 120)
            model.addMark({t, monitor::Finding::Exception, "异常应答：功能码 03，异常码 04 从站设备故障"});
        else
            model.addMark({t, monitor::Finding::Unanswered, "无应答（站号 1，545 ms）"});
    }
    model.addMark({start + 250'500, monitor::Finding::Problem, "CRC 错误"});
    // Alike failures in a row are one stretch: before the refusal and after it.
    QCOMPARE(model.marks().size(), std::size_t(4));
    QCOMPARE(model.marks()[0].count, 60);
    QCOMPARE(model.marks()[0].lastMs, start + 119'000);
    QCOMPARE(model.marks()[2].count, 59);
    // A refusal now and then between good readings is a mark each time, never one stretch.
    TrendModel sparse;
    for (int i = 0; i < 6; ++i) {
        sparse.addReply(reading(start + i * 2000, 50));
        sparse.addMark({start + i * 2000 + 1000, monitor::Finding::Exception, "异常应答"});
    }
    QCOMPARE(sparse.marks().size(), std::size_t(6));

    TrendWindow w(model);
    showWindow(w);
    // The gap in the curve has its marks, at the foot of the chart, each kind in its colour.
    QCOMPARE(int(w.runs(0).size()), 2);
    QCOMPARE(w.markSeries(0)->count(), 4); // the two stretches' ends
    QCOMPARE(w.markSeries(0)->at(0).x(), qreal(start + 60'000));
    QCOMPARE(w.markSeries(0)->at(1).x(), qreal(start + 119'000));
    QVERIFY(w.markSeries(0)->at(0).y() < w.valueAxis()->min() + 0.1 * (w.valueAxis()->max() - w.valueAxis()->min()));
    QCOMPARE(w.markSeries(1)->count(), 1);
    QCOMPARE(w.markSeries(2)->count(), 1);
    QCOMPARE(w.markSeries(3)->count(), 0);
    QVERIFY(!w.markSeries(3)->isVisible());
    QCOMPARE(w.markSeries(0)->name(), QStringLiteral("无应答"));
    // The cursor names what happened there.
    send(w.chartView()->viewport(), QEvent::MouseMove, viewPoint(w, start + 120'000), Qt::NoButton);
    QVERIFY2(w.readoutLabel()->text().contains(QStringLiteral("异常应答：功能码 03，异常码 04 从站设备故障")),
             qPrintable(w.readoutLabel()->text()));
    send(w.chartView()->viewport(), QEvent::MouseMove, viewPoint(w, start + 90'000), Qt::NoButton);
    QVERIFY2(w.readoutLabel()->text().contains(
                 QStringLiteral("无应答（站号 1，545 ms）（60 次，至 %1）")
                     .arg(QDateTime::fromMSecsSinceEpoch(start + 119'000).toString(QStringLiteral("HH:mm:ss")))),
             qPrintable(w.readoutLabel()->text()));
}

void WatchExploreTest::pauseLeavesAGap()
{
    TrendModel model;
    const qint64 start = QDateTime::currentMSecsSinceEpoch() - 300'000;
    for (int i = 0; i < 60; ++i)
        model.addReply(reading(start + i * 1000, 50));
    // Polling stopped for two minutes, then went on.
    for (int i = 180; i < 240; ++i)
        model.addReply(reading(start + i * 1000, 52));
    TrendWindow w(model);
    showWindow(w);
    const std::vector<QLineSeries*> runs = w.runs(0);
    QCOMPARE(int(runs.size()), 2);
    QCOMPARE(runs[0]->points().last(), QPointF(qreal(start + 59'000), 50));
    QCOMPARE(runs[1]->points().first(), QPointF(qreal(start + 180'000), 52));
    // Only the first run has an entry in the legend, and the cursor none, even once shown.
    send(w.chartView()->viewport(), QEvent::MouseMove, viewPoint(w, start + 30'000), Qt::NoButton);
    QVERIFY(w.cursorLine()->isVisible());
    w.refresh();
    QStringList entries;
    for (QLegendMarker* marker : w.chartView()->chart()->legend()->markers())
        if (marker->isVisible())
            entries << marker->label();
    QCOMPARE(entries, (QStringList{"测量值"})); // no reply carried the alarms
}

void WatchExploreTest::marksOnRoundTimes_data()
{
    QTest::addColumn<int>("span"); // index in the span list
    QTest::addColumn<qint64>("step");
    QTest::newRow("1 分钟") << 0 << 10'000LL;
    QTest::newRow("10 分钟") << 1 << 120'000LL;
    QTest::newRow("1 小时") << 2 << 600'000LL;
}

void WatchExploreTest::marksOnRoundTimes()
{
    QFETCH(int, span);
    QFETCH(qint64, step);
    TrendModel model;
    fill(model, 2 * 3600);
    // Readings end at an odd time, so that the window does too.
    model.addReply(reading(m_last + 1'234, 50));
    TrendWindow w(model);
    showWindow(w);
    w.spanBox()->setCurrentIndex(span);
    QCategoryAxis* axis = w.timeAxis();
    const QStringList labels = axis->categoriesLabels();
    QVERIFY(labels.size() >= 3);
    const qint64 offset = qint64(QDateTime::currentDateTime().offsetFromUtc()) * 1000;
    for (const QString& label : labels) {
        const auto t = qint64(axis->endValue(label));
        QCOMPARE((t + offset) % step, 0LL);
        QVERIFY(t >= w.shownWindow().from && t <= w.shownWindow().to);
        QCOMPARE(label, QDateTime::fromMSecsSinceEpoch(t).toString(step < 60'000 ? QStringLiteral("HH:mm:ss")
                                                                                   : QStringLiteral("HH:mm")));
    }
}

void WatchExploreTest::rangeFitsTheCurveOrIsFixed()
{
    TrendModel model;
    const qint64 start = QDateTime::currentMSecsSinceEpoch() - 60'000;
    // A controller holding 50 %RH within its ±0.3 %RH hysteresis.
    for (int i = 0; i < 60; ++i)
        model.addReply(reading(start + i * 1000, 50 + (i % 2 ? 0.3 : -0.3)));
    TrendWindow w(model);
    showWindow(w);
    const double low = w.valueAxis()->min(), high = w.valueAxis()->max();
    QVERIFY(high - low >= TrendWindow::kMinValueSpan);
    QVERIFY(high - low <= 4);
    QVERIFY(low <= 49.7 && high >= 50.3);
    w.rangeBox()->setCurrentIndex(1);
    w.rangeLow()->setValue(30);
    w.rangeHigh()->setValue(70);
    QCOMPARE(w.valueAxis()->min(), 30.0);
    QCOMPARE(w.valueAxis()->max(), 70.0);
    w.rangeBox()->setCurrentIndex(0);
    QCOMPARE(w.valueAxis()->min(), low);
}

void WatchExploreTest::furtherFieldsOnTheirOwnAxis()
{
    TrendModel model;
    fill(model, 60);
    TrendWindow w(model);
    showWindow(w);
    QVERIFY(!w.otherAxis()->isVisible());
    QVERIFY(w.runs(1).empty());
    // Chosen from the list: the raw voltage, on the right axis.
    QMenu* list = w.fieldsButton()->menu();
    QCOMPARE(list->actions().size(), 15);
    QCOMPARE(list->actions()[1]->text(), QStringLiteral("原始电压值"));
    list->actions()[1]->trigger();
    QCOMPARE(w.shownFields(), (std::vector<int>{0, 1}));
    QCOMPARE(int(w.runs(1).size()), 1);
    QVERIFY(w.otherAxis()->isVisible());
    QVERIFY(w.runs(1).front()->attachedAxes().contains(w.otherAxis()));
    QVERIFY(w.otherAxis()->min() <= 3000 && w.otherAxis()->max() >= 3009);
    // The humidity's axis is not stretched by it.
    QVERIFY(w.valueAxis()->max() < 100);
    // The humidity can be put away too.
    list->actions()[0]->trigger();
    QVERIFY(w.runs(0).empty());
}

void WatchExploreTest::exports()
{
    TrendModel model;
    fill(model, 120);
    RecordingNotifier notifier;
    QString answer;
    QStringList asked;
    TrendWindow w(model, &notifier, [&](QWidget*, const QString& caption, const QString&) {
        asked << caption;
        return answer;
    });
    showWindow(w);
    w.spanBox()->setCurrentIndex(0); // the last minute: 61 readings
    std::unique_ptr<QMenu> menu(w.contextMenu());
    QStringList entries;
    for (QAction* a : menu->actions())
        if (!a->isSeparator())
            entries << a->text();
    QCOMPARE(entries, (QStringList{"回到最新", "导出图片…", "导出数据…"}));

    answer = m_dir->filePath("trend.png");
    menu->actions()[2]->trigger();
    QImage image(answer);
    QVERIFY(!image.isNull());
    QCOMPARE(image.size(), w.chartView()->size() * w.chartView()->devicePixelRatio());

    answer = m_dir->filePath("trend.csv");
    menu->actions()[3]->trigger();
    QCOMPARE(asked, (QStringList{"导出图片…", "导出数据…"}));
    const CsvText csv = readCsv(answer);
    QVERIFY(csv.opened);
    QVERIFY(csv.byteOrderMark);
    const QStringList& lines = csv.lines;
    QVERIFY(lines[0].startsWith(QStringLiteral("时间 (UTC")));
    QVERIFY(lines[0].endsWith(QStringLiteral("),测量值 (%RH)")));
    QCOMPARE(lines.size(), 1 + 61);
    QCOMPARE(lines[1].section(',', 0, 0),
             QDateTime::fromMSecsSinceEpoch(m_last - 60'000).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")));
    QCOMPARE(lines.last().section(',', 1), QString::number(model.series().last().value, 'f', 2));

    // The picture says what it shows; the window itself stays without that title.
    QCOMPARE(w.imageCaption(),
             QStringLiteral("湿度曲线 站号 1 %1 至 %2")
                 .arg(QDateTime::fromMSecsSinceEpoch(m_last - 60'000)
                          .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                      QDateTime::fromMSecsSinceEpoch(m_last).toString(
                          QDateTime::fromMSecsSinceEpoch(m_last - 60'000).date() ==
                                  QDateTime::fromMSecsSinceEpoch(m_last).date()
                              ? QStringLiteral("HH:mm:ss")
                              : QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
    // The titles turned on their side beside the axes are in an outline face (from the fonts the
    // package depends on), not the window's Ming face, whose bitmaps come out squashed turned.
    QCOMPARE(QFontInfo(w.valueAxis()->titleFont()).family(), QStringLiteral("DejaVu Sans"));
    QCOMPARE(QFontInfo(w.otherAxis()->titleFont()).family(), QStringLiteral("DejaVu Sans"));
    const QImage plain = w.chartView()->grab().toImage();
    const int titleRows = image.height() / 12;
    QVERIFY(image.copy(0, 0, image.width(), titleRows) != plain.copy(0, 0, plain.width(), titleRows));
    QVERIFY(w.chartView()->chart()->title().isEmpty());

    // Data into a name that says picture is data under a name that says so.
    answer = m_dir->filePath("trend.png");
    QFile::remove(answer);
    menu->actions()[3]->trigger();
    QVERIFY(!QFileInfo::exists(answer));
    QVERIFY(readCsv(answer + ".csv").opened);
    answer = m_dir->filePath("picture.csv");
    menu->actions()[2]->trigger();
    QVERIFY(!QImage(m_dir->filePath("picture.csv.png")).isNull());

    QVERIFY(notifier.boxes.isEmpty());
}

void WatchExploreTest::exportFillsAHeldValue()
{
    // The raw voltage holds 3000 all along: its series keeps the ends of that stretch only, and
    // the export still gives it in every row.
    TrendModel model;
    m_last = QDateTime::currentMSecsSinceEpoch() / 1000 * 1000;
    for (int s = 0; s <= 60; ++s)
        model.addReply(reading(m_last - 60'000 + s * 1000, 50 + 0.5 * std::sin(s / 5.0)));
    QVERIFY(model.series(1).recent().size() <= 2);
    const QString path = m_dir->filePath("trend.csv");
    TrendWindow w(model, nullptr, [&](QWidget*, const QString&, const QString&) { return path; });
    showWindow(w);
    w.spanBox()->setCurrentIndex(0); // the last minute
    w.fieldsButton()->menu()->actions()[1]->trigger();
    QCOMPARE(w.shownFields(), (std::vector<int>{0, 1}));
    QVERIFY(w.exportData(path));
    const CsvText csv = readCsv(path);
    QVERIFY(csv.opened);
    const QStringList& lines = csv.lines;
    QCOMPARE(lines.size(), 1 + 61);
    for (const QString& line : lines.mid(1))
        QVERIFY2(line.section(QLatin1Char(','), 2) == QStringLiteral("3000"), qPrintable(line));
}

void WatchExploreTest::exportFails()
{
    TrendModel model;
    fill(model, 10);
    RecordingNotifier notifier;
    const QString path = m_dir->filePath("missing/trend.csv");
    TrendWindow w(model, &notifier, [&](QWidget*, const QString&, const QString&) { return path; });
    QVERIFY(!w.exportData(path));
    QCOMPARE(notifier.boxes.size(), 1);
    QVERIFY2(notifier.boxes[0].text.startsWith(QStringLiteral("无法保存文件“%1”：").arg(path)),
             qPrintable(notifier.boxes[0].text));
    QCOMPARE(notifier.boxes[0].title, QStringLiteral("出错提示"));
    QVERIFY(!QFileInfo::exists(path));
}

// --- The monitor -----------------------------------------------------------------------------

namespace {

const QByteArray kRead15 = hexBytes("01 03 00 00 00 0F 05 CE");
const QByteArray kReply15 = hexBytes("01 03 1E 16 2E 0B B8 00 01 1F 40 07 D0 00 96 FF 06 00 01 25 80 "
                                     "00 01 0F A0 0F FF 27 10 00 00 00 02 22 B1");

monitor::Row row(monitor::Direction d, qint64 t, const char* hex, monitor::Finding f, std::uint64_t request)
{
    return {d, t, toBytes(hexBytes(hex)), "v", f, request};
}

QStringList shownTimes(const TrafficWindow& w)
{
    QStringList out;
    const QAbstractItemModel* m = w.table()->model();
    for (int i = 0; i < m->rowCount(); ++i)
        out << m->index(i, TrafficModel::DeltaColumn).data().toString();
    return out;
}

QStringList logLines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

void WatchExploreTest::monitorFilterAndSearch()
{
    LineTap tap;
    RecordingNotifier notifier;
    TrafficMonitor monitor(tap, notifier);
    using monitor::Direction;
    using monitor::Finding;
    monitor.model().append({
        row(Direction::Sent, 1000, "01 03 00 00 00 01 84 0A", Finding::Request, 1),
        row(Direction::Received, 1012, "01 03 02 00 01 79 84", Finding::Good, 1),
        row(Direction::Sent, 1100, "01 03 00 00 00 01 84 0A", Finding::Request, 2),
        row(Direction::Received, 1135, "01 83 02 C0 F1", Finding::Exception, 2),
        row(Direction::Sent, 1200, "02 03 00 00 00 01 84 39", Finding::Unanswered, 3),
        row(Direction::Sent, 1900, "02 03 00 00 00 01 84 39", Finding::Request, 4),
        row(Direction::Received, 1931, "02 03 02 00 01 3D 85", Finding::Problem, 4),
    });
    TrafficWindow w(monitor, notifier, {});
    QAbstractItemModel* shown = w.table()->model();
    // Δt: since the row before, in the whole table.
    QCOMPARE(shownTimes(w), (QStringList{"", "12", "88", "35", "65", "700", "31"}));
    QCOMPARE(shown->headerData(TrafficModel::DeltaColumn, Qt::Horizontal).toString(), QStringLiteral("Δt (ms)"));

    const QStringList shows = {"全部", "仅错误", "仅异常", "仅无应答"};
    for (int i = 0; i < shows.size(); ++i)
        QCOMPARE(w.showBox()->itemText(i), shows[i]);
    w.showBox()->setCurrentIndex(1); // 仅错误
    QCOMPARE(shownTimes(w), (QStringList{"31"}));
    QCOMPARE(w.statusLabel()->text(), QStringLiteral("显示 1 / 7 行（最多 10000 行）"));
    w.showBox()->setCurrentIndex(2); // 仅异常
    QCOMPARE(shownTimes(w), (QStringList{"35"}));
    w.showBox()->setCurrentIndex(3); // 仅无应答
    QCOMPARE(shownTimes(w), (QStringList{"65"}));
    w.showBox()->setCurrentIndex(0);
    w.stationBox()->setValue(2);
    QCOMPARE(shownTimes(w), (QStringList{"65", "700", "31"}));
    w.directionBox()->setCurrentIndex(2); // 接收
    QCOMPARE(shownTimes(w), (QStringList{"31"}));
    w.stationBox()->setValue(-1);
    QCOMPARE(w.stationBox()->text(), QStringLiteral("全部站号"));
    QCOMPARE(shownTimes(w), (QStringList{"12", "35", "31"}));
    w.directionBox()->setCurrentIndex(0);

    // The search: a run of bytes, typed as the table shows them or run together.
    w.searchField()->setText(QStringLiteral("83 02"));
    QCOMPARE(shownTimes(w), (QStringList{"35"}));
    w.searchField()->setText(QStringLiteral("8439"));
    QCOMPARE(shownTimes(w), (QStringList{"65", "700"}));
    // Half typed: the last whole search holds, and the field says what it wants.
    w.searchField()->setText(QStringLiteral("843"));
    QCOMPARE(shownTimes(w), (QStringList{"65", "700"}));
    QCOMPARE(w.searchField()->toolTip(), QStringLiteral("请输入十六进制字节"));
    // Copying the rows shown copies those rows, not the ones at their places in the whole table.
    w.table()->selectAll();
    QCOMPARE(w.selectedText(),
             monitor.model().lineText(4) + '\n' + monitor.model().lineText(5) + '\n');
    w.searchField()->clear();
    QCOMPARE(shown->rowCount(), 7);
    QCOMPARE(w.statusLabel()->text(), QStringLiteral("7 行（最多 10000 行）"));
}

void WatchExploreTest::monitorShowsWholeRows()
{
    LineTap tap;
    RecordingNotifier notifier;
    TrafficMonitor monitor(tap, notifier);
    monitor.model().append({{monitor::Direction::Received, 1000, toBytes(kReply15), "CRC 正确", monitor::Finding::Good, 1}});
    TrafficWindow w(monitor, notifier, {});
    w.resize(1800, 500);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QModelIndex bytes = w.table()->model()->index(0, TrafficModel::BytesColumn);
    // Bytes in a fixed-width font, in a column that takes the spare width: a 35-byte reply whole.
    const QFont font = bytes.data(Qt::FontRole).value<QFont>();
    // Every character of a row of bytes has the same advance, whatever family the desktop
    // names as its fixed-width one (some report none, or a proportional one).
    const QFontMetricsF advances(font);
    for (QChar c : QStringLiteral("0123456789ABCDEF "))
        QCOMPARE(advances.horizontalAdvance(c), advances.horizontalAdvance(QLatin1Char('0')));
    QCOMPARE(w.table()->horizontalHeader()->sectionResizeMode(TrafficModel::BytesColumn), QHeaderView::Stretch);
    const int needed = QFontMetrics(font).horizontalAdvance(bytes.data().toString());
    QVERIFY2(w.table()->columnWidth(TrafficModel::BytesColumn) > needed,
             qPrintable(QStringLiteral("%1 %2").arg(w.table()->columnWidth(TrafficModel::BytesColumn)).arg(needed)));
    // The current row, whole, below the table, however narrow the column.
    w.table()->selectRow(0);
    QCOMPARE(w.detailField()->toPlainText(), monitor.model().lineText(0));
    QVERIFY(w.detailField()->toPlainText().contains(QStringLiteral("00 02 22 B1")));
}

void WatchExploreTest::monitorMarksUnansweredWhenTimeIsUp()
{
    LineTap tap;
    RecordingNotifier notifier;
    TrafficMonitor monitor(tap, notifier);
    int asked = 0;
    monitor.setReplyTimeout([&](std::span<const std::uint8_t> request) {
        ++asked;
        return request.size() == 8 ? 100 : 0;
    });
    monitor.setShowing(true);
    tap.noteSent(kRead15);
    QCOMPARE(asked, 1);
    // No next request: the request's own time marks it.
    QTRY_COMPARE_WITH_TIMEOUT(monitor.model().rowCount(), 1, 10'000);
    QTRY_VERIFY_WITH_TIMEOUT(QString::fromStdString(monitor.model().row(0).verdict).endsWith(QStringLiteral("无应答")),
                             10'000);
    QCOMPARE(monitor.model().row(0).finding, monitor::Finding::Unanswered);
    // A reply after all: the request stays unanswered in time (as the status line counts it),
    // and the reply shows as late.
    tap.noteReceived(kReply15);
    QTRY_COMPARE_WITH_TIMEOUT(monitor.model().rowCount(), 2, 10'000);
    QCOMPARE(monitor.model().row(0).finding, monitor::Finding::Unanswered);
    QCOMPARE(monitor.model().row(1).finding, monitor::Finding::Problem);
    QVERIFY(QString::fromStdString(monitor.model().row(1).verdict).contains(QStringLiteral("迟到（超时 100 ms）")));
    // Not shown and not logged, the monitor keeps no clock of its own.
    monitor.setShowing(false);
    monitor.setFeeding(true);
    tap.noteSent(kRead15);
    QCOMPARE(asked, 1);
}

void WatchExploreTest::pieceTakesTheWholeRepliesVerdict()
{
    LineTap tap;
    RecordingNotifier notifier;
    TrafficMonitor monitor(tap, notifier);
    const QString log = m_dir->filePath("line.log");
    QVERIFY(monitor.startLog(log));
    monitor.setShowing(true);
    tap.noteSent(kRead15);
    tap.noteReceived(kReply15.left(10));
    // The line falls quiet: the first piece is a row of its own, incomplete so far.
    QTRY_COMPARE_WITH_TIMEOUT(monitor.model().rowCount(), 2, 10'000);
    QCOMPARE(monitor.model().row(1).finding, monitor::Finding::Partial);
    QCOMPARE(logLines(log).size(), 2);
    tap.noteReceived(kReply15.mid(10));
    QTRY_COMPARE_WITH_TIMEOUT(monitor.model().rowCount(), 3, 10'000);
    // Completed, the first piece takes the whole reply's verdict and colour, in the table and
    // in the log.
    const monitor::Row& first = monitor.model().row(1);
    QCOMPARE(first.finding, monitor::Finding::Good);
    QVERIFY2(QString::fromStdString(first.verdict).startsWith(QStringLiteral("第 1 段（共 2 段）：CRC 正确，站号 1，功能码 03，距请求 ")),
             first.verdict.c_str());
    QCOMPARE(monitor.model().row(2).finding, monitor::Finding::Good);
    const QStringList lines = logLines(log);
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[1], TrafficModel::lineText(first, monitor.model().row(0).timeMs));
    QVERIFY(lines[2].contains(QStringLiteral("续前段（第 2 段，合计 35 字节）")));
}

void WatchExploreTest::monitorFollowsTheNewestRowUnlessScrolledAway()
{
    LineTap tap;
    RecordingNotifier notifier;
    TrafficMonitor monitor(tap, notifier);
    monitor.model().setKept(300);
    qint64 t = 1'700'000'000'000;
    const auto add = [&](int requests) {
        std::vector<monitor::Row> rows;
        for (int i = 0; i < requests; ++i) {
            rows.push_back(row(monitor::Direction::Sent, t, "01 03 00 00 00 01 84 0A",
                               monitor::Finding::Request, 1));
            rows.push_back(row(monitor::Direction::Received, t + 12, "01 03 02 00 01 79 84",
                               monitor::Finding::Good, 1));
            t += 50;
        }
        monitor.model().append(rows);
    };
    TrafficWindow w(monitor, notifier, {});
    QTableView* table = w.table();
    const auto lastShown = [table] {
        const QRect inside = table->viewport()->rect();
        return table->indexAt(QPoint(4, inside.bottom() - 2)).row();
    };
    const auto newest = [table] { return table->model()->rowCount() - 1; };
    // A long run before the window opens, and rows coming while it is laid out and resized.
    add(400);
    w.resize(900, 400);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    add(3);
    w.resize(900, 600);
    add(3);
    QTRY_COMPARE(lastShown(), newest());
    // Scrolled away: the rows the operator reads stay put while the table goes on filling.
    QScrollBar* bar = table->verticalScrollBar();
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    const int value = bar->value();
    QVERIFY(value < bar->maximum());
    add(5);
    QCoreApplication::processEvents();
    QCOMPARE(bar->value(), value);
    QVERIFY(lastShown() < newest());
    // Back at the bottom, it follows again.
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    add(5);
    QTRY_COMPARE(lastShown(), newest());
    w.resize(900, 300);
    add(1);
    QTRY_COMPARE(lastShown(), newest());
}

void WatchExploreTest::logRotatesKeepingFiveFiles()
{
    const QString path = m_dir->filePath("line.log");
    TrafficLog log;
    QVERIFY(log.open(path));
    log.setMaxBytes(300);
    // 40 requests, each line numbered by its time, about 70 bytes: four or so to a file.
    QStringList written;
    for (int i = 0; i < 40; ++i) {
        monitor::Step step;
        step.rows.push_back({monitor::Direction::Sent, 1'700'000'000'000 + i, toBytes(kRead15),
                             "站号 1，功能码 03", monitor::Finding::Request, std::uint64_t(i + 1)});
        QVERIFY(log.write(step));
        // Δt counts on across the files: 1 ms from each request to the next.
        written << TrafficModel::lineText(step.rows.front(),
                                          i > 0 ? std::optional<std::int64_t>(
                                                      1'700'000'000'000 + i - 1)
                                                : std::nullopt);
    }
    QVERIFY(log.isOpen());
    QCOMPARE(log.path(), path);
    // FILE and FILE.1 to FILE.4, none past the limit; the oldest went.
    QStringList kept;
    for (int i = TrafficLog::kKeptFiles - 1; i >= 0; --i) {
        const QString name = i == 0 ? path : path + '.' + QString::number(i);
        QVERIFY2(QFileInfo::exists(name), qPrintable(name));
        QVERIFY(QFileInfo(name).size() <= 300);
        QVERIFY(QFileInfo(name).size() > 0);
        kept += logLines(name);
    }
    QVERIFY(!QFileInfo::exists(path + ".5"));
    // Together, oldest first, they hold the newest lines without a gap.
    QVERIFY(kept.size() < written.size());
    QCOMPARE(kept, written.mid(written.size() - kept.size()));

    // A request's verdict comes later still reaches its line after a rotation.
    monitor::Step amended;
    amended.amended = monitor::Row{monitor::Direction::Sent, 1'700'000'000'039, toBytes(kRead15),
                                   "站号 1，功能码 03，无应答", monitor::Finding::Unanswered, 40};
    QVERIFY(log.write(amended));
    QCOMPARE(logLines(path).last(),
             TrafficModel::lineText(*amended.amended, 1'700'000'000'038));
}

QTEST_MAIN(WatchExploreTest)
#include "test_watch_explore.moc"
