/*
 * Shows the rows a TrafficMonitor collects in a table, filters them, copies or saves them, and
 * sends a frame typed as hex. Rows flow from the monitor's model through a filter proxy to the
 * table, so a view row has to pass through modelRow before the model is asked about it. Showing
 * and hiding the window tell the monitor how closely to listen. Two flags steer the scrolling:
 * m_following says whether to stay at the newest row, and m_keepingUp marks moves the code makes
 * itself. A typed frame goes out through the function given to setFrameSender, and its outcome
 * comes back in a callback.
 */
#include "traffic_window.h"

#include "app/notifier.h"
#include "byte_span.h"
#include "modbus/request_frame.h"
#include "monitor_texts.h"
#include "raw_frame.h"
#include "record/whole_file.h"
#include "replies/decoders.h"
#include "traffic_monitor.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHideEvent>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

namespace {

QString utf8(const char* text)
{
    return QString::fromUtf8(text);
}

// The table's rows through the filter the operator chose.
class FilterProxy : public QSortFilterProxyModel {
public:
    FilterProxy(TrafficModel& model, QObject* parent)
        : QSortFilterProxyModel(parent), m_model(model)
    {
        setSourceModel(&model);
    }
    void setFilter(const monitor::Filter& filter)
    {
        m_filter = filter;
        // Makes the proxy ask filterAcceptsRow again for the rows it already has; without it the
        // new filter would reach only rows that come or change later.
        invalidateRowsFilter();
    }

protected:
    // The row number is the source model's, so it can index m_model directly. A default filter
    // lets everything through without looking at the row.
    bool filterAcceptsRow(int row, const QModelIndex&) const override
    {
        // Δt counts from the row before in the whole table, so a filtered view keeps it.
        return m_filter == monitor::Filter{} || monitor::matches(m_model.row(row), m_filter);
    }

private:
    // The same object as sourceModel(), kept under its own type for row(). It belongs to the
    // monitor, which therefore has to outlive the window.
    TrafficModel& m_model;
    monitor::Filter m_filter;
};

// The status line's colours: good, a fault, waiting.
constexpr char kGoodColour[] = "#008000";
constexpr char kBadColour[] = "#c80000";
constexpr char kQuietColour[] = "#606060";

const char* rawFrameError(monitor::RawFrameError error)
{
    switch (error) {
    case monitor::RawFrameError::Empty:
        return monitor::texts::kSendEmpty;
    case monitor::RawFrameError::BadDigit:
        return monitor::texts::kSendBadDigit;
    case monitor::RawFrameError::OddDigits:
        return monitor::texts::kSendOddDigits;
    case monitor::RawFrameError::TooShort:
        return monitor::texts::kSendTooShort;
    case monitor::RawFrameError::TooLong:
        return monitor::texts::kSendTooLong;
    case monitor::RawFrameError::None:
        break;
    }
    return "";
}

QString hexOf(const QByteArray& bytes)
{
    return QString::fromStdString(modbus::dumpHex(byteSpan(bytes))).trimmed();
}

// A device-information reply (function 26, whole, its CRC good) names the unit's type.
QString deviceTypeOf(const monitor::Row& row)
{
    // The size is tested first because bytes[1] is read next. Whatever fails here gives an empty
    // string, which showDetail takes as no extra line to add.
    if (row.direction != monitor::Direction::Received || row.bytes.size() < 2 ||
        row.bytes[1] != 0x26 || !monitor::isSoundReply(row.bytes))
        return {};
    const auto info = replies::deviceInfoFrom(row.bytes);
    if (!info)
        return {};
    const std::string text = replies::deviceInfoText(*info);
    return utf8(monitor::texts::kDeviceType) +
           (text.empty() ? utf8(monitor::texts::kDeviceTypeEmpty) : QString::fromStdString(text));
}

} // namespace

