// The traffic monitor's window ("通信监视"): the rows in a table, pause, clear, save as text and
// copy the selected rows. While it shows, the monitor listens to the line.
#pragma once

#include "app/save_file_picker.h"

#include <QWidget>

class QLabel;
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

    TrafficMonitor& m_monitor;
    Notifier& m_notifier;
    SaveFilePicker m_pickFile;
    QTableView* m_table;
    QPushButton* m_pause;
    QPushButton* m_clear;
    QPushButton* m_save;
    QPushButton* m_copy;
    QLabel* m_status;
    bool m_atBottom = true;
};
