/*
 * Draws the readings held by TrendModel as curves over time, with alarm lines and marks for failed
 * requests and pauses, and lets the user scroll, zoom, pan, read values off and export. What is
 * drawn hangs on m_shown: refresh() takes it from m_fixed, a window the user picked, or else from
 * the newest reading and span(), and then redraws lines, axes and marks to it. User actions
 * therefore change m_fixed, m_zoomedSpan or a control and end in refresh(). Changes of the model
 * arrive through scheduleRefresh(), which limits how often a redraw happens. The exports use the
 * same m_shown and the same chosen fields, so a file agrees with the screen.
 */
#include "trend_window.h"

#include "app/notifier.h"
#include "app/poll_texts.h"
#include "record/csv_row.h"
#include "record/csv_time.h"
#include "record/whole_file.h"
#include "trend_model.h"
#include "trend_texts.h"

#include <QApplication>
#include <QBuffer>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QGraphicsLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMenu>
#include <QMouseEvent>
#include <QPen>
#include <QScatterSeries>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>
#include <QValueAxis>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <map>

namespace {

// The texts are plain char arrays holding UTF-8, so they have to be decoded as such before Qt
// shows them.
QString utf8(const char* text)
{
    return QString::fromUtf8(text);
}

struct SpanChoice {
    const char* caption;
    qint64 ms; // 0: the whole run
};
// The position in this table is what m_spanChoice and Choices::span hold, and the combo box lists
// the entries in the same order. Inserting an entry in the middle changes the meaning of an index
// held elsewhere.
constexpr SpanChoice kSpans[] = {
    {trend::texts::kSpanMinute, 60'000},
    {trend::texts::kSpanTenMinutes, 600'000},
    {trend::texts::kSpanHour, 3'600'000},
    {trend::texts::kSpanAll, 0},
};
// An index into kSpans, not a length.
constexpr int kDefaultSpan = 1; // 10 minutes
constexpr int kFields = TrendModel::kFields;
// Time labels need about this much room each.
constexpr int kTickWidthPx = 90;
// The cursor reads the reading nearest to it within this many pixels.
constexpr int kCursorReachPx = 12;
// Stations whose names the legend shows in one row above the chart, beside the alarm lines.
constexpr std::size_t kStationsInARow = 6;

// One colour per field, the humidity's blue first.
const QColor kColours[kFields] = {
    QColor(0, 90, 200),  QColor(0, 150, 150), QColor(120, 60, 160),  QColor(160, 0, 0),
    QColor(200, 110, 0), QColor(90, 130, 0),  QColor(150, 80, 40),   QColor(80, 80, 80),
    QColor(0, 120, 60),  QColor(170, 0, 170), QColor(60, 60, 160),   QColor(120, 120, 0),
    QColor(0, 100, 130), QColor(130, 40, 90), QColor(100, 100, 100),
};

// The series comes back without a parent. The caller has to add it to the chart, which then owns
// it.
QLineSeries* line(const QString& name, const QColor& colour, Qt::PenStyle style, qreal width)
{
    auto* series = new QLineSeries;
    series->setName(name);
    QPen pen(colour);
    pen.setStyle(style);
    pen.setWidthF(width);
    series->setPen(pen);
    return series;
}

// The line has just two points, at the edges of the window, so it must be set again whenever the
// window moves. Without a value it is hidden and emptied.
void horizontal(QLineSeries* series, std::optional<double> value, trend::TimeWindow window)
{
    series->setVisible(value.has_value());
    if (value)
        series->replace({QPointF(qreal(window.from), *value), QPointF(qreal(window.to), *value)});
    else
        series->clear();
}

// Keeps a series out of the legend: the legend shows a series' marker again whenever the series
// is shown again, so this follows every setVisible(true).
void hideFromLegend(QChart* chart, QLineSeries* series)
{
    // A marker exists only once the series is in the chart, so this has no effect before
    // addSeries().
    for (QLegendMarker* marker : chart->legend()->markers(series))
        marker->setVisible(false);
}

// The kind of mark a failed request gets, and its colour.
int markKind(monitor::Finding finding)
{
    // The number indexes kMarkNames, kMarkColours and m_marks alike, so the three must keep the
    // same order. Any finding not named here falls under kind 2.
    switch (finding) {
    case monitor::Finding::Unanswered:
        return 0;
    case monitor::Finding::Exception:
        return 1;
    case monitor::Finding::Partial:
        return 3;
    default:
        return 2;
    }
}
const QColor kMarkColours[TrendWindow::kMarkKinds] = {QColor(110, 110, 110), QColor(230, 130, 0),
                                                      QColor(210, 0, 0), QColor(140, 0, 170)};
const QColor kPauseColour(0, 90, 200);
// How many marks of a kind are drawn at most; more, and every n-th.
constexpr int kMostMarks = 2000;

QString fieldCaption(int field)
{
    return utf8(trend::texts::kFieldNames[field]);
}

QString stationCaption(int station)
{
    return utf8(trend::texts::kStation).arg(station);
}

// One colour per station of a rack, by its number so that it keeps it when others join:
// neighbouring stations lie far apart on the colour wheel (the golden angle), and every other
// one is darker, so that 32 curves can be told apart.
QColor stationColour(int station)
{
    // Station 1 gives 137.508, rounded to hue 138, and is dark; station 2 gives 275 and is bright;
    // station 3 gives 413, which wraps round to 53, and is dark again.
    const int hue = int(std::lround(station * 137.508)) % 360;
    return QColor::fromHsv(hue, 230, station % 2 ? 150 : 215);
}

// A span as 时间范围 names it: whole seconds, minutes, hours or days, and the next unit down.
QString spanText(qint64 ms)
{
    using namespace trend::texts;
    // Rounding comes before the unit is chosen, so that "60 秒" cannot appear: 59,600 ms becomes 60
    // s and is named as 1 minute, and 90,000 ms becomes 1 minute 30 seconds.
    const qint64 seconds = (ms + 500) / 1000;
    if (seconds < 60)
        return utf8(kSeconds).arg(seconds);
    if (seconds < 3600)
        return seconds % 60 == 0 ? utf8(kMinutes).arg(seconds / 60)
                                 : utf8(kMinutesSeconds).arg(seconds / 60).arg(seconds % 60);
    // From an hour on the seconds are rounded away: 5,400 s is 90 minutes, shown as 1 hour 30
    // minutes, and 3,629 s rounds to 60 minutes, shown as 1 hour.
    const qint64 minutes = (seconds + 30) / 60;
    if (minutes < 24 * 60)
        return minutes % 60 == 0 ? utf8(kHours).arg(minutes / 60)
                                 : utf8(kHoursMinutes).arg(minutes / 60).arg(minutes % 60);
    // From a day on the minutes go too: 1,470 minutes is 24.5 hours, rounded up to 25 and shown as
    // 1 day 1 hour.
    const qint64 hours = (minutes + 30) / 60;
    return hours % 24 == 0 ? utf8(kDays).arg(hours / 24)
                           : utf8(kDaysHours).arg(hours / 24).arg(hours % 24);
}

// The field indexes kInPercent, so it must be 0 to 14. In field 0 the value 45.678 gives "45.68";
// in field 8 the value 9600 gives "9600".
QString valueText(int field, double value)
{
    // As the window writes its fields: the humidity and the signed parameters with two
    // decimals, the rest as whole numbers.
    const bool decimals = trend::texts::kInPercent[field];
    return QString::number(value, 'f', decimals ? 2 : 0);
}

} // namespace

// Builds the chart, then the controls, then the connections, and draws last, since refresh()
// touches nearly every member made here. The model is held by reference and must outlive the
// window; the notifier may be null, and without a file picker the context menu offers no export.
TrendWindow::TrendWindow(TrendModel& model, Notifier* notifier, SaveFilePicker pickFile,
                         QWidget* parent)
    : QWidget(parent, Qt::Window), m_model(model), m_notifier(notifier),
      m_pickFile(std::move(pickFile))
{
    setWindowTitle(utf8(trend::texts::kWindowTitle));
    setObjectName(QStringLiteral("TrendWindow"));

    m_chart = new QChart;
    m_timeAxis = new QCategoryAxis;
    m_timeAxis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    m_valueAxis = new QValueAxis;
    m_valueAxis->setTitleText(utf8(trend::texts::kUnit));
    m_valueAxis->setLabelFormat(QStringLiteral("%.1f"));
    m_otherAxis = new QValueAxis;
    m_otherAxis->setTitleText(utf8(trend::texts::kOtherAxis));
    m_otherAxis->setLabelFormat(QStringLiteral("%g"));
    // The titles stand on their side beside the axes. The window's Ming face is drawn from its
    // bitmaps at this size, which come out squashed when turned; a sans face (its outlines) turns
    // cleanly, and lends the Chinese characters to it when it has none.
    QFont title = QApplication::font();
    title.setFamilies(QStringList{QStringLiteral("DejaVu Sans")} + title.families());
    m_valueAxis->setTitleFont(title);
    m_otherAxis->setTitleFont(title);
    m_chart->addAxis(m_timeAxis, Qt::AlignBottom);
    m_chart->addAxis(m_valueAxis, Qt::AlignLeft);
    m_chart->addAxis(m_otherAxis, Qt::AlignRight);
    m_otherAxis->setVisible(false);

    // The order matters: Qt attaches an axis to a series only when both already belong to the same
    // chart, hence the axes are added above and the series here before attachAxis().
    const auto attach = [this](QLineSeries* s, bool percent) {
        m_chart->addSeries(s);
        s->attachAxis(m_timeAxis);
        s->attachAxis(percent ? m_valueAxis : m_otherAxis);
    };
    // Each field gets its first line at once, and that line carries the caption for the legend.
    // Lines for further stretches between gaps are made by ensureLines() when needed.
    for (int f = 0; f < kFields; ++f) {
        QLineSeries* s = line(fieldCaption(f), kColours[f], Qt::SolidLine, f == 0 ? 1.5 : 1.2);
        attach(s, trend::texts::kInPercent[f]);
        m_lines[f].push_back(s);
    }
    m_alarmHigh = line(utf8(trend::texts::kAlarmHigh), QColor(210, 0, 0), Qt::DashLine, 1.2);
    m_alarmLow = line(utf8(trend::texts::kAlarmLow), QColor(230, 130, 0), Qt::DashLine, 1.2);
    m_cursor = line(QString(), QColor(90, 90, 90), Qt::DotLine, 1.0);
    for (QLineSeries* s : {m_alarmHigh, m_alarmLow, m_cursor})
        attach(s, true);
    m_cursor->setVisible(false);
    // The cursor is a series like the curves, so without this it would take an entry of its own in
    // the legend.
    hideFromLegend(m_chart, m_cursor);
    for (int k = 0; k < kMarkKinds; ++k) {
        auto* marks = new QScatterSeries;
        marks->setName(utf8(trend::texts::kMarkNames[k]));
        marks->setMarkerShape(QScatterSeries::MarkerShapeTriangle);
        marks->setMarkerSize(9);
        marks->setColor(kMarkColours[k]);
        marks->setBorderColor(kMarkColours[k]);
        m_chart->addSeries(marks);
        marks->attachAxis(m_timeAxis);
        // drawMarks() works out the height of the marks from m_valueAxis, so they have to be
        // attached to that axis and not to the right one.
        marks->attachAxis(m_valueAxis);
        marks->setVisible(false);
        m_marks[std::size_t(k)] = marks;
    }
    // A pause of the window's 循环 is no failure of the line: its own shape and colour.
    m_pauseMarks = new QScatterSeries;
    m_pauseMarks->setName(utf8(poll::texts::kPauseMarks));
    m_pauseMarks->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
    m_pauseMarks->setMarkerSize(8);
    m_pauseMarks->setColor(kPauseColour);
    m_pauseMarks->setBorderColor(kPauseColour);
    m_chart->addSeries(m_pauseMarks);
    m_pauseMarks->attachAxis(m_timeAxis);
    m_pauseMarks->attachAxis(m_valueAxis);
    m_pauseMarks->setVisible(false);
    m_chart->legend()->setAlignment(Qt::AlignTop);
    // A name cut short for want of room is read in full under the mouse.
    m_chart->legend()->setShowToolTips(true);
    m_chart->setMargins(QMargins(4, 4, 4, 4));

    m_view = new QChartView(m_chart, this);
    m_view->setRenderHint(QPainter::Antialiasing);
    m_view->setMouseTracking(true);
    // Mouse tracking delivers moves without a pressed button, which the read-out lives on. The
    // viewport, not the view, receives the mouse events of a QGraphicsView, so the event filter is
    // installed there.
    m_view->viewport()->setMouseTracking(true);
    m_view->viewport()->installEventFilter(this);
    m_view->setContextMenuPolicy(Qt::CustomContextMenu);
    m_view->setToolTip(utf8(trend::texts::kHint));
    connect(m_view, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // contextMenu() makes a new menu for each call, so it has to delete itself on closing or
        // they would pile up as children of the window.
        QMenu* menu = contextMenu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(m_view->mapToGlobal(pos));
    });

    m_span = new QComboBox(this);
    for (const SpanChoice& s : kSpans)
        m_span->addItem(utf8(s.caption), s.ms);
    // As wide as the longest span a zoom can name ("59 分 59 秒", "23 小时 59 分", days and
    // hours), so that none is cut and the controls beside it stay put while zooming.
    m_span->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Sample entries, added just for measuring: 3,599,000 ms is 59 minutes 59 seconds, 86,340,000
    // ms is 23 hours 59 minutes, and the last is 29 days 23 hours.
    for (const qint64 ms : {3'599'000LL, 86'340'000LL, 29 * 86'400'000LL + 23 * 3'600'000LL})
        m_span->addItem(spanText(ms));
    m_span->setMinimumWidth(m_span->sizeHint().width());
    // The samples leave again once the width is taken, so that the combo box holds exactly the
    // entries of kSpans. The handlers rely on that count to recognise a zoom's entry.
    while (m_span->count() > int(std::size(kSpans)))
        m_span->removeItem(m_span->count() - 1);
    // The controls get their first values before any handler is connected, so filling them neither
    // redraws a half-built window nor announces a changed choice.
    m_span->setCurrentIndex(kDefaultSpan);
    m_range = new QComboBox(this);
    m_range->addItem(utf8(trend::texts::kRangeAuto));
    // Index 1 means a fixed range in the handler below, choices(), setChoices() and
    // updateValueAxes(), so the order of these two entries must stay.
    m_range->addItem(utf8(trend::texts::kRangeFixed));
    m_low = new QDoubleSpinBox(this);
    m_high = new QDoubleSpinBox(this);
    for (QDoubleSpinBox* box : {m_low, m_high}) {
        box->setRange(-100, 200);
        box->setDecimals(1);
        box->setSuffix(QStringLiteral(" %RH"));
        box->setEnabled(false);
    }
    m_low->setValue(0);
    m_high->setValue(100);
    m_fieldsMenu = new QMenu(this);
    // The action at position f stands for field f; setFieldShown() finds it by that position, so
    // nothing else may be put between them in this menu.
    for (int f = 0; f < kFields; ++f) {
        QAction* a = m_fieldsMenu->addAction(fieldCaption(f));
        a->setCheckable(true);
        a->setData(f);
        connect(a, &QAction::toggled, this, [this, f](bool on) { setFieldShown(f, on); });
    }
    m_fieldsButton = new QToolButton(this);
    m_fieldsButton->setText(utf8(trend::texts::kFields));
    m_fieldsButton->setMenu(m_fieldsMenu);
    m_fieldsButton->setPopupMode(QToolButton::InstantPopup);
    m_now = new QLabel(this);
    m_readout = new QLabel(this);
    m_readout->setObjectName(QStringLiteral("TrendReadout"));
    m_scroll = new QScrollBar(Qt::Horizontal, this);

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(utf8(trend::texts::kSpan), this));
    top->addWidget(m_span);
    top->addSpacing(12);
    top->addWidget(new QLabel(utf8(trend::texts::kRange), this));
    top->addWidget(m_range);
    top->addWidget(m_low);
    top->addWidget(new QLabel(utf8(trend::texts::kRangeTo), this));
    top->addWidget(m_high);
    top->addSpacing(12);
    top->addWidget(m_fieldsButton);
    top->addStretch(1);
    // The newest reading stands on the line of the cursor's read-out: the controls above then
    // fit a window beside the main one on a small screen.
    auto* readings = new QHBoxLayout;
    readings->addWidget(m_readout, 1);
    readings->addWidget(m_now);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(readings);
    layout->addWidget(m_view, 1);
    layout->addWidget(m_scroll);
    resize(760, 460);