// Widgets are built and given their first values before any signal is connected, so no slot runs
// on a half-built window. The monitor and the notifier are kept by reference and must live as long
// as the window does.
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

    m_show = new QComboBox(this);
    // updateFilter casts this box's index straight to monitor::Show, so the captions must stay in
    // the order of that enum.
    for (const char* caption : {monitor::texts::kShowAll, monitor::texts::kShowErrors,
                                monitor::texts::kShowExceptions, monitor::texts::kShowUnanswered})
        m_show->addItem(utf8(caption));
    m_station = new QSpinBox(this);
    // A spin box shows its special text at its minimum, so -1 must stay the lowest value to read
    // as any station. 0 to 255 are real choices, and each fits the filter's one-byte station.
    m_station->setRange(-1, 255);
    m_station->setValue(-1);
    m_station->setSpecialValueText(utf8(monitor::texts::kAnyStation));
    m_station->setPrefix(utf8(monitor::texts::kStation));
    m_direction = new QComboBox(this);
    // updateFilter reads these by position: 0 sets no direction, 1 is sent, 2 is received.
    m_direction->addItem(utf8(monitor::texts::kAnyDirection));
    m_direction->addItem(utf8(monitor::texts::kSent));
    m_direction->addItem(utf8(monitor::texts::kReceived));
    m_search = new QLineEdit(this);
    m_search->setPlaceholderText(utf8(monitor::texts::kSearch));
    m_search->setClearButtonEnabled(true);
    m_proxy = new FilterProxy(monitor.model(), this);

    m_table = new QTableView(this);
    m_table->setModel(m_proxy);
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
    const QFont fixed = TrafficModel::hexFont();
    // The taller of the two fonts decides, so neither is cut off: heights of 16 and 18 give rows
    // of 22 pixels.
    rows->setDefaultSectionSize(
        std::max(m_table->fontMetrics().height(), QFontMetrics(fixed).height()) + 4);
    // The bytes take whatever width the other columns leave.
    QHeaderView* columns = m_table->horizontalHeader();
    columns->setSectionResizeMode(QHeaderView::Interactive);
    columns->setSectionResizeMode(TrafficModel::BytesColumn, QHeaderView::Stretch);
    columns->setStretchLastSection(false);
    // Widths are counted in digits, so they grow with the font. At 8 pixels a digit the time
    // column gets 112 pixels and the window opens 1360 wide.
    const int digit = m_table->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    m_table->setColumnWidth(TrafficModel::TimeColumn, digit * 14);
    m_table->setColumnWidth(TrafficModel::DeltaColumn, digit * 8);
    m_table->setColumnWidth(TrafficModel::DirectionColumn, digit * 6);
    m_table->setColumnWidth(TrafficModel::VerdictColumn, digit * 52);

    // The whole of the current row, however long its bytes.
    m_detail = new QPlainTextEdit(this);
    m_detail->setReadOnly(true);
    m_detail->setFont(fixed);
    m_detail->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_detail->setFixedHeight(QFontMetrics(fixed).lineSpacing() * 3 + 12);

    m_sendField = new QLineEdit(this);
    m_sendField->setFont(fixed);
    m_sendField->setPlaceholderText(utf8(monitor::texts::kSendPlaceholder));
    m_sendField->setToolTip(utf8(monitor::texts::kSendTip));
    m_sendField->setClearButtonEnabled(true);
    m_sendButton = new QPushButton(utf8(monitor::texts::kSendButton), this);
    m_sendButton->setToolTip(utf8(monitor::texts::kSendTip));
    m_sendResult = new QLabel(this);
    m_sendResult->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Sending stays off until setFrameSender brings a function to send with.
    m_sendField->setEnabled(false);
    m_sendButton->setEnabled(false);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_pause);
    buttons->addWidget(m_clear);
    buttons->addWidget(m_save);
    buttons->addWidget(m_copy);
    buttons->addStretch(1);
    buttons->addWidget(m_status);
    auto* filters = new QHBoxLayout;
    filters->addWidget(m_show);
    filters->addWidget(m_station);
    filters->addWidget(m_direction);
    filters->addWidget(m_search, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addLayout(filters);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_detail);
    auto* send = new QHBoxLayout;
    send->addWidget(new QLabel(utf8(monitor::texts::kSendCaption), this));
    send->addWidget(m_sendField, 3);
    send->addWidget(m_sendButton);
    send->addWidget(m_sendResult, 2);
    layout->addLayout(send);
    resize(digit * 170, 520);

    // Connected only now: setting the station box to -1 above changes its value, and updateFilter
    // would then have run before m_search and m_proxy were made.
    connect(m_show, &QComboBox::currentIndexChanged, this, &TrafficWindow::updateFilter);
    connect(m_direction, &QComboBox::currentIndexChanged, this, &TrafficWindow::updateFilter);
    connect(m_station, &QSpinBox::valueChanged, this, &TrafficWindow::updateFilter);
    connect(m_search, &QLineEdit::textChanged, this, &TrafficWindow::updateFilter);
    // The selection model came with setModel, so this has to follow it. Another setModel on the
    // table would bring a new selection model without this connection.
    connect(m_table->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &TrafficWindow::showDetail);
    // A row can change after it was picked, as when its verdict is amended, so the detail is
    // written again.
    connect(m_proxy, &QAbstractItemModel::dataChanged, this, &TrafficWindow::showDetail);

    connect(m_pause, &QPushButton::toggled, this, [this](bool on) {
        m_monitor.setPaused(on);
        m_pause->setText(utf8(on ? monitor::texts::kResume : monitor::texts::kPause));
        // Called after setPaused, so that paused() already gives the new state the status text
        // reads.
        updateStatus();
    });
    connect(m_clear, &QPushButton::clicked, this, [this] {
        // Rows still waiting in the monitor's batch go into the table first, so they are cleared
        // too instead of turning up just after.
        m_monitor.processPending();
        m_monitor.model().clear();
    });
    connect(m_save, &QPushButton::clicked, this, &TrafficWindow::save);
    connect(m_sendButton, &QPushButton::clicked, this, &TrafficWindow::sendFrame);
    connect(m_sendField, &QLineEdit::returnPressed, this, &TrafficWindow::sendFrame);
    connect(m_copy, &QPushButton::clicked, this, &TrafficWindow::copySelection);
    auto* copy = new QShortcut(QKeySequence::Copy, m_table);
    // Fires only while the table itself has the focus, so the copy key keeps its usual meaning in
    // the detail box and the text fields.
    copy->setContext(Qt::WidgetShortcut);
    connect(copy, &QShortcut::activated, this, &TrafficWindow::copySelection);

    TrafficModel& model = monitor.model();
    // The table follows the newest row until the operator scrolls away from the bottom, and
    // again once they come back to it. Following is a state of its own, not read off the scroll
    // bar when rows come: the bar's range changes after the rows went in, and whenever the view
    // is laid out anew (when it first shows, when it is resized), which would leave it behind.
    QScrollBar* bar = m_table->verticalScrollBar();
    // With a maximum of 500, dragging to 480 stops the following and coming back to 500 starts it
    // again. Moves made by scrollToNewest are left out.
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
        if (!m_keepingUp)
            m_following = value >= bar->maximum();
    });
    connect(bar, &QScrollBar::rangeChanged, this, [this] {
        if (m_following)
            scrollToNewest();
    });
    connect(m_proxy, &QAbstractItemModel::rowsInserted, this, &TrafficWindow::followNewRows);
    connect(&model, &QAbstractItemModel::rowsRemoved, this, &TrafficWindow::updateStatus);
    connect(&model, &QAbstractItemModel::modelReset, this, &TrafficWindow::updateStatus);
    connect(&monitor, &TrafficMonitor::loggingChanged, this, &TrafficWindow::updateStatus);
    updateStatus();
}

