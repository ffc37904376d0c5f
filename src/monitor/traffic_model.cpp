/*
 * Holds the monitor's judged rows for a table view and turns them into text, both for the cells
 * and for the tab-separated lines that the log and the window write. TrafficMonitor adds finished
 * batches through append and later changes single verdicts through amend and amendPiece, while
 * views read through data. The row limit is kept by dropping from the front; the row that then
 * becomes the first has its Δt announced anew. Both amend methods search from the newest row and
 * rely on request numbers not falling from one row to the next.
 */
#include "traffic_model.h"

#include "monitor_texts.h"

#include <QBrush>
#include <QColor>
#include <QDateTime>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <algorithm>

namespace {

QString utf8(const char* text)
{
    return QString::fromUtf8(text);
}

QString direction(const monitor::Row& row)
{
    return utf8(row.direction == monitor::Direction::Sent ? monitor::texts::kSent
                                                          : monitor::texts::kReceived);
}

// The switch has no default: a finding added to the enum needs its case here, or it gets an
// invalid QColor.
QColor colour(monitor::Finding finding)
{
    switch (finding) {
    case monitor::Finding::Request:
        return QColor(0, 0, 160);
    case monitor::Finding::Unanswered:
        return QColor(128, 0, 128);
    case monitor::Finding::Good:
        return QColor(0, 110, 0);
    case monitor::Finding::Partial:
        return QColor(170, 90, 0);
    case monitor::Finding::Exception:
        return QColor(200, 0, 120);
    case monitor::Finding::Problem:
        return QColor(210, 0, 0);
    }
    return {};
}

} // namespace

// A limit below 1 becomes 1, so the table can always hold a row. m_kept is initialised from
// m_maxRows, which works only while m_maxRows is declared before it in the class.
TrafficModel::TrafficModel(int maxRows, QObject* parent)
    : QAbstractTableModel(parent), m_maxRows(std::max(maxRows, 1)), m_kept(m_maxRows)
{
}

// Raising the limit brings no dropped rows back. Lowering it trims at once: 10,000 rows under a
// new limit of 2,000 lose rows 0 to 7,999 in one removal.
void TrafficModel::setKept(int rows)
{
    m_kept = std::clamp(rows, 1, m_maxRows);
    if (int(m_rows.size()) <= m_kept)
        return;
    const int drop = int(m_rows.size()) - m_kept;
    beginRemoveRows({}, 0, drop - 1);
    m_rows.erase(m_rows.begin(), m_rows.begin() + drop);
    m_rows.shrink_to_fit();
    endRemoveRows();
    // m_kept is at least 1, so a row 0 is left. It has lost the row its Δt was counted from, and
    // the cell must turn empty.
    emit dataChanged(index(0, DeltaColumn), index(0, DeltaColumn));
}

int TrafficModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int TrafficModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TrafficModel::data(const QModelIndex& index, int role) const
{
    // row() checks no bounds, so an index past the end has to be turned away first.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const monitor::Row& r = row(index.row());
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case TimeColumn:
            return QDateTime::fromMSecsSinceEpoch(r.timeMs).toString(
                QStringLiteral("HH:mm:ss.zzz"));
        case DeltaColumn:
            // Since the row before: the controller's answer time, or the gap between polls.
            if (index.row() == 0)
                return {};
            return QString::number(r.timeMs - row(index.row() - 1).timeMs);
        case DirectionColumn:
            return direction(r);
        case BytesColumn:
            return hexText(r.bytes);
        case VerdictColumn:
            return QString::fromStdString(r.verdict);
        }
        break;
    // The whole text for cells whose width may cut it off, and the date that the time column
    // leaves out.
    case Qt::ToolTipRole:
        switch (index.column()) {
        case TimeColumn:
            return QDateTime::fromMSecsSinceEpoch(r.timeMs).toString(
                QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        case BytesColumn:
            return hexText(r.bytes);
        case VerdictColumn:
            return QString::fromStdString(r.verdict);
        }
        break;
    case Qt::ForegroundRole:
        if (index.column() == VerdictColumn || index.column() == DirectionColumn)
            return QBrush(colour(r.finding));
        break;
    case Qt::FontRole:
        // Bytes line up in columns, so that a reply can be read against the one above.
        if (index.column() == BytesColumn)
            return hexFont();
        break;
    case Qt::TextAlignmentRole:
        if (index.column() == DeltaColumn)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        break;
    default:
        break;
    }
    return {};
}

QVariant TrafficModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case TimeColumn:
        return utf8(monitor::texts::kColumnTime);
    case DeltaColumn:
        return utf8(monitor::texts::kColumnDelta);
    case DirectionColumn:
        return utf8(monitor::texts::kColumnDirection);
    case BytesColumn:
        return utf8(monitor::texts::kColumnBytes);
    case VerdictColumn:
        return utf8(monitor::texts::kColumnVerdict);
    }
    return {};
}

