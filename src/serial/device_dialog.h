// The dialog that chooses the device behind one COM name: the detected serial devices with what
// the system knows of them, and a field for any path. Accepting checks the path and saves the
// choice; a path that is missing or no serial device is refused in the dialog, and nothing is
// saved. A pseudo-terminal is held for this run only, and the dialog says so; it also says when
// a variable decides the COM name for now.
#pragma once

#include <QDialog>

class PortMap;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

class DeviceDialog : public QDialog {
    Q_OBJECT
public:
    // Lists the devices afresh (through the map) as it opens.
    DeviceDialog(int com, PortMap& map, QWidget* parent = nullptr);

    int com() const { return m_com; }
    // The path chosen for the COM name once the dialog has been accepted: saved, or held for
    // this run when it is a pseudo-terminal.
    QString chosenPath() const { return m_chosen; }

    QTableWidget* devices() const { return m_devices; }
    QLineEdit* pathField() const { return m_path; }
    // Why the last path was refused; empty while nothing was.
    QString refusal() const;
    // What the dialog says of the choice (held for this run, overridden by a variable); empty
    // when nothing.
    QString note() const;
    QPushButton* okButton() const { return m_ok; }
    QPushButton* refreshButton() const { return m_refresh; }

    // Lists the devices again (an adapter plugged in since the dialog opened).
    void refresh();

    void accept() override;

private:
    void fill();
    void refuse(const QString& text);
    void updateNote();

    int m_com;
    PortMap& m_map;
    QString m_chosen;
    QTableWidget* m_devices;
    QLabel* m_noneDetected;
    QLineEdit* m_path;
    QLabel* m_message;
    QLabel* m_note;
    QPushButton* m_refresh;
    QPushButton* m_ok;
};