// Restoring a minimised window can come here too. Telling the monitor again that it shows changes
// nothing then, but the view still goes to the bottom and follows from there.
void TrafficWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_monitor.setShowing(true);
    scrollToNewest();
}

// Once hidden, the monitor's limit on kept rows falls back to kRememberedRows, and it goes on
// listening only for a log or while feeding is on.
void TrafficWindow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous()) // minimised, the monitor goes on taking rows
        m_monitor.setShowing(false);
}

void TrafficWindow::followNewRows()
{
    if (m_following)
        scrollToNewest();
    updateStatus();
}

// Besides scrolling, this turns following on, whatever it was before; showEvent and updateFilter
// rely on that. m_following is set outright because the scroll bar's handler does nothing while
// m_keepingUp is set.
void TrafficWindow::scrollToNewest()
{
    // The bar may still move while the view settles; that is no choice of the operator's.
    m_keepingUp = true;
    m_table->scrollToBottom();
    m_keepingUp = false;
    m_following = true;
}

// Builds a whole new filter from the four controls at each change, then compares it with the one
// in force.
void TrafficWindow::updateFilter()
{
    monitor::Filter f;
    f.show = static_cast<monitor::Show>(m_show->currentIndex());
    // Station 0 is a filter like the others; only -1 leaves the station unset.
    if (m_station->value() >= 0)
        f.station = std::uint8_t(m_station->value());
    if (m_direction->currentIndex() > 0)
        f.direction = m_direction->currentIndex() == 1 ? monitor::Direction::Sent
                                                       : monitor::Direction::Received;
    const std::optional<monitor::Bytes> pattern =
        monitor::parseHexPattern(m_search->text().toStdString());
    // A search that is no hex yet (still being typed) keeps the last one, and says so.
    m_search->setToolTip(pattern ? QString() : utf8(monitor::texts::kSearchBad));
    m_search->setStyleSheet(pattern ? QString() : QStringLiteral("color: #c00000"));
    f.pattern = pattern ? *pattern : m_filter.pattern;
    // Text that does not parse leaves the old pattern in place, so with nothing else changed the
    // filter is equal and the operator's scroll position is left alone.
    if (f == m_filter)
        return;
    // The window's copy and the proxy's must change together: updateStatus picks its wording from
    // this one while counting the proxy's rows.
    m_filter = f;
    // The constructor made m_proxy a FilterProxy, which the static cast depends on.
    static_cast<FilterProxy*>(m_proxy)->setFilter(f);
    scrollToNewest();
    updateStatus();
}

