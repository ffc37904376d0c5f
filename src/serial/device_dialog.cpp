/*
 * The path field is the one source of the choice: picking a row only copies that row's preferred
 * path into it, and accepting reads the field alone. The port map supplies the rows, what the COM
 * name leads to now and the form in which a path is saved. Filling the table uses what the map
 * last found, so the map is refreshed first. The note follows each change of the field, while the
 * check against the system waits until the dialog is accepted.
 */
#include "device_dialog.h"

#include "device_path.h"
#include "port_names.h"
#include "port_texts.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// The note (which COM name it is behind, whether this user may open it) stands beside the device.
enum Column { Device, Note, StablePath, Description, Manufacturer, SerialNumber, VidPid, Columns };

} // namespace

DeviceDialog::DeviceDialog(int com, PortMap& map, QWidget* parent)
    : QDialog(parent), m_com(com), m_map(map)
{
    const QString name = QStringLiteral("COM%1").arg(com);
    setWindowTitle(porttext::kDialogTitle.arg(name));
    setWindowModality(Qt::WindowModal);

    m_devices = new QTableWidget(0, Columns, this);
    m_devices->setHorizontalHeaderLabels({porttext::kColumnDevice, porttext::kColumnNote,
                                          porttext::kColumnStablePath, porttext::kColumnDescription,
                                          porttext::kColumnManufacturer,
                                          porttext::kColumnSerialNumber, porttext::kColumnVidPid});
    m_devices->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_devices->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_devices->setSelectionMode(QAbstractItemView::SingleSelection);
    m_devices->verticalHeader()->hide();

    m_noneDetected = new QLabel(porttext::kNoneDetected, this);
    m_path = new QLineEdit(this);
    m_message = new QLabel(this);
    m_message->setWordWrap(true);
    m_message->setStyleSheet(QStringLiteral("color: #c00000"));
    m_message->hide();
    m_note = new QLabel(this);
    m_note->setWordWrap(true);
    m_note->hide();

    m_refresh = new QPushButton(porttext::kRefresh, this);
    m_ok = new QPushButton(porttext::kOk, this);
    m_ok->setDefault(true);
    auto* cancel = new QPushButton(porttext::kCancel, this);

    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(new QLabel(porttext::kPathLabel, this));
    pathRow->addWidget(m_path, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_refresh);
    buttons->addStretch(1);
    buttons->addWidget(m_ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_devices, 1);
    layout->addWidget(m_noneDetected);
    layout->addLayout(pathRow);
    layout->addWidget(m_message);
    layout->addWidget(m_note);
    layout->addLayout(buttons);
    resize(900, 340);

    connect(m_devices, &QTableWidget::itemSelectionChanged, this, [this] {
        // A selected row yields an item for each column; the first one tells the row, and the path
        // comes from the Device cell's user data, which may differ from the text shown.
        const QList<QTableWidgetItem*> selected = m_devices->selectedItems();
        if (!selected.isEmpty())
            m_path->setText(
                m_devices->item(selected.first()->row(), Device)->data(Qt::UserRole).toString());
    });
    connect(m_devices, &QTableWidget::cellDoubleClicked, this, [this] { accept(); });
    connect(m_path, &QLineEdit::textEdited, m_message, &QLabel::hide);
    connect(m_path, &QLineEdit::textChanged, this, &DeviceDialog::updateNote);
    connect(m_refresh, &QPushButton::clicked, this, &DeviceDialog::refresh);
    connect(m_ok, &QPushButton::clicked, this, &DeviceDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &DeviceDialog::reject);

    // What the COM name leads to now, as a start.
    m_map.refresh();
    // Set before the table is filled, because fill() looks for this text to select the matching
    // row.
    m_path->setText(QString::fromStdString(m_map.mapping(com).device));
    fill();
    // An empty path set on the empty field signals no change, so the note, which may still have a
    // variable to name, is brought up to date here.
    updateNote();
}

QString DeviceDialog::note() const
{
    // isHidden() tells whether the label itself was hidden, so the answer holds even before the
    // dialog is shown, when isVisible() would be false.
    return m_note->isHidden() ? QString() : m_note->text();
}

void DeviceDialog::updateNote()
{
    QStringList lines;
    // Judged in the form accept() would save, so that the note and the outcome agree on what is a
    // pseudo-terminal.
    const QString path = m_map.pathToSave(m_path->text().trimmed());
    if (ports::isPseudoTerminal(path.toStdString()))
        lines << porttext::kThisRunOnly;
    const QString variable = PortMap::variable(m_com);
    if (!variable.isEmpty())
        lines << porttext::kVariableOverrides.arg(QStringLiteral("QX39M06_COM%1").arg(m_com),
                                                  variable, QStringLiteral("COM%1").arg(m_com));
    m_note->setText(lines.join(QLatin1Char('\n')));
    m_note->setVisible(!lines.isEmpty());
}

QString DeviceDialog::refusal() const
{
    return m_message->isHidden() ? QString() : m_message->text();
}

void DeviceDialog::refresh()
{
    // The path field is left alone, so a path being typed survives; only its row is looked up
    // again.
    m_map.refresh();
    fill();
}