    // Single shot, because it catches up on changes held back by scheduleRefresh() and is not a
    // steady clock.
    m_refresh.setSingleShot(true);
    connect(&m_refresh, &QTimer::timeout, this, &TrendWindow::refresh);
    connect(&model, &TrendModel::changed, this, &TrendWindow::scheduleRefresh);
    connect(m_span, &QComboBox::currentIndexChanged, this, [this](int index) {
        // The zoomed span's own entry stands after the choices; picking it changes nothing.
        if (index >= int(std::size(kSpans)))
            return;
        // A choice from the list ends both a zoom and a scrolled position: the window follows the
        // newest reading again with the chosen span. The zoom's entry is removed after
        // m_zoomedSpan is cleared, since showZoomedSpan() decides by that member.
        m_spanChoice = index;
        m_zoomedSpan = 0;
        m_fixed.reset();
        showZoomedSpan();
        refresh();
        emit choicesChanged();
    });
    connect(m_range, &QComboBox::currentIndexChanged, this, [this](int index) {
        // The two limits matter only for a fixed range, so they can be edited only then.
        m_low->setEnabled(index == 1);
        m_high->setEnabled(index == 1);
        refresh();
        emit choicesChanged();
    });
    for (QDoubleSpinBox* box : {m_low, m_high}) {
        connect(box, &QDoubleSpinBox::valueChanged, this, &TrendWindow::refresh);
        connect(box, &QDoubleSpinBox::valueChanged, this, &TrendWindow::choicesChanged);
    }
    connect(m_scroll, &QScrollBar::valueChanged, this, &TrendWindow::scrolled);
    // Checking the action goes through its toggled signal to setFieldShown(), so the menu and
    // m_shownFields start out in agreement. It stands after the widgets and connections it depends
    // on.
    m_fieldsMenu->actions().first()->setChecked(true);
    refresh();
}

void TrendWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // scheduleRefresh() drops changes while the window is hidden, so everything that arrived
    // meanwhile is drawn here.
    refresh();
}

// Runs on each change of the model, which may come far faster than a redraw is worth. Soon after a
// redraw the change waits for the timer; otherwise a redraw is queued for the next pass of the
// event loop.
void TrendWindow::scheduleRefresh()
{
    if (!isVisible())
        return;
    if (m_sinceRefresh.isValid() && m_sinceRefresh.elapsed() < kRefreshMs) {
        // A running timer is left alone. Starting it anew on each change would put the redraw off
        // for as long as changes keep coming.
        if (!m_refresh.isActive())
            m_refresh.start(2 * kRefreshMs);
        return;
    }
    // Several changes within one pass of the event loop share a single redraw; refresh() clears
    // the flag.
    if (!m_refreshQueued) {
        m_refreshQueued = true;
        QTimer::singleShot(0, this, &TrendWindow::refresh);
    }
}

// The span a zoom chose goes before the one in the list. It outlives m_fixed, so after follow()
// the window runs along with the newest reading at the zoomed width.
qint64 TrendWindow::span() const
{
    return m_zoomedSpan > 0 ? m_zoomedSpan : m_span->currentData().toLongLong();
}

// Returns the fields in ascending order, so the humidity, field 0, comes first when it is shown.
// exportData() depends on that.
std::vector<int> TrendWindow::shownFields() const
{
    std::vector<int> out;
    for (int f = 0; f < kFields; ++f)
        if (m_shownFields[f])
            out.push_back(f);
    return out;
}