// If the filter lets through model rows 2, 5 and 9, view row 1 gives 5. A view row out of range
// gives an invalid index, and so -1.
int TrafficWindow::modelRow(int viewRow) const
{
    return m_proxy->mapToSource(m_proxy->index(viewRow, 0)).row();
}

// Serves two signals with different arguments, so it takes none and asks the selection model for
// the current row. With no current row the box is emptied.
void TrafficWindow::showDetail()
{
    const QModelIndex current = m_table->selectionModel()->currentIndex();
    const int row = current.isValid() ? modelRow(current.row()) : -1;
    if (row < 0)
        return m_detail->setPlainText(QString());
    QString text = m_monitor.model().lineText(row);
    if (const QString type = deviceTypeOf(m_monitor.model().row(row)); !type.isEmpty())
        text += QLatin1Char('\n') + type;
    m_detail->setPlainText(text);
}

// An empty function turns the field and the button off again. The sender returns a text if it
// refuses the frame, or an empty string and reports through the callback.
void TrafficWindow::setFrameSender(FrameSender sender)
{
    m_sender = std::move(sender);
    m_sendField->setEnabled(bool(m_sender));
    m_sendButton->setEnabled(bool(m_sender));
}

// Text, tip and colour are replaced together, so nothing of an earlier result stays behind. The
// tip repeats the text and puts any further detail on the lines below.
void TrafficWindow::showSendResult(const QString& text, const char* colour, const QString& tip)
{
    m_sendResult->setText(text);
    m_sendResult->setToolTip(tip.isEmpty() ? text : text + QLatin1Char('\n') + tip);
    m_sendResult->setStyleSheet(QStringLiteral("color: %1").arg(QLatin1String(colour)));
}