void DeviceDialog::fill()
{
    const std::vector<ports::Device>& found = m_map.devices();
    const QString current = m_path->text();
    const std::string behindCom = m_map.mapping(m_com).device;

    const QSignalBlocker quiet(m_devices); // refilling is no choice of the operator's
    m_devices->clearContents();
    m_devices->setRowCount(int(found.size()));
    int currentRow = -1;
    for (int row = 0; row < int(found.size()); ++row) {
        const ports::Device& d = found[std::size_t(row)];
        QStringList notes;
        // The COM name may lead to either path of a device. An empty stable path is ruled out
        // first, or it would match a mapping whose device is empty.
        if (d.systemPath == behindCom || (!d.stablePath.empty() && d.stablePath == behindCom))
            notes << porttext::kMappedTo.arg(QStringLiteral("COM%1").arg(m_com));
        if (!d.accessible)
            notes << porttext::kNoPermission;
        // Listed in the order of Column, which the header labels follow too; a column added to one
        // must be added to all three.
        const QString cells[Columns] = {
            QString::fromStdString(d.systemPath),     notes.join(QStringLiteral("；")),
            QString::fromStdString(d.stablePath),     QString::fromStdString(d.description),
            QString::fromStdString(d.manufacturer),   QString::fromStdString(d.serialNumber),
            QString::fromStdString(ports::vidPid(d)),
        };
        for (int column = 0; column < Columns; ++column) {
            auto* item = new QTableWidgetItem(cells[column]);
            item->setToolTip(cells[column]);
            m_devices->setItem(row, column, item);
        }
        const QString preferred = QString::fromStdString(ports::preferredPath(d));
        m_devices->item(row, Device)->setData(Qt::UserRole, preferred);
        // Either form of the path finds its row. The row stays -1 when the field holds a path that
        // is not listed, such as a network address, and nothing is selected then.
        if (current == preferred || current == cells[Device])
            currentRow = row;
    }
    // Signals are still blocked here, so selecting the row does not replace the text in the field
    // with the preferred path.
    if (currentRow >= 0)
        m_devices->selectRow(currentRow);
    m_devices->resizeColumnsToContents();
    // Wide enough for every column whole (a by-id path is long), as far as the screen allows.
    int width = m_devices->frameWidth() * 2 + m_devices->verticalScrollBar()->sizeHint().width();
    for (int column = 0; column < Columns; ++column)
        width += m_devices->columnWidth(column);
    width += layout()->contentsMargins().left() + layout()->contentsMargins().right();
    // With 1200 pixels needed and 1024 available the limit gives 1008, and a dialog 900 wide grows
    // to that; with 700 needed it stays at 900, as it is never narrowed here.
    if (const QScreen* screen = parentWidget() ? parentWidget()->screen() : this->screen())
        width = std::min(width, screen->availableGeometry().width() - 16);
    if (width > this->width())
        resize(width, height());
    m_devices->setVisible(!found.empty());
    m_noneDetected->setVisible(found.empty());
}

void DeviceDialog::refuse(const QString& text)
{
    m_message->setText(text);
    m_message->show();
}

void DeviceDialog::accept()
{
    const QString typed = m_path->text().trimmed();
    if (typed.isEmpty()) {
        refuse(porttext::kPathEmpty);
        return;
    }
    // A device server on the network is saved as typed; whether it answers shows when the
    // port opens.
    const bool network = ports::looksLikeNetworkDevice(typed.toStdString());
    if (network && !ports::networkDevice(typed.toStdString())) {
        refuse(porttext::kPathBadAddress.arg(typed));
        return;
    }
    // A network address has no node in the file system, where checkDevicePath() would look, so it
    // takes the Serial branch directly.
    switch (network ? PathCheck::Serial : checkDevicePath(typed)) {
    case PathCheck::Missing:
        refuse(porttext::kPathMissing.arg(typed));
        return;
    case PathCheck::NotSerial:
        refuse(porttext::kPathNotSerial.arg(typed));
        return;
    case PathCheck::NoPermission:
        // Saved all the same: the choice holds once the operator has the group membership.
        // Opening will fail until then and standard error says why.
    case PathCheck::Serial:
        break;
    }
    // A pseudo-terminal's number goes to whatever process asks for one next: it holds for this
    // run, and the choice saved before stays for the next start.
    const QString toSave = m_map.pathToSave(typed);
    if (ports::isPseudoTerminal(toSave.toStdString())) {
        PortMap::holdForThisRun(m_com, toSave);
        m_chosen = toSave;
        QDialog::accept();
        return;
    }
    // Saving comes before the hold is touched, so after a failure the dialog stays open and an
    // earlier hold for this run is unchanged.
    if (!PortMap::save(m_com, toSave)) {
        refuse(porttext::kSaveFailed.arg(PortMap::settingsFile()));
        return;
    }
    PortMap::holdForThisRun(m_com, QString());
    // Set before QDialog::accept(), whose signals may lead a listener to chosenPath() at once.
    m_chosen = toSave;
    QDialog::accept();
}