void TrendWindow::setFieldShown(int field, bool shown)
{
    if (field < 0 || field >= kFields || m_shownFields[field] == shown)
        return;
    // The member is set before the action is checked: setChecked() emits toggled, which calls back
    // into this method, and the test above then ends the second call. A click in the menu comes in
    // the other way round and finds the action already checked.
    m_shownFields[field] = shown;
    m_fieldsMenu->actions()[field]->setChecked(shown);
    refresh();
    emit choicesChanged();
}

TrendWindow::Choices TrendWindow::choices() const
{
    // The counterpart of setChoices(). The scrolled position is left out as well, so restored
    // choices start from what setChoices() finds.
    Choices c;
    c.fields = shownFields();
    c.span = m_spanChoice; // a zoom is not kept
    c.fixedRange = m_range->currentIndex() == 1;
    c.low = m_low->value();
    c.high = m_high->value();
    return c;
}

void TrendWindow::setChoices(const Choices& choices)
{
    // Blocks the signals of this window only, so choicesChanged stays silent while choices are put
    // back. The combo boxes and spin boxes still signal, and their handlers do the actual work.
    const QSignalBlocker quiet(this);
    for (int f = 0; f < kFields; ++f)
        setFieldShown(f, std::find(choices.fields.begin(), choices.fields.end(), f) !=
                             choices.fields.end());
    // An index outside kSpans leaves the present span alone. Otherwise a zoom is ended first,
    // because the list may be standing on the zoom's own entry.
    if (choices.span >= 0 && choices.span < int(std::size(kSpans))) {
        m_zoomedSpan = 0;
        showZoomedSpan();
        m_span->setCurrentIndex(choices.span);
    }
    m_low->setValue(choices.low);
    m_high->setValue(choices.high);
    m_range->setCurrentIndex(choices.fixedRange ? 1 : 0);
    refresh();
}

void TrendWindow::showZoomedSpan()
{
    // While zoomed, 时间范围 names the span shown in an entry of its own after the choices, so
    // that it never claims a span the chart does not show; the next choice takes it away.
    const QSignalBlocker quiet(m_span);
    const int choices = int(std::size(kSpans));
    // Back to the choices: the extra entry goes and the last real choice is selected again.
    if (m_zoomedSpan <= 0) {
        while (m_span->count() > choices)
            m_span->removeItem(choices);
        m_span->setCurrentIndex(m_spanChoice);
        return;
    }
    // The extra entry is made once and then rewritten, so turning the wheel further does not add
    // more. It always stands at index kSpans' size, where the handler ignores it.
    if (m_span->count() == choices)
        m_span->addItem(QString());
    m_span->setItemText(choices, spanText(m_zoomedSpan));
    // span() reads m_zoomedSpan first, but the data is set too, so that the entry carries its
    // length as the others do.
    m_span->setItemData(choices, m_zoomedSpan);
    m_span->setCurrentIndex(choices);
}

std::vector<QLineSeries*> TrendWindow::runs(int field) const
{
    // The field's first line can be visible and yet empty, as fillLines() keeps it for the legend,
    // so visibility alone does not tell that something is drawn.
    std::vector<QLineSeries*> out;
    for (QLineSeries* s : m_lines[field])
        if (s->isVisible() && s->count() > 0)
            out.push_back(s);
    return out;
}

std::vector<QLineSeries*> TrendWindow::stationRuns(int station) const
{
    std::vector<QLineSeries*> out;
    // The cast keeps the index within 0 to 255; drawStations() files the lines under the same one.
    for (QLineSeries* s : m_stationLines[std::uint8_t(station)])
        if (s->isVisible() && s->count() > 0)
            out.push_back(s);
    return out;
}

void TrendWindow::scrolled(int value)
{
    // refresh() moves the scroll bar itself, and without this guard its valueChanged would come
    // back here, change m_fixed and start another refresh.
    if (m_updatingScroll)
        return;
    const trend::HumiditySeries& series = m_model.series();
    if (series.empty() || value >= m_scroll->maximum()) {
        m_fixed.reset(); // at the end: follow the newest reading again
    } else {
        // The bar counts whole seconds from the first reading: at 90 the window begins 90,000 ms
        // after it. The width stays that of the window shown, a zoomed one included.
        const qint64 from = series.first().timeMs + qint64(value) * 1000;
        m_fixed = trend::TimeWindow{from, from + m_shown.span()};
    }
    refresh();
}

