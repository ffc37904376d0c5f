// The humidity trend window ("湿度曲线"): the measured humidity against time, and any other of the
// fifteen fields chosen (those not in %RH on an axis of their own), the alarm high and low values
// as horizontal lines, a span to choose (10 minutes at first) and a scroll bar back over the whole
// run. The wheel zooms the time around the mouse, dragging pans, a double click goes back to
// following the newest reading; a line under the mouse reads out the time and the values. The
// vertical range fits the curves (at least 2 %RH) or is fixed by hand. Marks on the time axis fall
// on round times. Its context menu exports the chart as a picture and what it shows as CSV.
// When the run holds the humidity of several stations (a rack polled in turn), the humidity is
// drawn as one curve per station, each named by its station and in a colour of its own.
#pragma once

#include "app/save_file_picker.h"
#include "humidity_series.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <array>
#include <optional>
#include <vector>

class QCategoryAxis;
class QChart;
class QChartView;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineSeries;
class QScatterSeries;
class QMenu;
class QScrollBar;
class QToolButton;
class QValueAxis;
class Notifier;
class TrendModel;

class TrendWindow : public QWidget {
    Q_OBJECT
public:
    // Redrawn at most this often, right after a reading came in (when the window has the longest
    // wait before its next request), and at the latest twice this long after the last one.
    static constexpr int kRefreshMs = 500;
    // How many slices of time the curve is thinned to for drawing.
    static constexpr int kDrawBuckets = 1000;
    // The least the vertical range spans when fitted, %RH: a controller's hysteresis shows.
    static constexpr double kMinValueSpan = 2.0;
    // One step of the wheel zooms by this factor.
    static constexpr double kWheelZoom = 1.25;

    // What the operator chose, kept between runs by the owner: the fields drawn, the span, and
    // the vertical range.
    struct Choices {
        std::vector<int> fields{0};
        int span = 1; // index in 时间范围: 10 分钟
        bool fixedRange = false;
        double low = 0;
        double high = 100;
        bool operator==(const Choices&) const = default;
    };

    // Without a notifier and a picker the exports are not offered.
    explicit TrendWindow(TrendModel& model, Notifier* notifier = nullptr,
                         SaveFilePicker pickFile = {}, QWidget* parent = nullptr);

    // Redraws from the model now.
    void refresh();

    Choices choices() const;
    void setChoices(const Choices& choices);

    QChartView* chartView() const { return m_view; }
    QComboBox* spanBox() const { return m_span; }
    QComboBox* rangeBox() const { return m_range; }
    QDoubleSpinBox* rangeLow() const { return m_low; }
    QDoubleSpinBox* rangeHigh() const { return m_high; }
    QScrollBar* scrollBar() const { return m_scroll; }
    QToolButton* fieldsButton() const { return m_fieldsButton; }
    // The first run of the humidity's curve (the line breaks at gaps into further runs).
    QLineSeries* humidityLine() const { return m_lines[0].front(); }
    // Every run of a field's curve that holds points.
    std::vector<QLineSeries*> runs(int field) const;
    // With several stations: whether the humidity is drawn per station, and the runs of one
    // station's curve that hold points (the first named by the station).
    bool drawsStations() const { return m_drawsStations; }
    std::vector<QLineSeries*> stationRuns(int station) const;
    QLineSeries* alarmHighLine() const { return m_alarmHigh; }
    QLineSeries* alarmLowLine() const { return m_alarmLow; }
    QLineSeries* cursorLine() const { return m_cursor; }
    // The marks of failed requests: no reply, an exception, a bad reply, a reply in part.
    static constexpr int kMarkKinds = 4;
    QScatterSeries* markSeries(int kind) const { return m_marks[std::size_t(kind)]; }
    // The pauses of the window's 循环: a mark where each began and one where it ended.
    QScatterSeries* pauseSeries() const { return m_pauseMarks; }
    QCategoryAxis* timeAxis() const { return m_timeAxis; }
    QValueAxis* valueAxis() const { return m_valueAxis; }
    QValueAxis* otherAxis() const { return m_otherAxis; }
    QLabel* nowLabel() const { return m_now; }
    QLabel* readoutLabel() const { return m_readout; }
    // The time the chart shows, ms since the epoch.
    trend::TimeWindow shownWindow() const { return m_shown; }
    bool following() const { return !m_fixed; }

    // The fields drawn (0 is the humidity).
    std::vector<int> shownFields() const;
    void setFieldShown(int field, bool shown);

    // What the mouse does over the chart, at a point of the chart view.
    void zoomAt(QPointF viewPos, double factor);
    void panBy(double pixels);
    void follow();
    void showCursorAt(QPointF viewPos);

    // The chart's context menu; the caller owns it.
    QMenu* contextMenu();
    // The picture of the chart as PNG, and the points of the window shown as CSV; false (after a
    // box) when the file cannot be written.
    bool exportImage(const QString& path);
    // The title an exported picture carries: the stations, the date and the time shown.
    QString imageCaption() const;
    bool exportData(const QString& path);

signals:
    // The operator changed a field shown, the span or the vertical range.
    void choicesChanged();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    qint64 span() const;
    void scrolled(int value);
    void scheduleRefresh();
    void drawField(int field);
    // The humidity, one curve per station.
    void drawStations();
    // Lines enough for `count` runs of one curve; the first keeps the legend's entry.
    void ensureLines(std::vector<QLineSeries*>& lines, std::size_t count, const QColor& colour,
                     int field);
    void fillLines(std::vector<QLineSeries*>& lines,
                   const std::vector<std::vector<trend::Point>>& runs, bool shown);
    void updateTicks();
    void updateValueAxes();
    void drawMarks();
    qint64 timeAt(QPointF viewPos) const;
    void failed(const QString& path, const QString& cause);
    void showZoomedSpan();

    TrendModel& m_model;
    Notifier* m_notifier;
    SaveFilePicker m_pickFile;
    QChart* m_chart;
    QChartView* m_view;
    std::array<std::vector<QLineSeries*>, 15> m_lines;
    // The humidity's lines by station, made when a station is first drawn.
    std::array<std::vector<QLineSeries*>, 256> m_stationLines;
    bool m_drawsStations = false;
    std::array<bool, 15> m_shownFields{};
    QLineSeries* m_alarmHigh;
    QLineSeries* m_alarmLow;
    QLineSeries* m_cursor;
    std::array<QScatterSeries*, kMarkKinds> m_marks{};
    QScatterSeries* m_pauseMarks = nullptr;
    QCategoryAxis* m_timeAxis;
    QValueAxis* m_valueAxis;
    QValueAxis* m_otherAxis;
    QComboBox* m_span;
    QComboBox* m_range;
    QDoubleSpinBox* m_low;
    QDoubleSpinBox* m_high;
    QToolButton* m_fieldsButton;
    QMenu* m_fieldsMenu;
    QScrollBar* m_scroll;
    QLabel* m_now;
    QLabel* m_readout;
    QTimer m_refresh;
    QElapsedTimer m_sinceRefresh;
    bool m_refreshQueued = false;
    qint64 m_zoomedSpan = 0;                  // the span zooming chose, when it did
    int m_spanChoice = 1;                     // the entry of 时间范围 chosen last
    std::optional<trend::TimeWindow> m_fixed; // the window shown when not following
    trend::TimeWindow m_shown;
    bool m_updatingScroll = false;
    std::optional<QPointF> m_dragFrom;
    trend::TimeWindow m_dragWindow;
    std::optional<qint64> m_cursorTime;
};
