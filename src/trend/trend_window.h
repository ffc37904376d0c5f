// The humidity trend window ("湿度曲线"): the measured humidity against time, the alarm high and
// low values as horizontal lines, a span to choose (10 minutes at first) and a scroll bar back
// over the whole run. It follows the newest reading until scrolled back, and again once
// scrolled to the end.
#pragma once

#include "humidity_series.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <optional>

class QChart;
class QChartView;
class QComboBox;
class QDateTimeAxis;
class QLabel;
class QLineSeries;
class QScrollBar;
class QValueAxis;
class TrendModel;

class TrendWindow : public QWidget {
    Q_OBJECT
public:
    // Redrawn at most this often, right after a reading came in (when the window has the longest
    // wait before its next request), and at the latest twice this long after the last one.
    static constexpr int kRefreshMs = 500;
    // How many slices of time the curve is thinned to for drawing.
    static constexpr int kDrawBuckets = 1000;

    explicit TrendWindow(TrendModel& model, QWidget* parent = nullptr);

    // Redraws from the model now.
    void refresh();

    QChartView* chartView() const { return m_view; }
    QComboBox* spanBox() const { return m_span; }
    QScrollBar* scrollBar() const { return m_scroll; }
    QLineSeries* humidityLine() const { return m_humidity; }
    QLineSeries* alarmHighLine() const { return m_alarmHigh; }
    QLineSeries* alarmLowLine() const { return m_alarmLow; }
    QLabel* nowLabel() const { return m_now; }
    // The time the chart shows, ms since the epoch.
    trend::TimeWindow shownWindow() const { return m_shown; }
    bool following() const { return !m_scrolledTo; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    qint64 span() const;
    void scrolled(int value);
    void scheduleRefresh();

    TrendModel& m_model;
    QChart* m_chart;
    QChartView* m_view;
    QLineSeries* m_humidity;
    QLineSeries* m_alarmHigh;
    QLineSeries* m_alarmLow;
    QDateTimeAxis* m_timeAxis;
    QValueAxis* m_valueAxis;
    QComboBox* m_span;
    QScrollBar* m_scroll;
    QLabel* m_now;
    QTimer m_refresh;
    QElapsedTimer m_sinceRefresh;
    bool m_refreshQueued = false;
    std::optional<qint64> m_scrolledTo; // end of the window when scrolled back
    trend::TimeWindow m_shown;
    bool m_updatingScroll = false;
};