// Settles the window first, then everything drawn in it. The order of the steps matters: the
// curves need m_shown, and the marks and the cursor need the value axis that updateValueAxes()
// sets.
void TrendWindow::refresh()
{
    // This redraw covers whatever was waiting, so the pending timer is stopped, and the clock that
    // scheduleRefresh() measures by starts again.
    m_refresh.stop();
    m_refreshQueued = false;
    m_sinceRefresh.start();
    const trend::HumiditySeries& series = m_model.series();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Without readings the run is taken to begin and end now, so the chart still has a time axis
    // to show.
    const qint64 first = series.empty() ? now : series.first().timeMs;
    const qint64 last = series.empty() ? now : series.last().timeMs;
    m_shown = m_fixed ? *m_fixed : trend::windowFor(first, last, span(), std::nullopt);

    // The scroll bar counts seconds from the start of the run to the last window.
    m_updatingScroll = true;
    const qint64 width = m_shown.span();
    // A run of one hour seen through a window of ten minutes gives (3,600,000 - 600,000) / 1000 =
    // 3000 steps, with a page of 600. A run shorter than the window gives 0, and the bar is
    // disabled.
    const qint64 maximum = std::max<qint64>(0, (last - first - width) / 1000);
    m_scroll->setRange(0, int(std::min<qint64>(maximum, std::numeric_limits<int>::max())));
    m_scroll->setPageStep(
        int(std::clamp<qint64>(width / 1000, 1, std::numeric_limits<int>::max())));
    // While following, the bar is put at its end, which is also the position scrolled() takes as
    // the wish to follow.
    m_scroll->setValue(m_fixed ? int(std::clamp<qint64>((m_shown.from - first) / 1000, 0, maximum))
                               : m_scroll->maximum());
    m_scroll->setEnabled(maximum > 0);
    m_updatingScroll = false;

    // One station's humidity is the run's; with several, each gets its own curve. A rack's
    // names do not fit in a row above the chart: they stand in a column beside it.
    m_drawsStations = m_model.humidityStations().size() > 1;
    const Qt::Alignment legendAt =
        m_model.humidityStations().size() > kStationsInARow ? Qt::AlignRight : Qt::AlignTop;
    if (m_chart->legend()->alignment() != legendAt)
        m_chart->legend()->setAlignment(legendAt);
    // Hidden fields are passed through as well, since drawField() is what empties and hides their
    // lines.
    for (int f = 0; f < kFields; ++f)
        drawField(f);
    if (m_drawsStations)
        drawStations();
    horizontal(m_alarmHigh, m_model.alarmHigh(), m_shown);
    horizontal(m_alarmLow, m_model.alarmLow(), m_shown);
    updateTicks();
    updateValueAxes();
    drawMarks();
    // The window may have moved on from under a resting mouse; a cursor outside it would point at
    // a time the chart does not show.
    if (m_cursorTime && (*m_cursorTime < m_shown.from || *m_cursorTime > m_shown.to)) {
        m_cursorTime.reset();
        m_cursor->setVisible(false);
        m_readout->clear();
    }
    // m_cursorTime is set whenever the cursor is visible, as wherever the one is cleared the other
    // is hidden too; reading it here relies on that. The line is stretched again because the value
    // axis may have changed.
    if (m_cursor->isVisible())
        m_cursor->replace({QPointF(qreal(*m_cursorTime), m_valueAxis->min()),
                           QPointF(qreal(*m_cursorTime), m_valueAxis->max())});

    // The newest reading of the run, not of the window, so it stays current while the user looks
    // at older times.
    if (series.empty())
        m_now->setText(utf8(trend::texts::kNothingYet));
    else if (m_drawsStations)
        m_now->setText(utf8(trend::texts::kNowStation)
                           .arg(m_model.lastHumidityStation())
                           .arg(series.last().value, 0, 'f', 2));
    else
        m_now->setText(utf8(trend::texts::kNow).arg(series.last().value, 0, 'f', 2));
}

// Makes lines until there are enough and never removes any; fillLines() hides the surplus. At
// least one remains even without data, because timeAt() and drawStations() use the first line
// unasked.
void TrendWindow::ensureLines(std::vector<QLineSeries*>& lines, std::size_t count,
                              const QColor& colour, int field)
{
    // One line per run between gaps; the first keeps the legend's entry.
    while (lines.size() < std::max<std::size_t>(count, 1)) {
        QLineSeries* s = line(QString(), colour, Qt::SolidLine, field == 0 ? 1.5 : 1.2);
        m_chart->addSeries(s);
        s->attachAxis(m_timeAxis);
        s->attachAxis(trend::texts::kInPercent[field] ? m_valueAxis : m_otherAxis);
        lines.push_back(s);
    }
}

// Puts run i into line i. Lines beyond the runs are emptied and hidden, so that a stretch drawn in
// the previous window does not linger.
void TrendWindow::fillLines(std::vector<QLineSeries*>& lines,
                            const std::vector<std::vector<trend::Point>>& runs, bool shown)
{
    for (std::size_t i = 0; i < lines.size(); ++i) {
        QList<QPointF> points;
        if (i < runs.size()) {
            points.reserve(qsizetype(runs[i].size()));
            for (const trend::Point& p : runs[i])
                points.append(QPointF(qreal(p.timeMs), p.value));
        }
        lines[i]->replace(points);
        // The first line follows the choice and not the data, so the curve keeps its legend entry
        // when the window holds no points.
        lines[i]->setVisible(i == 0 ? shown : i < runs.size());
        if (i > 0)
            hideFromLegend(m_chart, lines[i]); // one entry per curve
    }
}

void TrendWindow::drawField(int field)
{
    // With several stations the humidity of the whole run mixes them: each is drawn apart.
    const bool shown = m_shownFields[field] && !(field == 0 && m_drawsStations);
    // For a field that is not shown the list stays empty, and fillLines() thereby clears its lines
    // without the model being asked.
    std::vector<std::vector<trend::Point>> runs;
    if (shown)
        runs = m_model.series(field).visible(m_shown, kDrawBuckets);
    ensureLines(m_lines[field], runs.size(), kColours[field], field);
    fillLines(m_lines[field], runs, shown);
}

void TrendWindow::drawStations()
{
    // Each station has a set of lines of its own, filled in the same way as a field's. All of them
    // follow the choice of field 0, the humidity.
    for (int station : m_model.humidityStations()) {
        std::vector<std::vector<trend::Point>> runs;
        if (m_shownFields[0])
            runs = m_model.stationSeries(station)->visible(m_shown, kDrawBuckets);
        std::vector<QLineSeries*>& lines = m_stationLines[std::uint8_t(station)];
        // Noted before ensureLines(), which creates the first line: that line is then given the
        // station's name once, for the legend and for good.
        const bool made = !lines.empty();
        ensureLines(lines, runs.size(), stationColour(station), 0);
        if (!made)
            lines.front()->setName(stationCaption(station));
        fillLines(lines, runs, m_shownFields[0]);
    }
}

void TrendWindow::updateTicks()
{
    const QDateTime from = QDateTime::fromMSecsSinceEpoch(m_shown.from);
    // The offset from UTC goes along so that the ticks can be set by local time, in which the
    // labels are written.
    const qint64 offsetMs = qint64(from.offsetFromUtc()) * 1000;
    // Before the chart is first laid out its plot area has no width; the window's width less 80
    // pixels stands in for it.
    const int plotWidth =
        int(m_chart->plotArea().width()) > 0 ? int(m_chart->plotArea().width()) : width() - 80;
    // A plot 600 pixels wide asks for 600 / 90 = 6 ticks; a very narrow one still asks for 2.
    const trend::Ticks ticks =
        trend::ticks(m_shown, std::max(2, plotWidth / kTickWidthPx), offsetMs);
    // A category axis keeps its labels until they are removed by name, so the old ones must go
    // before new ones are added. The list is a copy, which makes removing while walking through it
    // possible.
    for (const QString& label : m_timeAxis->categoriesLabels())
        m_timeAxis->remove(label);
    const QString format = QString::fromStdString(ticks.format);
    for (qint64 t : ticks.times)
        m_timeAxis->append(QDateTime::fromMSecsSinceEpoch(t).toString(format), qreal(t));
    m_timeAxis->setStartValue(qreal(m_shown.from));
    m_timeAxis->setRange(qreal(m_shown.from), qreal(m_shown.to));
}

