#include "trend_window.h"

#include "trend_model.h"
#include "trend_texts.h"

#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QPen>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QValueAxis>
#include <cmath>

namespace {

QString utf8(const char* text)
{
    return QString::fromUtf8(text);
}

struct SpanChoice {
    const char* caption;
    qint64 ms; // 0: the whole run
};
constexpr SpanChoice kSpans[] = {
    {trend::texts::kSpanMinute, 60'000},
    {trend::texts::kSpanTenMinutes, 600'000},
    {trend::texts::kSpanHour, 3'600'000},
    {trend::texts::kSpanAll, 0},
};
constexpr int kDefaultSpan = 1; // 10 minutes

QLineSeries* line(const char* name, const QColor& colour, Qt::PenStyle style, qreal width)
{
    auto* series = new QLineSeries;
    series->setName(utf8(name));
    QPen pen(colour);
    pen.setStyle(style);
    pen.setWidthF(width);
    series->setPen(pen);
    return series;
}

void horizontal(QLineSeries* series, std::optional<double> value, trend::TimeWindow window)
{
    series->setVisible(value.has_value());
    if (value)
        series->replace({QPointF(qreal(window.from), *value), QPointF(qreal(window.to), *value)});
    else
        series->clear();
}

} // namespace

TrendWindow::TrendWindow(TrendModel& model, QWidget* parent)
    : QWidget(parent, Qt::Window), m_model(model)
{
    setWindowTitle(utf8(trend::texts::kWindowTitle));
    setObjectName(QStringLiteral("TrendWindow"));

    m_humidity = line(trend::texts::kHumidity, QColor(0, 90, 200), Qt::SolidLine, 1.5);
    m_alarmHigh = line(trend::texts::kAlarmHigh, QColor(210, 0, 0), Qt::DashLine, 1.2);
    m_alarmLow = line(trend::texts::kAlarmLow, QColor(230, 130, 0), Qt::DashLine, 1.2);

    m_chart = new QChart;
    m_chart->addSeries(m_humidity);
    m_chart->addSeries(m_alarmHigh);
    m_chart->addSeries(m_alarmLow);
    m_timeAxis = new QDateTimeAxis;
    m_timeAxis->setTickCount(7);
    m_valueAxis = new QValueAxis;
    m_valueAxis->setTitleText(utf8(trend::texts::kUnit));
    m_valueAxis->setLabelFormat(QStringLiteral("%.1f"));
    m_chart->addAxis(m_timeAxis, Qt::AlignBottom);
    m_chart->addAxis(m_valueAxis, Qt::AlignLeft);
    for (QLineSeries* s : {m_humidity, m_alarmHigh, m_alarmLow}) {
        s->attachAxis(m_timeAxis);
        s->attachAxis(m_valueAxis);
    }
    m_chart->legend()->setAlignment(Qt::AlignTop);
    m_chart->setMargins(QMargins(4, 4, 4, 4));

    m_view = new QChartView(m_chart, this);
    m_view->setRenderHint(QPainter::Antialiasing);

    m_span = new QComboBox(this);
    for (const SpanChoice& s : kSpans)
        m_span->addItem(utf8(s.caption), s.ms);
    m_span->setCurrentIndex(kDefaultSpan);
    m_now = new QLabel(this);
    m_scroll = new QScrollBar(Qt::Horizontal, this);

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(utf8(trend::texts::kSpan), this));
    top->addWidget(m_span);
    top->addStretch(1);
    top->addWidget(m_now);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_view, 1);
    layout->addWidget(m_scroll);
    resize(760, 460);

    m_refresh.setSingleShot(true);
    connect(&m_refresh, &QTimer::timeout, this, &TrendWindow::refresh);
    connect(&model, &TrendModel::changed, this, &TrendWindow::scheduleRefresh);
    connect(m_span, &QComboBox::currentIndexChanged, this, [this] {
        m_scrolledTo.reset();
        refresh();
    });
    connect(m_scroll, &QScrollBar::valueChanged, this, &TrendWindow::scrolled);
    refresh();
}

void TrendWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refresh();
}

void TrendWindow::scheduleRefresh()
{
    if (!isVisible())
        return;
    if (m_sinceRefresh.isValid() && m_sinceRefresh.elapsed() < kRefreshMs) {
        if (!m_refresh.isActive())
            m_refresh.start(2 * kRefreshMs);
        return;
    }
    if (!m_refreshQueued) {
        m_refreshQueued = true;
        QTimer::singleShot(0, this, &TrendWindow::refresh);
    }
}

qint64 TrendWindow::span() const
{
    return m_span->currentData().toLongLong();
}

void TrendWindow::scrolled(int value)
{
    if (m_updatingScroll)
        return;
    const trend::HumiditySeries& series = m_model.series();
    if (series.empty() || value >= m_scroll->maximum())
        m_scrolledTo.reset(); // at the end: follow the newest reading again
    else
        m_scrolledTo = series.points().front().timeMs + span() + qint64(value) * 1000;
    refresh();
}

void TrendWindow::refresh()
{
    m_refresh.stop();
    m_refreshQueued = false;
    m_sinceRefresh.start();
    const trend::HumiditySeries& series = m_model.series();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 first = series.empty() ? now : series.points().front().timeMs;
    const qint64 last = series.empty() ? now : series.points().back().timeMs;
    m_shown = trend::windowFor(first, last, span(), m_scrolledTo);

    // The scroll bar counts seconds from the first window to the last.
    m_updatingScroll = true;
    const qint64 maximum = span() > 0 ? std::max<qint64>(0, (last - first - span()) / 1000) : 0;
    m_scroll->setRange(0, int(std::min<qint64>(maximum, std::numeric_limits<int>::max())));
    m_scroll->setPageStep(int(std::max<qint64>(1, span() / 1000)));
    m_scroll->setValue(m_scrolledTo ? int((m_shown.to - first - span()) / 1000)
                                    : m_scroll->maximum());
    m_scroll->setEnabled(maximum > 0);
    m_updatingScroll = false;

    QList<QPointF> points;
    for (const trend::Point& p : series.visible(m_shown, kDrawBuckets))
        points.append(QPointF(qreal(p.timeMs), p.value));
    m_humidity->replace(points);
    horizontal(m_alarmHigh, m_model.alarmHigh(), m_shown);
    horizontal(m_alarmLow, m_model.alarmLow(), m_shown);

    m_timeAxis->setFormat(m_shown.to - m_shown.from > 3 * 3'600'000 ? QStringLiteral("MM-dd HH:mm")
                          : m_shown.to - m_shown.from > 600'000     ? QStringLiteral("HH:mm")
                                                                    : QStringLiteral("HH:mm:ss"));
    m_timeAxis->setRange(QDateTime::fromMSecsSinceEpoch(m_shown.from),
                         QDateTime::fromMSecsSinceEpoch(m_shown.to));

    // The value axis holds the curve and the alarm lines, with a little room around them.
    std::optional<std::pair<double, double>> range = series.range(m_shown);
    for (std::optional<double> alarm : {m_model.alarmHigh(), m_model.alarmLow()}) {
        if (!alarm)
            continue;
        range = range ? std::pair(std::min(range->first, *alarm), std::max(range->second, *alarm))
                      : std::pair(*alarm, *alarm);
    }
    if (!range)
        range = std::pair(0.0, 100.0);
    const double pad = std::max(0.5, (range->second - range->first) * 0.08);
    m_valueAxis->setRange(std::floor(range->first - pad), std::ceil(range->second + pad));
    m_valueAxis->applyNiceNumbers();

    m_now->setText(series.empty()
                       ? utf8(trend::texts::kNothingYet)
                       : utf8(trend::texts::kNow).arg(series.points().back().value, 0, 'f', 2));
}
