// The line window ("线路状态"): the line's figures since the start, a strip of bars, one per
// minute, as high as the minute's failed requests, and a table of the minutes, newest first.
// "清零" starts again; "去除适配器回显" strips an echoing adapter's copy of each request at the
// port. Redrawn once a second while it shows, never per reply.
#pragma once

#include "line_stats.h"

#include <QAbstractTableModel>
#include <QTimer>
#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;
class QTableView;

namespace health {

// The minutes as a table, newest first.
class MinuteModel : public QAbstractTableModel {
public:
    explicit MinuteModel(const LineStats& stats, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // Takes in what the statistics hold now.
    void refresh();

private:
    const LineStats& m_stats;
};

// One bar per minute, the newest at the right, as high as its failed requests against the
// highest shown; a minute without failures leaves a thin grey mark.
class MinuteBars : public QWidget {
public:
    explicit MinuteBars(const LineStats& stats, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const LineStats& m_stats;
};

class HealthWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRefreshMs = 1000;
    HealthWindow(LineStats& stats, QWidget* parent = nullptr);

    QLabel* totalsLabel() const { return m_totals; }
    QLabel* timesLabel() const { return m_times; }
    QLabel* echoLabel() const { return m_echo; }
    QTableView* table() const { return m_table; }
    QPushButton* clearButton() const { return m_clear; }
    QCheckBox* stripEchoBox() const { return m_stripEcho; }
    MinuteBars* bars() const { return m_bars; }

    // Redraws from the statistics now.
    void refresh();

signals:
    void stripEchoChosen(bool on);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    LineStats& m_stats;
    MinuteModel* m_model;
    MinuteBars* m_bars;
    QLabel* m_totals;
    QLabel* m_times;
    QLabel* m_echo;
    QTableView* m_table;
    QPushButton* m_clear;
    QCheckBox* m_stripEcho;
    QTimer m_refresh;
};

} // namespace health
