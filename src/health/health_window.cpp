/*
 * Shows the line statistics in three forms: labels for the totals, bars for the failed requests
 * and a table of minutes. The model, the bars and the window keep references to one LineStats and
 * store no figures of their own, so that object must outlive them. HealthWindow::refresh is the
 * one path by which new figures reach the screen: it sets the labels, resets the model and asks
 * the bars to repaint. It runs from the constructor, on showing, on each timer tick and after a
 * clear.
 */
#include "health_window.h"

#include "health_texts.h"

#include <QCheckBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace health {

namespace {

QString utf8(const char* text)
{
    return QString::fromUtf8(text);
}

// Column 0 is the time, so column n shows figures()[n - 1]; the column numbers below depend on
// that order.
constexpr int kColumns = int(std::size(texts::kColumns));
constexpr int kBarWidth = 3; // px, with a pixel between bars
// The columns of the failures, from 无应答 to 无主字节; the counts end with them.
constexpr int kFirstFailure = 3;
// Also the number of counts, as columns 1 to 13 hold them; the reply times follow from 14.
constexpr int kLastFailure = 13;

QString minuteText(std::int64_t startMs)
{
    return QDateTime::fromMSecsSinceEpoch(startMs).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

} // namespace

MinuteModel::MinuteModel(const LineStats& stats, QObject* parent)
    : QAbstractTableModel(parent), m_stats(stats)
{
}

int MinuteModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_stats.minuteCount());
}

int MinuteModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumns;
}

QVariant MinuteModel::data(const QModelIndex& index, int role) const
{
    // The statistics can shrink between two refreshes, by a clear for instance, while the view
    // still asks for its old rows. Without this check the unsigned subtraction below would wrap.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    // Row 0 is the newest minute: with 10 minutes, row 0 reads index 9 and row 9 reads index 0.
    const Minute m = m_stats.minute(m_stats.minuteCount() - 1 - std::size_t(index.row()));
    switch (role) {
    case Qt::DisplayRole:
        if (index.column() == 0)
            return minuteText(m.startMs);
        return QString::fromStdString(figures(m.counts, m.times)[std::size_t(index.column() - 1)]);
    case Qt::ToolTipRole:
        // Column 10 counts the exception replies; its tooltip breaks that count down by code.
        if (index.column() == 10 && m.counts.exceptions > 0)
            return utf8(texts::kExceptionCodes) + QLatin1Char(' ') +
                   QString::fromStdString(exceptionCodes(m.counts));
        break;
    case Qt::TextAlignmentRole:
        return int((index.column() == 0 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter);
    // Judged by the text of the figure, so a late count turns red even where the slow reply was
    // otherwise good and faults() stays 0.
    case Qt::ForegroundRole:
        // The failures (no reply to stray bytes) in red where there were any.
        if (index.column() >= kFirstFailure && index.column() <= kLastFailure &&
            figures(m.counts, m.times)[std::size_t(index.column() - 1)] != "0")
            return QColor(192, 0, 0);
        break;
    default:
        break;
    }
    return {};
}

QVariant MinuteModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < kColumns)
        return utf8(texts::kHeadings[section]);
    return QAbstractTableModel::headerData(section, orientation, role);
}

void MinuteModel::refresh()
{
    // A full reset, because a new minute moves every row down by one and a clear removes them all.
    // The view reads everything again and loses its selection.
    beginResetModel();
    endResetModel();
}

MinuteBars::MinuteBars(const LineStats& stats, QWidget* parent) : QWidget(parent), m_stats(stats)
{
    setMinimumHeight(40);
}

QSize MinuteBars::sizeHint() const
{
    return {60 * (kBarWidth + 1), 60};
}

void MinuteBars::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(250, 250, 250));
    const std::size_t count = m_stats.minuteCount();
    // Only as many of the newest minutes as fit, at 4 px each: a width of 240 shows 60. The scale
    // is taken from these alone, so an old peak that has left the strip no longer flattens the
    // rest.
    const std::size_t shown = std::min<std::size_t>(count, std::size_t(width() / (kBarWidth + 1)));
    std::uint64_t highest = 1;
    for (std::size_t i = count - shown; i < count; ++i)
        highest = std::max(highest, m_stats.minute(i).counts.faults());
    for (std::size_t k = 0; k < shown; ++k) {
        const std::uint64_t faults = m_stats.minute(count - 1 - k).counts.faults();
        // Counted from the right edge: at a width of 240 the newest bar starts at 236 and covers
        // three pixels, leaving the last one as the gap.
        const int x = width() - int(k + 1) * (kBarWidth + 1);
        if (faults == 0) {
            p.fillRect(x, height() - 1, kBarWidth, 1, QColor(170, 170, 170));
            continue;
        }
        // In proportion to the highest, but at least 2 px, so that a single failure still stands
        // out from the 1 px mark of a minute without any. At a height of 60, 1 failure against a
        // highest of 4 gives 58 / 4, cut to 14 px.
        const int h = std::max(2, int(double(height() - 2) * double(faults) / double(highest)));
        p.fillRect(x, height() - h, kBarWidth, h, QColor(200, 30, 30));
    }
}