// Drops before it inserts, so that a view is not shown more than m_kept rows. With a limit of
// 2,000, 1,990 rows held and 30 coming, total is 2,020: rows 0 to 19 go, 1,970 stay, and the new
// ones become rows 1,970 to 1,999.
void TrafficModel::append(std::vector<monitor::Row> rows)
{
    if (rows.empty())
        return;
    const std::size_t limit = static_cast<std::size_t>(m_kept);
    // A batch longer than the limit loses its own oldest rows. After this, total can exceed the
    // limit only when the table holds rows, so drop is at least 1 and the removal range is valid.
    if (rows.size() > limit)
        rows.erase(rows.begin(), rows.end() - static_cast<std::ptrdiff_t>(limit));

    const std::size_t total = m_rows.size() + rows.size();
    if (total > limit) {
        const int drop = static_cast<int>(std::min(m_rows.size(), total - limit));
        beginRemoveRows({}, 0, drop - 1);
        m_rows.erase(m_rows.begin(), m_rows.begin() + drop);
        endRemoveRows();
    }
    // If the batch pushed out every old row, there is no row 0 to announce yet.
    if (!m_rows.empty() && total > limit) {
        // The new first row has no row before it any more.
        emit dataChanged(index(0, DeltaColumn), index(0, DeltaColumn));
    }
    const int first = static_cast<int>(m_rows.size());
    beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
    for (monitor::Row& r : rows)
        m_rows.push_back(std::move(r));
    endInsertRows();
}

// Changes only the verdict and the finding. On the way back from the newest row it passes replies
// with the same request number until it meets the sent row.
void TrafficModel::amend(const monitor::Row& amended)
{
    for (std::size_t i = m_rows.size(); i-- > 0;) {
        monitor::Row& r = m_rows[i];
        if (r.request < amended.request)
            return; // older rows answer older requests
        if (r.direction == monitor::Direction::Sent && r.request == amended.request) {
            r.verdict = amended.verdict;
            r.finding = amended.finding;
            const int at = static_cast<int>(i);
            emit dataChanged(index(at, 0), index(at, ColumnCount - 1));
            return;
        }
    }
}

// The request number alone does not tell the pieces of one reply apart, so the time must match
// too. Pieces still waiting in the monitor's batch are changed there and do not come here.
void TrafficModel::amendPiece(const monitor::Row& amended)
{
    for (std::size_t i = m_rows.size(); i-- > 0;) {
        monitor::Row& r = m_rows[i];
        if (r.request < amended.request)
            return;
        if (r.direction == monitor::Direction::Received && r.request == amended.request &&
            r.timeMs == amended.timeMs) {
            r.verdict = amended.verdict;
            r.finding = amended.finding;
            const int at = static_cast<int>(i);
            emit dataChanged(index(at, 0), index(at, ColumnCount - 1));
            return;
        }
    }
}

// A reset, so views and proxies drop the indexes they hold; the limit in m_kept stays as it was.
void TrafficModel::clear()
{
    beginResetModel();
    m_rows.clear();
    m_rows.shrink_to_fit();
    endResetModel();
}

QString TrafficModel::lineText(int i) const
{
    return lineText(row(i), i > 0 ? std::optional<std::int64_t>(row(i - 1).timeMs) : std::nullopt);
}

QString TrafficModel::hexText(const monitor::Bytes& bytes)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                          static_cast<qsizetype>(bytes.size()))
                                   .toHex(' ')
                                   .toUpper());
}

// Without a previous time the Δt field is empty but its tabs stay, so the verdict is the fifth
// field either way. A row at 1250 ms after one at 1000 ms gets 250.
QString TrafficModel::lineText(const monitor::Row& row, std::optional<std::int64_t> previousMs)
{
    return QDateTime::fromMSecsSinceEpoch(row.timeMs)
               .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) +
           QLatin1Char('\t') +
           (previousMs ? QString::number(row.timeMs - *previousMs) : QString()) +
           QLatin1Char('\t') + direction(row) + QLatin1Char('\t') + hexText(row.bytes) +
           QLatin1Char('\t') + QString::fromStdString(row.verdict);
}

namespace {

// Every character a row of bytes is made of has the same advance.
bool hexLinesUp(const QFont& font)
{
    const QFontMetricsF metrics(font);
    const qreal advance = metrics.horizontalAdvance(QLatin1Char('0'));
    for (QChar c : QStringLiteral("123456789ABCDEF "))
        if (!qFuzzyCompare(metrics.horizontalAdvance(c), advance))
            return false;
    // Widths that are all 0 pass the comparisons above; this turns such a font away.
    return advance > 0;
}

} // namespace

// Worked out once, at the first call, so the GUI application must exist by then.
QFont TrafficModel::hexFont()
{
    // The desktop's fixed-width font, unless its digits and letters do not line up (some
    // desktops name a proportional family there); then one that the package brings along.
    static const QFont font = [] {
        QFont chosen = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        if (hexLinesUp(chosen))
            return chosen;
        for (const QString& family :
             {QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono"),
              QStringLiteral("Noto Sans Mono")}) {
            QFont candidate(family, chosen.pointSize());
            candidate.setStyleHint(QFont::TypeWriter);
            // Qt silently substitutes another font for a family that is not installed; QFontInfo
            // tells which one was really taken.
            if (QFontInfo(candidate).family() == family && hexLinesUp(candidate))
                return candidate;
        }
        return chosen;
    }();
    return font;
}
