// The trend of a rack: several controllers polled in turn on one line, each station's humidity
// kept and drawn as its own curve, a week of 32 of them in bounded memory, and the export.

#include "csv_text.h"
#include "modbus/request_frame.h"
#include "trend/trend_model.h"
#include "trend/trend_window.h"

#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMenu>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>
#include <set>

namespace {

monitor::Bytes withCrc(monitor::Bytes frame)
{
    const std::uint16_t crc = modbus::crc16(frame);
    frame.push_back(std::uint8_t(crc & 0xFF));
    frame.push_back(std::uint8_t(crc >> 8));
    return frame;
}

// Station `station`'s reply to a read of registers 0 and 1 (humidity, raw voltage), at timeMs.
monitor::RegisterReply reading(qint64 timeMs, int station, double humidity, int raw = 3000)
{
    const auto h = static_cast<std::uint16_t>(std::lround(humidity * 100));
    return {timeMs, std::uint8_t(station), 0,
            withCrc({std::uint8_t(station), 0x03, 0x04, std::uint8_t(h >> 8), std::uint8_t(h & 0xFF),
                     std::uint8_t(raw >> 8), std::uint8_t(raw & 0xFF)})};
}

// The same with register 0 only: the cheapest reply that carries a humidity.
monitor::RegisterReply humidityOnly(qint64 timeMs, int station, int hundredths)
{
    return {timeMs, std::uint8_t(station), 0,
            withCrc({std::uint8_t(station), 0x03, 0x02, std::uint8_t(hundredths >> 8),
                     std::uint8_t(hundredths & 0xFF)})};
}

// Station s of a rack reads 40 + s %RH, give or take a few hundredths as time goes.
double rackValue(int station, int round)
{
    return (4000 + 100 * station + round % 5) / 100.0;
}

std::vector<double> values(const std::vector<trend::Point>& points)
{
    std::vector<double> out;
    for (const trend::Point& p : points)
        out.push_back(p.value);
    return out;
}

void showWindow(TrendWindow& w)
{
    w.resize(760, 460);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.refresh(); // the plot area has its size now
}

bool inLegend(QChart* chart, QLineSeries* series)
{
    const QList<QLegendMarker*> markers = chart->legend()->markers(series);
    return !markers.isEmpty() && markers.front()->isVisible();
}

QString csvTime(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

} // namespace

class TrendStationsTest : public QObject {
    Q_OBJECT
private slots:
    void modelKeepsEachStationsHumidity();
    void aWeekOfThirtyTwoStationsStaysBounded();
    void oneCurvePerStation();
    void oneStationLooksAsBefore();
    void exportGivesEachStation_data();
    void exportGivesEachStation();
};

void TrendStationsTest::modelKeepsEachStationsHumidity()
{
    TrendModel model;
    QVERIFY(model.humidityStations().empty());
    QCOMPARE(model.lastHumidityStation(), -1);
    model.addReply(reading(1000, 3, 51.25));
    model.addReply(reading(1500, 1, 47.5));
    model.addReply(reading(2000, 3, 51.5));
    model.addReply(reading(2500, 1, 47.75));
    // Registers 1 and 2 of station 7: no humidity, no series of its own.
    model.addReply({3000, 7, 1, withCrc({7, 0x03, 0x04, 0x0B, 0xB8, 0x00, 0x01})});
    QCOMPARE(model.humidityStations(), (std::vector<int>{1, 3}));
    QCOMPARE(model.stations(), (std::vector<int>{1, 3, 7}));
    QVERIFY(model.stationSeries(7) == nullptr);
    QCOMPARE(model.stationSeries(3)->points(),
             (std::vector<trend::Point>{{1000, 51.25}, {2000, 51.5}}));
    QCOMPARE(model.stationSeries(1)->points(),
             (std::vector<trend::Point>{{1500, 47.5}, {2500, 47.75}}));
    QCOMPARE(model.lastHumidityStation(), 1);
    // The run's humidity still holds every reading, whichever station it came from.
    QCOMPARE(values(model.series().points()), (std::vector<double>{51.25, 47.5, 51.5, 47.75}));

    // As many stations as a line carries get a series; any further is in the run's only.
    for (int s = 10; s < 10 + int(TrendModel::kMaxStations); ++s)
        model.addReply(reading(4000 + s, s, 50));
    QCOMPARE(model.humidityStations().size(), TrendModel::kMaxStations);
    QVERIFY(model.stationSeries(10 + int(TrendModel::kMaxStations) - 3) != nullptr);
    QVERIFY(model.stationSeries(10 + int(TrendModel::kMaxStations) - 1) == nullptr);
    QCOMPARE(model.series().last(),
             (trend::Point{4000 + 10 + qint64(TrendModel::kMaxStations) - 1, 50.0}));
}

void TrendStationsTest::aWeekOfThirtyTwoStationsStaysBounded()
{
    // 32 stations polled in turn, a round every 5 s, for a week of simulated time.
    TrendModel model;
    constexpr int kStations = 32;
    constexpr qint64 kRoundMs = 5000;
    constexpr int kRounds = int(7 * 86'400'000LL / kRoundMs);
    const qint64 start = 1'700'000'000'000;
    for (int r = 0; r < kRounds; ++r)
        for (int s = 1; s <= kStations; ++s)
            model.addReply(humidityOnly(start + r * kRoundMs + s * 100, s,
                                        int(std::lround(rackValue(s, r) * 100))));

    // The bound holds whatever the run: the whole run's series and 32 stations' at most.
    const std::size_t bound = model.memoryBound();
    qInfo("trend memory bound with %d stations: %.1f MB", kStations, double(bound) / 1e6);
    QVERIFY2(bound < 40'000'000, qPrintable(QString::number(bound)));
    qInfo("a station's week kept in buckets of %lld ms", qlonglong(model.stationSeries(1)->bucketMs()));
    const std::size_t stationCapacity = trend::kDefaultCapacity / TrendModel::kStationShare;
    const std::size_t stationRecent = trend::kDefaultRecent / TrendModel::kStationShare;
    QCOMPARE(model.humidityStations().size(), std::size_t(kStations));
    for (int s = 1; s <= kStations; ++s) {
        const trend::HumiditySeries& series = *model.stationSeries(s);
        QCOMPARE(series.readings(), std::int64_t(kRounds));
        // Thinned to its room: buckets within its capacity, the newest readings as they came.
        QVERIFY2(series.buckets().size() <= stationCapacity,
                 qPrintable(QString::number(series.buckets().size())));
        QVERIFY(series.buckets().capacity() <= stationCapacity + 2);
        QVERIFY(series.bucketMs() > 1);
        QCOMPARE(series.recent().size(), stationRecent);
        QCOMPARE(series.first(), (trend::Point{start + s * 100, rackValue(s, 0)}));
        QCOMPARE(series.last(), (trend::Point{start + (kRounds - 1) * kRoundMs + s * 100,
                                              rackValue(s, kRounds - 1)}));
        // Its own values only, the whole week long, peaks kept.
        const std::vector<double> kept = values(series.points());
        const auto [low, high] = std::minmax_element(kept.begin(), kept.end());
        QCOMPARE(*low, rackValue(s, 0));
        QCOMPARE(*high, rackValue(s, 4));
        QVERIFY(series.gaps().empty());
    }
}

void TrendStationsTest::oneCurvePerStation()
{
    TrendModel model;
    const qint64 last = QDateTime::currentMSecsSinceEpoch() / 1000 * 1000;
    const qint64 start = last - 120'000;
    const std::vector<int> stations{2, 5, 9};
    for (int r = 0; r <= 120; ++r)
        for (std::size_t i = 0; i < stations.size(); ++i)
            model.addReply(reading(start + r * 1000 + qint64(i) * 200, stations[i],
                                   rackValue(stations[i], r)));
    TrendWindow w(model);
    showWindow(w);
    QVERIFY(w.drawsStations());
    QChart* chart = w.chartView()->chart();
    // The run's humidity, which mixes the stations, is not drawn, nor in the legend.
    QVERIFY(w.runs(0).empty());
    QVERIFY(!inLegend(chart, w.humidityLine()));
    std::set<QRgb> colours;
    for (int s : stations) {
        const std::vector<QLineSeries*> runs = w.stationRuns(s);
        QCOMPARE(runs.size(), std::size_t(1));
        QCOMPARE(runs.front()->name(), QStringLiteral("站 %1").arg(s));
        QVERIFY(inLegend(chart, runs.front()));
        colours.insert(runs.front()->pen().color().rgb());
        // Its own readings, every one of them in the 10 minutes shown.
        QCOMPARE(runs.front()->count(), 121);
        for (int r = 0; r <= 120; ++r)
            QCOMPARE(runs.front()->at(r).y(), rackValue(s, r));
    }
    QCOMPARE(colours.size(), stations.size());
    QCOMPARE(chart->legend()->alignment(), Qt::AlignTop);
    QCOMPARE(w.nowLabel()->text(), QStringLiteral("当前 站 9 %1 %RH").arg(rackValue(9, 120), 0, 'f', 2));

    // The cursor reads each station out by its name: over the last minute, a pixel is well
    // under the 200 ms between two stations' readings.
    w.spanBox()->setCurrentIndex(0);
    const qint64 t = start + 100'000;
    const QPointF inChart = chart->mapToPosition(QPointF(qreal(t), 50), w.humidityLine());
    const QPoint at = w.chartView()->mapFromScene(chart->mapToScene(inChart));
    QMouseEvent move(QEvent::MouseMove, QPointF(at), w.chartView()->viewport()->mapToGlobal(QPointF(at)),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w.chartView()->viewport(), &move);
    QCOMPARE(w.readoutLabel()->text(),
             QDateTime::fromMSecsSinceEpoch(t).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) +
                 QStringLiteral("  站 2 %1 %RH  站 5 %2 %RH  站 9 %3 %RH")
                     .arg(rackValue(2, 100), 0, 'f', 2)
                     .arg(rackValue(5, 100), 0, 'f', 2)
                     .arg(rackValue(9, 100), 0, 'f', 2));

