// The dialog that chooses the device behind one COM name: the detected serial devices with what
// the system knows of them, and a field for any path. Accepting checks the path and saves the
// choice; a path that is missing or no serial device is refused in the dialog, and nothing is
// saved.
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
    // The path saved for the COM name, once the dialog has been accepted.
    QString chosenPath() const { return m_chosen; }

    QTableWidget* devices() const { return m_devices; }
    QLineEdit* pathField() const { return m_path; }
    // Why the last path was refused; empty while nothing was.
    QString refusal() const;
    QPushButton* okButton() const { return m_ok; }
    QPushButton* refreshButton() const { return m_refresh; }

    // Lists the devices again (an adapter plugged in since the dialog opened).
    void refresh();

    void accept() override;

private:
    void fill();
    void refuse(const QString& text);

    int m_com;
    PortMap& m_map;
    QString m_chosen;
    QTableWidget* m_devices;
    QLabel* m_noneDetected;
    QLineEdit* m_path;
    QLabel* m_message;
    QPushButton* m_refresh;
    QPushButton* m_ok;
};
