// The choice of device behind the port list's entries, attached from outside to a port list that
// knows nothing of it: a "选择设备…" item in the list's context menu opens the device dialog for
// the selected COM name, and every entry's tooltip tells the device behind it, whether it is
// present and where the mapping comes from. The devices are listed again whenever the list drops
// down and whenever the dialog opens, so an adapter plugged in meanwhile shows up.
#pragma once

#include "device_dialog.h"
#include "port_names.h"

#include <QObject>
#include <QPointer>
#include <functional>

class QAction;
class QComboBox;

class PortChooser : public QObject {
    Q_OBJECT
public:
    // `selectPort` runs the port selection, as picking an entry does; it runs once after a device
    // has been chosen, with that entry selected.
    // Belongs to the port list.
    PortChooser(QComboBox* portList, std::function<void()> selectPort,
                DeviceLister lister = listSerialDevices);

    // Lists the devices again and rewrites the entries' tooltips.
    void refresh();

    // Opens the device dialog for COMn (without waiting for it) and returns it; when one is open
    // already, that one.
    DeviceDialog* chooseDevice(int com);
    DeviceDialog* dialog() const { return m_dialog; }

    // The context menu's own item.
    QAction* chooseAction() const { return m_choose; }

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showContextMenu(const QPoint& globalPos);
    void updateCurrentToolTip();

    QComboBox* m_ports;
    std::function<void()> m_selectPort;
    PortMap m_map;
    QAction* m_choose;
    QPointer<QWidget> m_popup;
    QPointer<DeviceDialog> m_dialog;
};