void TrafficWindow::sendFrame()
{
    if (!m_sender)
        return;
    const monitor::RawFrame frame = monitor::rawFrameOf(m_sendField->text().toStdString());
    if (frame.error != monitor::RawFrameError::None)
        return showSendResult(utf8(rawFrameError(frame.error)), kBadColour);
    // This constructor copies the bytes, so the array does not depend on the local frame.
    const QByteArray bytes(reinterpret_cast<const char*>(frame.bytes.data()),
                           qsizetype(frame.bytes.size()));
    // Shows the bytes as they go out, with a note when a CRC was added to what was typed.
    const QString sent = utf8(monitor::texts::kSentFrame).arg(hexOf(bytes)) +
                         (frame.crcAdded ? utf8(monitor::texts::kCrcAdded) : QString());
    // The window may be destroyed before the outcome comes. The callback holds this pointer, which
    // turns null then, and its own copy of the sent text, since the local one is gone by that
    // time.
    QPointer<TrafficWindow> self(this);
    const QString refused = m_sender(bytes, [self, sent](const FrameOutcome& outcome) {
        if (!self)
            return;
        // No verdict means the exchange ended without one to judge; the outcome's own text says
        // how.
        if (!outcome.verdict)
            return self->showSendResult(outcome.ended, kBadColour, sent);
        const monitor::Verdict& v = *outcome.verdict;
        QString tip = sent;
        if (!outcome.reply.isEmpty())
            tip += QLatin1Char('\n') + utf8(monitor::texts::kReplyFrame).arg(hexOf(outcome.reply));
        self->showSendResult(QString::fromStdString(monitor::verdictText(v, v.elapsedMs)),
                             v.sound() ? kGoodColour : kBadColour, tip);
    });
    if (!refused.isEmpty())
        return showSendResult(refused, kBadColour);
    // Written after m_sender returns, so the callback has to come later than that: a result shown
    // during the call would be replaced by this text.
    showSendResult(utf8(monitor::texts::kSending), kQuietColour, sent);
}

// Reads everything afresh, so any signal can lead here. Unfiltered it gives the rows held and the
// limit; filtered, the rows shown come first, as in 12 of 300 held with the limit after them.
void TrafficWindow::updateStatus()
{
    const TrafficModel& model = m_monitor.model();
    QString text = m_filter == monitor::Filter{}
                       ? utf8(monitor::texts::kRowCount).arg(model.rowCount()).arg(model.maxRows())
                       : utf8(monitor::texts::kShownCount)
                             .arg(m_proxy->rowCount())
                             .arg(model.rowCount())
                             .arg(model.maxRows());
    if (m_monitor.paused())
        text += utf8(monitor::texts::kPausedNote);
    if (m_monitor.logging())
        text += utf8(monitor::texts::kLogNote).arg(m_monitor.logPath());
    m_status->setText(text);
}

QString TrafficWindow::selectedText() const
{
    QModelIndexList selected = m_table->selectionModel()->selectedRows();
    // The selection model promises no order, so the rows are sorted as the view shows them:
    // picking row 7 and then row 3 still copies 3 before 7.
    std::sort(selected.begin(), selected.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QStringList lines;
    for (const QModelIndex& index : selected)
        lines << m_monitor.model().lineText(modelRow(index.row()));
    // Each line ends with a newline, the last one included; no selection gives an empty string.
    return lines.isEmpty() ? QString() : lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

void TrafficWindow::copySelection()
{
    const QString text = selectedText();
    // With nothing selected the clipboard keeps what it had.
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

void TrafficWindow::save()
{
    if (!m_pickFile)
        return;
    const QString path =
        m_pickFile(this, utf8(monitor::texts::kSaveCaption), utf8(monitor::texts::kTextFilter));
    // An empty path means no file was chosen. The result of saveTo can be dropped here, because it
    // has already shown a message on failure.
    if (!path.isEmpty())
        saveTo(path);
}

// Saves every row the model holds, whatever the filter hides. Waiting rows are brought in first,
// but rows that came while the monitor was paused were not kept for the table and so are not in
// the file.
bool TrafficWindow::saveTo(const QString& path)
{
    m_monitor.processPending();
    QByteArray text;
    const TrafficModel& model = m_monitor.model();
    for (int i = 0; i < model.rowCount(); ++i)
        text += (model.lineText(i) + QLatin1Char('\n')).toUtf8();
    // Whole or not at all: a failure leaves what the file held before.
    if (const QString cause = record::writeWholeFile(path, text); !cause.isEmpty()) {
        m_notifier.showMessage(utf8(monitor::texts::kCannotSave).arg(path, cause),
                               Notifier::Icon::Warning, utf8(monitor::texts::kErrorTitle));
        return false;
    }
    return true;
}