// Gathers the smallest and the largest value of the shown fields within the window, separately for
// the left axis (%RH) and the right one, and sets both axes from them.
void TrendWindow::updateValueAxes()
{
    std::optional<std::pair<double, double>> percent;
    std::optional<std::pair<double, double>> other;
    for (int f : shownFields()) {
        // Field 0 holds the readings of all stations together, so its range also covers the curves
        // drawn per station.
        const std::optional<std::pair<double, double>> r = m_model.series(f).range(m_shown);
        if (!r)
            continue;
        auto& into = trend::texts::kInPercent[f] ? percent : other;
        into = into ? std::pair(std::min(into->first, r->first), std::max(into->second, r->second))
                    : *r;
    }
    if (m_range->currentIndex() == 1) {
        // Keeps the axis at least 0.1 high and the right way up whatever the boxes say: 50 and 50
        // give 49.9 to 50.1, and 60 and 50 give 49.9 to 60.1. With 40 and 60 both values are used
        // as they are.
        m_valueAxis->setRange(std::min(m_low->value(), m_high->value() - 0.1),
                              std::max(m_high->value(), m_low->value() + 0.1));
    } else {
        // Fitted to the curves, so that ±1 %RH is seen; with nothing drawn yet, the alarms or
        // the whole scale.
        if (!percent) {
            // One alarm alone yields a pair of equal values, which has no height of its own;
            // kMinValueSpan is passed to valueRange() below for that case too.
            for (std::optional<double> alarm : {m_model.alarmHigh(), m_model.alarmLow()}) {
                if (alarm)
                    percent = percent ? std::pair(std::min(percent->first, *alarm),
                                                  std::max(percent->second, *alarm))
                                      : std::pair(*alarm, *alarm);
            }
        }
        const auto [low, high] =
            percent ? trend::valueRange(percent->first, percent->second, kMinValueSpan)
                    : std::pair(0.0, 100.0);
        m_valueAxis->setRange(low, high);
    }
    // The right axis appears only if a shown field outside %RH has values in this window.
    m_otherAxis->setVisible(other.has_value());
    if (other) {
        const auto [low, high] = trend::valueRange(other->first, other->second, 2.0);
        m_otherAxis->setRange(low, high);
    }
}

void TrendWindow::drawMarks()
{
    // Along the foot of the chart, under the curve whose readings they explain.
    const double y = m_valueAxis->min() + (m_valueAxis->max() - m_valueAxis->min()) * 0.03;
    std::array<QList<QPointF>, kMarkKinds> points;
    const auto [first, last] = m_model.marksIn(m_shown.from, m_shown.to);
    const auto total = std::distance(first, last);
    // Thins out crowded windows: 10,000 marks give a step of 5, so every fifth is drawn; up to
    // 3,999 the step is 1 and nothing is left out. The count is taken over all kinds together.
    const auto step = std::max<std::ptrdiff_t>(1, total / kMostMarks);
    std::ptrdiff_t i = 0;
    for (auto m = first; m != last; ++m, ++i) {
        if (i % step != 0)
            continue;
        QList<QPointF>& into = points[std::size_t(markKind(m->finding))];
        into.append(QPointF(qreal(m->timeMs), y));
        // A stretch of alike failures is drawn by its first and its last time; a single failure
        // has both the same and gets one point.
        if (m->lastMs != m->timeMs)
            into.append(QPointF(qreal(m->lastMs), y));
    }
    // A kind without marks in this window is hidden, which also takes its name out of the legend.
    for (int k = 0; k < kMarkKinds; ++k) {
        m_marks[std::size_t(k)]->replace(points[std::size_t(k)]);
        m_marks[std::size_t(k)]->setVisible(!points[std::size_t(k)].isEmpty());
    }
    // Each pause by its two ends, a little above the failure marks it may hold.
    const double pauseY = m_valueAxis->min() + (m_valueAxis->max() - m_valueAxis->min()) * 0.06;
    QList<QPointF> pauses;
    const auto [from, to] = m_model.pausesIn(m_shown.from, m_shown.to);
    const auto pauseStep = std::max<std::ptrdiff_t>(1, std::distance(from, to) / kMostMarks);
    i = 0;
    for (auto p = from; p != to; ++p, ++i) {
        if (i % pauseStep != 0)
            continue;
        // A pause that starts and ends at the same millisecond gets one point instead of two on
        // top of each other.
        pauses.append(QPointF(qreal(p->startMs), pauseY));
        if (p->endMs != p->startMs)
            pauses.append(QPointF(qreal(p->endMs), pauseY));
    }
    m_pauseMarks->replace(pauses);
    m_pauseMarks->setVisible(!pauses.isEmpty());
}

// Goes from view to scene to chart coordinates and then to the axis. Only the time is used, so any
// series on the time axis would do; the humidity's first line is taken because it always exists,
// shown or not.
qint64 TrendWindow::timeAt(QPointF viewPos) const
{
    const QPointF scene = m_view->mapToScene(viewPos.toPoint());
    const QPointF inChart = m_chart->mapFromScene(scene);
    return qint64(std::llround(m_chart->mapToValue(inChart, m_lines[0].front()).x()));
}

void TrendWindow::zoomAt(QPointF viewPos, double factor)
{
    // The time under the mouse is handed over as the point to zoom about, so it has to be read
    // while the chart still shows the old window.
    const trend::TimeWindow w = trend::zoomed(m_shown, factor, timeAt(viewPos));
    m_zoomedSpan = w.span();
    m_fixed = w;
    showZoomedSpan();
    refresh();
}

// The pixels are the whole way since the button was pressed, applied to the window of that moment.
// Applying them to the current window would add up the way again with each mouse move.
void TrendWindow::panBy(double pixels)
{
    const double plot = std::max(1.0, m_chart->plotArea().width());
    const trend::HumiditySeries& series = m_model.series();
    const qint64 first = series.empty() ? m_shown.from : series.first().timeMs;
    const qint64 last = series.empty() ? m_shown.to : series.last().timeMs;
    // Dragging to the right leads to earlier times: 60 pixels on a plot of 600, with a window of
    // 600,000 ms, give -60,000 ms, one minute back.
    const auto delta = qint64(std::llround(-pixels * double(m_dragWindow.span()) / plot));
    // If the run is shorter than the window, the limit is moved out to first plus the window's
    // width, so that the window fits between the limits.
    m_fixed =
        trend::panned(m_dragWindow, delta, first, std::max(last, first + m_dragWindow.span()));
    refresh();
}

// Gives up the picked window but not the zoomed span.
void TrendWindow::follow()
{
    m_fixed.reset();
    refresh();
}

