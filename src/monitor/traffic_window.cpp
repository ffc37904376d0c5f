#include "traffic_window.h"

#include "app/notifier.h"
#include "monitor_texts.h"
#include "traffic_monitor.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHideEvent>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

namespace {

QString utf8(const char* text)
{
    return QString::fromUtf8(text);
}

} // namespace

TrafficWindow::TrafficWindow(TrafficMonitor& monitor, Notifier& notifier, SaveFilePicker pickFile,
                             QWidget* parent)
    : QWidget(parent, Qt::Window), m_monitor(monitor), m_notifier(notifier),
      m_pickFile(std::move(pickFile))
{
    setWindowTitle(utf8(monitor::texts::kWindowTitle));
    setObjectName(QStringLiteral("TrafficWindow"));

    m_pause = new QPushButton(utf8(monitor::texts::kPause), this);
    m_pause->setCheckable(true);
    m_clear = new QPushButton(utf8(monitor::texts::kClear), this);
    m_save = new QPushButton(utf8(monitor::texts::kSave), this);
    m_copy = new QPushButton(utf8(monitor::texts::kCopy), this);
    m_status = new QLabel(this);

    m_table = new QTableView(this);
    m_table->setModel(&monitor.model());
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setWordWrap(false);
    m_table->setTextElideMode(Qt::ElideRight);
    m_table->setCornerButtonEnabled(false);
    // Every row has the same height and the columns fixed widths: appending rows never makes
    // the view measure the rows it already has.
    QHeaderView* rows = m_table->verticalHeader();
    rows->setVisible(false);
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(m_table->fontMetrics().height() + 4);
    QHeaderView* columns = m_table->horizontalHeader();
    columns->setSectionResizeMode(QHeaderView::Interactive);
    columns->setStretchLastSection(true);
    const int digit = m_table->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    m_table->setColumnWidth(TrafficModel::TimeColumn, digit * 14);
    m_table->setColumnWidth(TrafficModel::DirectionColumn, digit * 6);
    m_table->setColumnWidth(TrafficModel::BytesColumn, digit * 60);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_pause);
    buttons->addWidget(m_clear);
    buttons->addWidget(m_save);
    buttons->addWidget(m_copy);
    buttons->addStretch(1);
    buttons->addWidget(m_status);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(m_table, 1);
    resize(digit * 150, 480);

    connect(m_pause, &QPushButton::toggled, this, [this](bool on) {
        m_monitor.setPaused(on);
        m_pause->setText(utf8(on ? monitor::texts::kResume : monitor::texts::kPause));
        updateStatus();
    });
    connect(m_clear, &QPushButton::clicked, this, [this] {
        m_monitor.processPending();
        m_monitor.model().clear();
    });
    connect(m_save, &QPushButton::clicked, this, &TrafficWindow::save);
    connect(m_copy, &QPushButton::clicked, this, &TrafficWindow::copySelection);
    auto* copy = new QShortcut(QKeySequence::Copy, m_table);
    copy->setContext(Qt::WidgetShortcut);
    connect(copy, &QShortcut::activated, this, &TrafficWindow::copySelection);

    TrafficModel& model = monitor.model();
    // Whether the view was at the bottom is known only before the rows go in.
    connect(&model, &QAbstractItemModel::rowsAboutToBeInserted, this, [this] {
        const QScrollBar* bar = m_table->verticalScrollBar();
        m_atBottom = bar->value() >= bar->maximum();
    });
    connect(&model, &QAbstractItemModel::rowsInserted, this, &TrafficWindow::followNewRows);
    connect(&model, &QAbstractItemModel::rowsRemoved, this, &TrafficWindow::updateStatus);
    connect(&model, &QAbstractItemModel::modelReset, this, &TrafficWindow::updateStatus);
    connect(&monitor, &TrafficMonitor::loggingChanged, this, &TrafficWindow::updateStatus);
    updateStatus();
}

void TrafficWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_monitor.setShowing(true);
    m_table->scrollToBottom();
}

void TrafficWindow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous()) // minimised, the monitor goes on taking rows
        m_monitor.setShowing(false);
}

void TrafficWindow::followNewRows()
{
    if (m_atBottom)
        m_table->scrollToBottom();
    updateStatus();
}

void TrafficWindow::updateStatus()
{
    QString text = utf8(monitor::texts::kRowCount)
                       .arg(m_monitor.model().rowCount())
                       .arg(m_monitor.model().maxRows());
    if (m_monitor.paused())
        text += utf8(monitor::texts::kPausedNote);
    if (m_monitor.logging())
        text += utf8(monitor::texts::kLogNote).arg(m_monitor.logPath());
    m_status->setText(text);
}

QString TrafficWindow::selectedText() const
{
    QModelIndexList selected = m_table->selectionModel()->selectedRows();
    std::sort(selected.begin(), selected.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QStringList lines;
    for (const QModelIndex& index : selected)
        lines << TrafficModel::lineText(m_monitor.model().row(index.row()));
    return lines.isEmpty() ? QString() : lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

void TrafficWindow::copySelection()
{
    const QString text = selectedText();
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

void TrafficWindow::save()
{
    if (!m_pickFile)
        return;
    const QString path =
        m_pickFile(this, utf8(monitor::texts::kSaveCaption), utf8(monitor::texts::kTextFilter));
    if (!path.isEmpty())
        saveTo(path);
}

bool TrafficWindow::saveTo(const QString& path)
{
    m_monitor.processPending();
    QFile file(path);
    bool ok = file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    const TrafficModel& model = m_monitor.model();
    for (int i = 0; ok && i < model.rowCount(); ++i) {
        const QByteArray line = (TrafficModel::lineText(model.row(i)) + QLatin1Char('\n')).toUtf8();
        ok = file.write(line) == line.size();
    }
    ok = ok && file.flush();
    if (!ok) {
        m_notifier.showMessage(utf8(monitor::texts::kCannotSave).arg(path, file.errorString()),
                               Notifier::Icon::Warning, utf8(monitor::texts::kErrorTitle));
    }
    return ok;
}
