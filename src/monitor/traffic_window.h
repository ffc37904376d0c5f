// The traffic monitor's window ("通信监视"): the rows in a table, pause, clear, save as text and
// copy the selected rows; a filter (all rows, only errors, only exceptions, only unanswered
// requests; one station; one direction) and a search for a run of bytes; the whole of the
// current row below the table (a device-information reply with its text); a field that sends one
// frame typed as hex. While it shows, the monitor listens to the line.
#pragma once

#include "app/save_file_picker.h"
#include "frame_sender.h"
#include "traffic_filter.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QSortFilterProxyModel;
class QSpinBox;
class QPushButton;
class QTableView;
class Notifier;
class TrafficMonitor;

class TrafficWindow : public QWidget {
    Q_OBJECT
public:
    TrafficWindow(TrafficMonitor& monitor, Notifier& notifier, SaveFilePicker pickFile,
                  QWidget* parent = nullptr);

    QTableView* table() const { return m_table; }
    QPushButton* pauseButton() const { return m_pause; }
    QPushButton* clearButton() const { return m_clear; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* copyButton() const { return m_copy; }
    QComboBox* showBox() const { return m_show; }
    QSpinBox* stationBox() const { return m_station; }
    QComboBox* directionBox() const { return m_direction; }
    QLineEdit* searchField() const { return m_search; }
    QPlainTextEdit* detailField() const { return m_detail; }
    QLabel* statusLabel() const { return m_status; }
    // One frame typed as hex, sent through `sender` (without one the field is disabled), its
    // verdict shown beside it.
    void setFrameSender(FrameSender sender);
    QLineEdit* sendField() const { return m_sendField; }
    QPushButton* sendButton() const { return m_sendButton; }
    QLabel* sendResult() const { return m_sendResult; }
    void sendFrame();
    // The filter the table shows the rows through.
    monitor::Filter filter() const { return m_filter; }
    // The monitor's row shown at row `viewRow` of the table.
    int modelRow(int viewRow) const;

    // The selected rows as lines of text, in table order.
    QString selectedText() const;
    // Writes every row to the file; false (after a box) when it cannot.
    bool saveTo(const QString& path);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void save();
    void copySelection();
    void updateStatus();
    void followNewRows();
    void scrollToNewest();
    void updateFilter();
    void showDetail();
    void showSendResult(const QString& text, const char* colour, const QString& tip = {});

    TrafficMonitor& m_monitor;
    Notifier& m_notifier;
    SaveFilePicker m_pickFile;
    QTableView* m_table;
    QPushButton* m_pause;
    QPushButton* m_clear;
    QPushButton* m_save;
    QPushButton* m_copy;
    QLabel* m_status;
    QComboBox* m_show;
    QSpinBox* m_station;
    QComboBox* m_direction;
    QLineEdit* m_search;
    QPlainTextEdit* m_detail;
    QLineEdit* m_sendField;
    QPushButton* m_sendButton;
    QLabel* m_sendResult;
    FrameSender m_sender;
    QSortFilterProxyModel* m_proxy;
    monitor::Filter m_filter;
    bool m_following = true; // the table shows the newest row as rows come
    bool m_keepingUp = false;
};
