/*
 * Hooks a device choice onto an existing combo box through event filters and signals, where entry
 * i stands for COM i + 1. A context menu request opens a menu whose own item leads to the device
 * dialog; accepting the dialog selects the entry, runs the caller's selection and rewrites the
 * tooltips. The tooltips are also rewritten each time the drop-down window is shown, from a fresh
 * listing in m_map.
 */
#include "port_chooser.h"

#include "device_dialog.h"
#include "port_texts.h"

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <memory>

PortChooser::PortChooser(QComboBox* portList, std::function<void()> selectPort, DeviceLister lister)
    : QObject(portList), m_ports(portList), m_selectPort(std::move(selectPort)),
      m_map(std::move(lister))
{
    m_choose = new QAction(porttext::kChooseDevice, this);
    connect(m_choose, &QAction::triggered, this, [this] {
        const int index = m_ports->currentIndex();
        if (index >= 0)
            chooseDevice(index + 1);
    });
    connect(m_ports, &QComboBox::currentIndexChanged, this, &PortChooser::updateCurrentToolTip);

    m_ports->installEventFilter(this);
    if (QLineEdit* edit = m_ports->lineEdit())
        edit->installEventFilter(this);
    // The drop-down list is a window of its own, shown each time the list opens, by mouse or key.
    m_popup = m_ports->view()->window();
    m_popup->installEventFilter(this);

    refresh();
}

void PortChooser::refresh()
{
    m_map.refresh();
    for (int i = 0; i < m_ports->count() && i < kPortCount; ++i)
        m_ports->setItemData(i, m_map.toolTip(i + 1), Qt::ToolTipRole);
    // Changing an item's data does not change the index, so no signal would carry the new text to
    // the closed list's own tooltip.
    updateCurrentToolTip();
}

void PortChooser::updateCurrentToolTip()
{
    const int index = m_ports->currentIndex();
    m_ports->setToolTip(index >= 0 ? m_ports->itemData(index, Qt::ToolTipRole).toString()
                                   : QString());
}

DeviceDialog* PortChooser::chooseDevice(int com)
{
    // One dialog at a time: m_dialog is a QPointer and turns null once the closed dialog has
    // deleted itself, so a later call makes a new one.
    if (m_dialog) {
        m_dialog->raise();
        m_dialog->activateWindow();
        return m_dialog;
    }
    auto* dialog = new DeviceDialog(com, m_map, m_ports->window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, com] {
        // As if the operator had picked the entry: it is selected, then the selection runs.
        m_ports->setCurrentIndex(com - 1);
        m_selectPort();
        refresh();
    });
    m_dialog = dialog;
    dialog->open();
    return dialog;
}

bool PortChooser::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ContextMenu &&
        (watched == m_ports || watched == m_ports->lineEdit())) {
        showContextMenu(static_cast<QContextMenuEvent*>(event)->globalPos());
        // Handled here, so the text field does not open its standard menu as well.
        return true;
    }
    if (watched == m_popup && event->type() == QEvent::Show)
        refresh();
    return QObject::eventFilter(watched, event);
}

void PortChooser::showContextMenu(const QPoint& globalPos)
{
    // An editable list keeps its text field's own items (copy, paste, ...) below ours.
    std::unique_ptr<QMenu> menu(
        m_ports->lineEdit() ? m_ports->lineEdit()->createStandardContextMenu() : new QMenu);
    QAction* first = menu->actions().value(0);
    // The menu does not own m_choose, whose parent is the chooser, so the action outlives the
    // menu. When the menu is empty, first is null and insertAction appends.
    menu->insertAction(first, m_choose);
    if (first)
        menu->insertSeparator(first);
    m_choose->setEnabled(m_ports->currentIndex() >= 0);
    menu->exec(globalPos);
}