void TrendWindow::showCursorAt(QPointF viewPos)
{
    const QPointF inChart = m_chart->mapFromScene(m_view->mapToScene(viewPos.toPoint()));
    // Over the axes, the legend or the margins there is no time to read, so the cursor and its
    // text disappear.
    if (!m_chart->plotArea().contains(inChart)) {
        m_cursorTime.reset();
        m_cursor->setVisible(false);
        m_readout->clear();
        return;
    }
    const qint64 t = timeAt(viewPos);
    // The reach in pixels turned into time: a window of 600,000 ms on 600 pixels gives 600,000 *
    // 12 / 600 = 12,000 ms. It is at least 1 ms, however far the chart is zoomed in.
    const qint64 reach = std::max<qint64>(1, qint64(double(m_shown.span()) * kCursorReachPx /
                                                    std::max(1.0, m_chart->plotArea().width())));
    // The humidity's reading decides the time shown; the other fields give theirs nearest to it.
    std::optional<trend::Point> at = m_model.series().nearest(t, reach);
    // The cursor jumps to the reading it found; with none in reach it stays at the mouse's own
    // time, and other fields can still answer.
    const qint64 time = at ? at->timeMs : t;
    QStringList parts;
    for (int f : shownFields()) {
        if (f == 0 && m_drawsStations) {
            // Each station's reading nearest to that time, named by its station.
            for (int station : m_model.humidityStations())
                if (const std::optional<trend::Point> p =
                        m_model.stationSeries(station)->nearest(time, reach))
                    parts << utf8(trend::texts::kReadoutUnit)
                                 .arg(stationCaption(station), valueText(0, p->value),
                                      utf8(trend::texts::kUnit));
            continue;
        }
        // The humidity reading found above is reused, so its value belongs to exactly the time
        // shown.
        const std::optional<trend::Point> p = f == 0 ? at : m_model.series(f).nearest(time, reach);
        if (!p)
            continue;
        parts << (trend::texts::kInPercent[f]
                      ? utf8(trend::texts::kReadoutUnit)
                            .arg(fieldCaption(f), valueText(f, p->value), utf8(trend::texts::kUnit))
                      : utf8(trend::texts::kReadout).arg(fieldCaption(f), valueText(f, p->value)));
    }
    // A failed request near the cursor names its verdict.
    const auto [first, last] = m_model.marksIn(t - reach, t + reach);
    for (auto m = first; m != last; ++m) {
        const QString text = QString::fromStdString(m->text);
        parts << (m->count == 1 ? text
                                : utf8(trend::texts::kMarkStretch)
                                      .arg(text)
                                      .arg(m->count)
                                      .arg(QDateTime::fromMSecsSinceEpoch(m->lastMs).toString(
                                          QStringLiteral("HH:mm:ss"))));
    }
    // So does a pause of 循环 that the cursor stands in or beside.
    const auto [pauseFrom, pauseTo] = m_model.pausesIn(t - reach, t + reach);
    for (auto p = pauseFrom; p != pauseTo; ++p)
        parts << QString::fromStdString(pauseText(*p));
    m_cursorTime = time;
    m_cursor->setVisible(true);
    // Showing the series has brought its legend marker back, so it is hidden anew each time.
    hideFromLegend(m_chart, m_cursor);
    m_cursor->replace(
        {QPointF(qreal(time), m_valueAxis->min()), QPointF(qreal(time), m_valueAxis->max())});
    m_readout->setText(
        QDateTime::fromMSecsSinceEpoch(time).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) +
        QStringLiteral("  ") + parts.join(QStringLiteral("  ")));
}

// Receives the viewport's events before the chart view does. Returning true keeps an event from
// the view; those that break out of the switch go on to it as usual.
bool TrendWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_view->viewport())
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Wheel: {
        auto* wheel = static_cast<QWheelEvent*>(event);
        // Qt reports 120 for one notch of a common wheel. Two notches up give steps = 2 and the
        // factor kWheelZoom to the power of -2; two down give the inverse.
        const int steps = wheel->angleDelta().y() / 120;
        if (steps != 0)
            zoomAt(wheel->position(), std::pow(kWheelZoom, -steps));
        return true;
    }
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Other buttons pass through, so the right one still opens the context menu.
        if (mouse->button() != Qt::LeftButton)
            break;
        m_dragFrom = mouse->position();
        // Kept for the whole drag, as panBy() measures from this window.
        m_dragWindow = m_shown;
        return true;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (m_dragFrom && (mouse->buttons() & Qt::LeftButton)) {
            const double dx = mouse->position().x() - m_dragFrom->x();
            if (std::abs(dx) >= 1)
                panBy(dx);
        }
        // During a drag too, and after the pan, so the read-out matches the window just moved.
        showCursorAt(mouse->position());
        return true;
    }
    case QEvent::MouseButtonRelease:
        m_dragFrom.reset();
        break;
    case QEvent::MouseButtonDblClick:
        // The first press of a double click has begun a drag; it is ended here so that a small
        // movement does not pan away from the newest reading.
        m_dragFrom.reset();
        follow();
        return true;
    case QEvent::Leave:
        m_cursorTime.reset();
        m_cursor->setVisible(false);
        m_readout->clear();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

// The caller gets a new menu and has to see to its deletion; until then it is a child of the
// window.
QMenu* TrendWindow::contextMenu()
{
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("TrendMenu"));
    QAction* follow = menu->addAction(utf8(trend::texts::kFollow), this, &TrendWindow::follow);
    follow->setEnabled(!following());
    if (m_pickFile) {
        menu->addSeparator();
        menu->addAction(utf8(trend::texts::kExportImage), this, [this] {
            const QString path = withOwnSuffix(
                m_pickFile(this, utf8(trend::texts::kExportImage), utf8(trend::texts::kPngFilter)),
                QStringLiteral("png"));
            // An empty path, such as from a dialog closed without a choice, ends the export
            // without a message.
            if (!path.isEmpty())
                exportImage(path);
        });
        menu->addAction(utf8(trend::texts::kExportData), this, [this] {
            const QString path = withOwnSuffix(
                m_pickFile(this, utf8(trend::texts::kExportData), utf8(trend::texts::kCsvFilter)),
                QStringLiteral("csv"));
            if (!path.isEmpty())
                exportData(path);
        });
    }
    return menu;
}