HealthWindow::HealthWindow(LineStats& stats, QWidget* parent)
    : QWidget(parent, Qt::Window), m_stats(stats)
{
    setWindowTitle(utf8(texts::kWindowTitle));
    setObjectName(QStringLiteral("HealthWindow"));
    // On lines of its own, each broken between two figures (never inside a caption and its figure).
    m_totals = new QLabel(this);
    m_totals->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_times = new QLabel(this);
    m_echo = new QLabel(this);
    m_stripEcho = new QCheckBox(utf8(texts::kStripEcho), this);
    m_stripEcho->setToolTip(utf8(texts::kStripEchoTip));
    m_clear = new QPushButton(utf8(texts::kClear), this);
    m_bars = new MinuteBars(stats, this);
    m_model = new MinuteModel(stats, this);
    m_table = new QTableView(this);
    m_table->setModel(m_model);
    m_table->verticalHeader()->setVisible(false);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // All rows share one height taken from the font, and the user cannot drag it.
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 4);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);

    auto* top = new QHBoxLayout;
    top->addWidget(m_echo, 1);
    top->addWidget(m_stripEcho);
    top->addWidget(m_clear);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_totals);
    layout->addWidget(m_times);
    layout->addWidget(m_bars);
    layout->addWidget(m_table, 1);
    resize(900, 480);

    m_refresh.setInterval(kRefreshMs);
    connect(&m_refresh, &QTimer::timeout, this, &HealthWindow::refresh);
    // Redraws at once instead of leaving the old figures up until the next tick.
    connect(m_clear, &QPushButton::clicked, this, [this] {
        m_stats.clear();
        refresh();
    });
    // Only passed on: nothing in this class strips the echo. The toggled signal also comes when
    // code changes the box's state, so that reaches the listeners as well.
    connect(m_stripEcho, &QCheckBox::toggled, this, &HealthWindow::stripEchoChosen);
    refresh();
}

void HealthWindow::showEvent(QShowEvent* event)
{
    // No tick comes while the window is hidden, so the figures are brought up to date here; the
    // first tick follows only after a full interval.
    QWidget::showEvent(event);
    refresh();
    m_refresh.start();
}

void HealthWindow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_refresh.stop();
}

void HealthWindow::refresh()
{
    const Counts& c = m_stats.totals();
    // Late replies and stray bytes are asked for too, since after a clear either can arrive before
    // any new request has been counted.
    if (c.requests == 0 && c.strayBytes == 0 && c.late == 0) {
        m_totals->setText(utf8(texts::kNothingYet));
    } else {
        const std::vector<std::string> f = figures(c, {});
        QStringList parts;
        // Only the 13 counts; the reply times, left empty by the {} above, have a label of their
        // own. The exception codes, if there are any, become part 14 and so get the third line
        // below.
        for (int i = 0; i < kLastFailure; ++i)
            parts << utf8(texts::kColumns[i + 1]) + QLatin1Char(' ') +
                         QString::fromStdString(f[std::size_t(i)]);
        if (c.exceptions > 0)
            parts << utf8(texts::kExceptionCodes) + QLatin1Char(' ') +
                         QString::fromStdString(exceptionCodes(c));
        QString since;
        if (m_stats.minuteCount() > 0)
            since = utf8(texts::kSince).arg(minuteText(m_stats.minute(0).startMs)) +
                    QStringLiteral("：");
        // The requests and how they went, then the kinds of failure, then the exception codes.
        QStringList lines{since + parts.mid(0, 6).join(QStringLiteral("　")),
                          parts.mid(6, kLastFailure - 6).join(QStringLiteral("　"))};
        if (parts.size() > kLastFailure)
            lines << parts.mid(kLastFailure).join(QStringLiteral("　"));
        m_totals->setText(lines.join(QLatin1Char('\n')));
    }
    const ReplyTimes t = m_stats.totalTimes();
    // Each arg fills the lowest marker still open, so the order must be that of the text. The
    // percent sign after 95 is followed by a blank and is no marker.
    m_times->setText(t.count == 0
                         ? utf8(texts::kNoTimes)
                         : utf8(texts::kTimes).arg(t.least).arg(t.median).arg(t.p95).arg(t.most));
    m_echo->setText(c.adapterEchoes > 0 ? utf8(texts::kEchoSeen).arg(c.adapterEchoes)
                                        : utf8(texts::kNoEcho));
    m_model->refresh();
    m_bars->update();
}

} // namespace health
