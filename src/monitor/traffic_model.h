// The monitor's rows for a table view: bounded (the oldest rows go first), filled in batches so
// that a view does one insert per batch, not one per row.
#pragma once

#include "line_judge.h"

#include <QAbstractTableModel>
#include <QFont>
#include <deque>
#include <optional>

class TrafficModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kMaxRows = 10'000;
    enum Column {
        TimeColumn,
        DeltaColumn,
        DirectionColumn,
        BytesColumn,
        VerdictColumn,
        ColumnCount
    };

    explicit TrafficModel(int maxRows = kMaxRows, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Adds the rows at the end in one insert, after dropping as many of the oldest as the limit
    // asks.
    void append(std::vector<monitor::Row> rows);
    // Gives a request row shown earlier its final verdict; nothing when it is gone already.
    void amend(const monitor::Row& row);
    // Gives a received row shown earlier (the same request and time) the verdict of the reply
    // it turned out to be a piece of; nothing when it is gone already.
    void amendPiece(const monitor::Row& row);
    void clear();

    int maxRows() const { return m_maxRows; }
    // Keeps no more than `rows` (up to maxRows) from now on, dropping the oldest beyond them:
    // fewer while nobody looks, the whole maxRows while the window shows them.
    void setKept(int rows);
    const monitor::Row& row(int i) const { return m_rows[static_cast<std::size_t>(i)]; }

    // The row as one line of text, as the log file and "save" write it: local time
    // yyyy-MM-dd HH:mm:ss.zzz, Δt in ms since the row before (`previousMs`; empty without one),
    // direction, the bytes as upper-case hex pairs separated by blanks, the verdict, separated
    // by tabs.
    static QString lineText(const monitor::Row& row, std::optional<std::int64_t> previousMs);
    // Row `i` as a line, its Δt from the row before it in the table.
    QString lineText(int i) const;
    static QString hexText(const monitor::Bytes& bytes);
    // The font of the bytes: fixed-width on any machine, so that the bytes of a row line up
    // with the row above.
    static QFont hexFont();

private:
    int m_maxRows;
    int m_kept; // at most maxRows
    std::deque<monitor::Row> m_rows;
};