QString TrendWindow::imageCaption() const
{
    QStringList stations;
    for (int s : m_model.stations())
        stations << QString::number(s);
    const QDateTime from = QDateTime::fromMSecsSinceEpoch(m_shown.from);
    const QDateTime to = QDateTime::fromMSecsSinceEpoch(m_shown.to);
    const QString time = QStringLiteral("HH:mm:ss");
    const QString dateTime = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    // The three values go in with one arg() call, so a percent sign in one of them is not taken
    // for a place to fill. If the window ends on the day it began, the end shows its time alone.
    // simplified() closes the gap left when there is no station.
    return utf8(trend::texts::kImageCaption)
        .arg(stations.isEmpty()
                 ? QString()
                 : utf8(trend::texts::kImageStation).arg(stations.join(QStringLiteral("、"))),
             from.toString(dateTime), to.toString(from.date() == to.date() ? time : dateTime))
        .simplified();
}

bool TrendWindow::exportImage(const QString& path)
{
    // The picture says what it shows: the station, the date and the time span.
    m_chart->setTitle(imageCaption());
    // The title changes the chart's layout, which Qt would do only later; activating it now gets
    // the title into the picture. The same after the grab gives the plot its room back.
    m_chart->layout()->activate();
    const QPixmap picture = m_view->grab();
    m_chart->setTitle(QString());
    m_chart->layout()->activate();
    // The picture is encoded in memory first, so a failure to encode leaves the target file
    // untouched.
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "PNG")) {
        failed(path, buffer.errorString());
        return false;
    }
    // writeWholeFile() reports by text: an empty string is success, anything else is the cause to
    // show.
    if (const QString cause = record::writeWholeFile(path, png); !cause.isEmpty()) {
        failed(path, cause);
        return false;
    }
    return true;
}

bool TrendWindow::exportData(const QString& path)
{
    // The fields drawn, at the finest resolution kept, one row per time any of them has a value.
    // With the humidity drawn per station, one row per station's reading, its station in a
    // column of its own (as the recording has it, so that a spreadsheet filters or pivots by
    // it); the other fields go with the readings of the same reply, or stand in rows of their
    // own without a station.
    const std::vector<int> fields = shownFields();
    const bool byStation =
        m_drawsStations && std::find(fields.begin(), fields.end(), 0) != fields.end();
    // Sorts before the stations' numbers, so a key made with it marks the start of all rows of one
    // time.
    constexpr int kNoStation = -1;
    using Key = std::pair<qint64, int>; // time, station
    // The map keeps the rows sorted by time and then by station, which is the order they are
    // written in. Each row has one cell per field, in the order of the columns.
    std::map<Key, std::vector<std::string>> rows;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (byStation && fields[i] == 0) {
            // The humidity is first among the fields, so the stations' rows exist before the other
            // fields look for rows of the same time.
            for (int station : m_model.humidityStations()) {
                for (const trend::Point& p : m_model.stationSeries(station)->inside(m_shown)) {
                    std::vector<std::string>& row = rows[{p.timeMs, station}];
                    row.resize(fields.size());
                    row[i] = valueText(0, p.value).toStdString();
                }
            }
            continue;
        }
        for (const trend::Point& p : m_model.series(fields[i]).inside(m_shown)) {
            const std::string value = valueText(fields[i], p.value).toStdString();
            // The two bounds enclose all rows of one millisecond. With rows for stations 3 and 7
            // at time 1000, a value of another field at 1000 is written into both; with no row
            // there, one without a station is made. Inserting into a map leaves the end bound
            // valid.
            auto at = rows.lower_bound({p.timeMs, kNoStation});
            const auto end = rows.lower_bound({p.timeMs + 1, kNoStation});
            if (at == end)
                at = rows.emplace(Key{p.timeMs, kNoStation}, std::vector<std::string>()).first;
            for (auto it = at; it != end; ++it) {
                it->second.resize(fields.size());
                it->second[i] = value;
            }
        }
    }
    // A field kept by the ends of its flat stretches held its value in between.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const trend::HumiditySeries& series = m_model.series(fields[i]);
        if (!series.keepsFlatByItsEnds())
            continue;
        // This needs the complete set of rows, as any field may have added times the others lack,
        // so it is a second pass. Cells that already have a value are kept.
        for (auto& [key, row] : rows)
            if (row[i].empty())
                if (const std::optional<trend::Point> p = series.nearest(key.first, 0))
                    row[i] = valueText(fields[i], p->value).toStdString();
    }
    const QDateTime now = QDateTime::currentDateTime();
    // In minutes, with the sign written apart: 480 gives "UTC+08:00" and -210 gives "UTC-03:30".
    const int offset = now.offsetFromUtc() / 60;
    const QString zone = QStringLiteral("UTC%1%2:%3")
                             .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                             .arg(std::abs(offset) / 60, 2, 10, QLatin1Char('0'))
                             .arg(std::abs(offset) % 60, 2, 10, QLatin1Char('0'));
    // The UTF-8 byte order mark, by which spreadsheet programs recognise the encoding of the
    // Chinese captions.
    QByteArray text("\xEF\xBB\xBF");
    text += record::csvField(utf8(trend::texts::kTimeColumn).arg(zone).toStdString());
    if (byStation)
        text += ',' + QByteArray::fromStdString(
                          record::csvField(utf8(trend::texts::kStationColumn).toStdString()));
    for (int f : fields) {
        QString caption = fieldCaption(f);
        if (trend::texts::kInPercent[f])
            caption += QStringLiteral(" (%1)").arg(utf8(trend::texts::kUnit));
        text += ',' + QByteArray::fromStdString(record::csvField(caption.toStdString()));
    }
    text += "\r\n";
    const bool spaced = record::savedSpacedTime();
    // Station and time go out in the order of the header. A row without a station leaves that cell
    // empty, so the columns still line up.
    for (const auto& [key, values] : rows) {
        text += record::csvTime(QDateTime::fromMSecsSinceEpoch(key.first), spaced).toUtf8();
        if (byStation)
            text +=
                ',' + (key.second == kNoStation ? QByteArray() : QByteArray::number(key.second));
        // The values come from valueText(), which writes a point and no separators whatever the
        // locale, so they need no quoting; the captions above do pass through csvField().
        for (const std::string& v : values)
            text += ',' + QByteArray::fromStdString(v);
        text += "\r\n";
    }
    if (const QString cause = record::writeWholeFile(path, text); !cause.isEmpty()) {
        failed(path, cause);
        return false;
    }
    return true;
}

void TrendWindow::failed(const QString& path, const QString& cause)
{
    // Without a notifier nothing is shown, and the false returned by the export is the only sign
    // of the failure.
    if (m_notifier)
        m_notifier->showMessage(utf8(trend::texts::kCannotExport).arg(path, cause),
                                Notifier::Icon::Warning, utf8(trend::texts::kErrorTitle));
}