    // Hidden with the humidity, back with it.
    w.spanBox()->setCurrentIndex(1);
    w.setFieldShown(0, false);
    for (int s : stations)
        QVERIFY(w.stationRuns(s).empty());
    w.setFieldShown(0, true);
    for (int s : stations)
        QCOMPARE(w.stationRuns(s).size(), std::size_t(1));

    // Distinct colours for a whole rack, too.
    std::set<QRgb> rack;
    TrendModel full;
    for (int s = 1; s <= 32; ++s)
        full.addReply(reading(last - 1000 + s, s, 50));
    TrendWindow fullWindow(full);
    fullWindow.refresh();
    for (int s = 1; s <= 32; ++s)
        rack.insert(fullWindow.stationRuns(s).front()->pen().color().rgb());
    QCOMPARE(rack.size(), std::size_t(32));
    // Their names in a column beside the chart, not cut to nothing in one row above it.
    QCOMPARE(fullWindow.chartView()->chart()->legend()->alignment(), Qt::AlignRight);
    QVERIFY(fullWindow.chartView()->chart()->legend()->showToolTips());
}

void TrendStationsTest::oneStationLooksAsBefore()
{
    // A lone controller at station 4: the humidity is one curve named 测量值, as always.
    TrendModel model;
    const qint64 last = QDateTime::currentMSecsSinceEpoch() / 1000 * 1000;
    for (int r = 0; r <= 60; ++r)
        model.addReply(reading(last - 60'000 + r * 1000, 4, rackValue(4, r)));
    TrendWindow w(model);
    showWindow(w);
    QVERIFY(!w.drawsStations());
    QVERIFY(w.stationRuns(4).empty());
    QCOMPARE(w.runs(0).size(), std::size_t(1));
    QCOMPARE(w.humidityLine()->name(), QStringLiteral("测量值"));
    QCOMPARE(w.humidityLine()->pen().color(), QColor(0, 90, 200));
    QCOMPARE(w.humidityLine()->count(), 61);
    QVERIFY(inLegend(w.chartView()->chart(), w.humidityLine()));
    QCOMPARE(w.nowLabel()->text(), QStringLiteral("当前 %1 %RH").arg(rackValue(4, 60), 0, 'f', 2));
    // Station 4's own series holds the same readings as the run's.
    QCOMPARE(model.stationSeries(4)->points(), model.series().points());
}

void TrendStationsTest::exportGivesEachStation_data()
{
    QTest::addColumn<qint64>("t0");
    QTest::addColumn<QList<int>>("stations");
    QTest::addColumn<bool>("rawVoltage"); // drawn beside the humidity
    QTest::addColumn<QStringList>("lines");
    const qint64 t0 = QDateTime::currentMSecsSinceEpoch() / 1000 * 1000 - 3000;
    const QString zone = [] {
        const int offset = QDateTime::currentDateTime().offsetFromUtc() / 60;
        return QStringLiteral("UTC%1%2:%3")
            .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
            .arg(std::abs(offset) / 60, 2, 10, QLatin1Char('0'))
            .arg(std::abs(offset) % 60, 2, 10, QLatin1Char('0'));
    }();
    const QString time = QStringLiteral("时间 (%1)").arg(zone);
    // Readings at t0 + 1000 r + 100 i for the i-th station of round r, station s reading
    // 40 + s + r/100 and raw voltage 3000 + s.
    QTest::newRow("one station, as before")
        << t0 << QList<int>{1} << false
        << QStringList{time + QStringLiteral(",测量值 (%RH)"), csvTime(t0) + ",41.00",
                       csvTime(t0 + 1000) + ",41.01", csvTime(t0 + 2000) + ",41.02"};
    QTest::newRow("two stations, a column for the station")
        << t0 << QList<int>{3, 12} << false
        << QStringList{time + QStringLiteral(",站号,测量值 (%RH)"),
                       csvTime(t0) + ",3,43.00",
                       csvTime(t0 + 100) + ",12,52.00",
                       csvTime(t0 + 1000) + ",3,43.01",
                       csvTime(t0 + 1100) + ",12,52.01",
                       csvTime(t0 + 2000) + ",3,43.02",
                       csvTime(t0 + 2100) + ",12,52.02"};
    QTest::newRow("two stations and the raw voltage of each reply")
        << t0 << QList<int>{3, 12} << true
        << QStringList{time + QStringLiteral(",站号,测量值 (%RH),原始电压值"),
                       csvTime(t0) + ",3,43.00,3003",
                       csvTime(t0 + 100) + ",12,52.00,3012",
                       csvTime(t0 + 1000) + ",3,43.01,3003",
                       csvTime(t0 + 1100) + ",12,52.01,3012",
                       csvTime(t0 + 2000) + ",3,43.02,3003",
                       csvTime(t0 + 2100) + ",12,52.02,3012"};
}

void TrendStationsTest::exportGivesEachStation()
{
    QFETCH(qint64, t0);
    QFETCH(QList<int>, stations);
    QFETCH(bool, rawVoltage);
    QFETCH(QStringList, lines);
    TrendModel model;
    for (int r = 0; r < 3; ++r)
        for (int i = 0; i < stations.size(); ++i)
            model.addReply(reading(t0 + r * 1000 + i * 100, stations[i],
                                   (4000 + 100 * stations[i] + r) / 100.0, 3000 + stations[i]));
    QTemporaryDir dir;
    const QString path = dir.filePath("trend.csv");
    TrendWindow w(model, nullptr, [&](QWidget*, const QString&, const QString&) { return path; });
    showWindow(w);
    if (rawVoltage)
        w.setFieldShown(1, true);
    QVERIFY(w.exportData(path));
    const CsvText csv = readCsv(path);
    QVERIFY(csv.opened && csv.byteOrderMark);
    QCOMPARE(csv.lines, lines);
}

QTEST_MAIN(TrendStationsTest)
#include "test_trend_stations.moc"
