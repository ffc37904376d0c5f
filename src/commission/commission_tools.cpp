/*
 * Searches a line for units, writes or verifies their parameter sets, saves and loads those sets
 * as files, and takes units one after another into a report. CommissionTools owns the one Engine
 * and lends it to dialogs that it builds on first use and keeps. A dialog checks that the line is
 * free, sets m_running, names the line and starts a sequence; progress and results come back as
 * Engine signals. Since one Engine serves several windows, the dialogs here drop its signals
 * unless their own m_running is set. Closing a dialog during a run asks the Engine to stop.
 */
#include "commission_tools.h"

#include "app/frm_main.h"
#include "app/modal_boxes.h"
#include "app/notifier.h"
#include "app/number_text.h"
#include "app/status_line.h"
#include "app/tool_settings.h"
#include "app/tool_windows.h"
#include "commission_texts.h"
#include "ops/messages.h"
#include "report_file.h"
#include "serial/line_owner.h"
#include "serial/line_texts.h"
#include "serial/qt_serial_port_control.h"
#include "unit_record_texts.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace commission {

namespace {

// 不一致 and 不合格 in the commissioning tools' lists: the red of the health window's failures.
const QColor kFailedText(192, 0, 0);

} // namespace

// The returned function runs the dialog modally and gives back one path. An empty string stands
// for a cancelled dialog, so callers test isEmpty() and leave things as they were.
OpenFilePicker openFileDialogPicker()
{
    return [](QWidget* parent, const QString& caption, const QString& filter) {
        QFileDialog dialog(parent, caption, QString(), filter);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        // Both calls come before exec(), which shows the dialog and does not return until it is
        // closed.
        prepareFileDialog(dialog);
        placeDialog(dialog, parent);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return QString();
        return dialog.selectedFiles().constFirst();
    };
}

// The scope object is never used by name: it lives until the function returns, so it spans the
// whole time the box is up. A title from the caller wins; an empty one is replaced according to
// the icon.
void CountedBoxes::showMessage(const QString& text, Icon icon, const QString& title)
{
    const modal::Scope open;
    // Titled as the window's own boxes are: an error is 出错提示, anything else 提示.
    m_boxes.showMessage(text, icon,
                        !title.isEmpty()                  ? title
                        : icon == Notifier::Icon::Warning ? texts::kErrorTitle
                                                          : texts::kInfoTitle);
}

// Holds the same scope as showMessage while the question is open, but hands the title on as it
// came, even when it is empty.
int CountedBoxes::ask(const QString& text, const QStringList& buttons, const QString& title)
{
    const modal::Scope open;
    return m_boxes.ask(text, buttons, title);
}

// --- 搜索设备… ---------------------------------------------------------------------------

FindDialog::FindDialog(Engine& engine, QtSerialPortControl& port, QWidget* parent)
    : QDialog(parent), m_engine(engine), m_port(port)
{
    setWindowTitle(texts::kFindTitle);
    setObjectName(QStringLiteral("FindDialog"));
    m_scan = new QCheckBox(texts::kScanStations, this);
    m_findAll = new QCheckBox(texts::kFindAll, this);
    m_progress = new QProgressBar(this);
    m_step = new QLabel(this);
    m_list = new QTreeWidget(this);
    m_list->setRootIsDecorated(false);
    m_list->setHeaderLabels(
        {texts::kColumnBaud, texts::kColumnStation, texts::kColumnHumidity, texts::kColumnType});
    m_start = new QPushButton(texts::kStart, this);
    m_stop = new QPushButton(texts::kStop, this);
    m_use = new QPushButton(texts::kUse, this);
    auto* close = new QPushButton(texts::kClose, this);
    // Nothing runs and nothing is selected yet. From here start() and finished() switch these
    // buttons, and the selection handler below switches m_use as well.
    m_stop->setEnabled(false);
    m_use->setEnabled(false);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_start);
    buttons->addWidget(m_stop);
    buttons->addStretch();
    buttons->addWidget(m_use);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_scan);
    layout->addWidget(m_findAll);
    layout->addWidget(m_progress);
    layout->addWidget(m_step);
    layout->addWidget(m_list, 1);
    layout->addLayout(buttons);
    resize(520, 320);

    connect(m_start, &QPushButton::clicked, this, &FindDialog::start);
    connect(m_stop, &QPushButton::clicked, &m_engine, &Engine::stop);
    connect(m_use, &QPushButton::clicked, this, &FindDialog::use);
    connect(close, &QPushButton::clicked, this, &FindDialog::reject);
    // m_use follows the selection even during a search, so a unit can be taken as soon as it is
    // listed.
    connect(m_list, &QTreeWidget::itemSelectionChanged, this,
            [this] { m_use->setEnabled(!m_list->selectedItems().isEmpty()); });
    // The rack window works on the same engine, so a step that belongs to another tool's sequence
    // must not move this bar.
    connect(&m_engine, &Engine::progress, this, [this](int done, int total, const QString& step) {
        if (!m_running)
            return;
        // QProgressBar shows a busy animation for the range 0 to 0, so a total of 0 becomes 1. An
        // empty step leaves the last text standing.
        m_progress->setRange(0, std::max(1, total));
        m_progress->setValue(done);
        if (!step.isEmpty())
            m_step->setText(step);
    });
    // The unit and its list row are appended together, so row n of the list is m_units[n]. use()
    // depends on this: sorting the list or skipping a row here would make it pick another unit.
    connect(&m_engine, &Engine::unitFound, this, [this](const FoundUnit& unit) {
        if (!m_running)
            return;
        m_units.push_back(unit);
        m_list->addTopLevelItem(
            new QTreeWidgetItem({QString::number(unit.baud), QString::number(unit.station),
                                 unit.humidity, unit.deviceType}));
    });
    // The vector that comes with the signal is not needed, because m_units has been filled unit by
    // unit as they were found.
    connect(&m_engine, &Engine::findFinished, this,
            [this](Outcome outcome, const std::vector<FoundUnit>&) { finished(outcome); });
}

// Just stores the range; start() copies it into the options, so a change made during a search
// counts from the next one.
void FindDialog::setStations(int first, int last)
{
    m_first = first;
    m_last = last;
}

// Starts a search with the options as they are ticked now. The boxes are disabled until finished()
// so that what they show stays true to the running search.
void FindDialog::start()
{
    if (m_running)
        return;
    // Asked again although showFind() has asked already: the dialog may have been open for a while
    // before 开始 is pressed.
    if (const LineOwner& line = m_engine.line(); line.sequenceHolds())
        return m_step->setText(line.refusal());
    FindOptions options;
    // The rate the line runs at is the likeliest. A device server's line runs at the rate it
    // was set to, whatever is asked of it: there only the stations are tried.
    const int current = m_port.baudRate();
    options.rates =
        m_port.isNetwork() ? std::vector<int>{current} : FindOptions::ratesFrom(current);
    options.scanStations = m_scan->isChecked();
    options.stopAtFirst = !m_findAll->isChecked();
    options.firstStation = m_first;
    options.lastStation = m_last;
    // Cleared together, or the list's row numbers would no longer match the indexes in m_units.
    m_units.clear();
    m_list->clear();
    // Set before find(), so that a signal sent from within that call is not dropped by the
    // m_running checks.
    m_running = true;
    m_start->setEnabled(false);
    m_stop->setEnabled(true);
    m_use->setEnabled(false);
    m_scan->setEnabled(false);
    m_findAll->setEnabled(false);
    // The engine is shared, so each sequence started in this file is given its own name first. It
    // has to be in place before the line is taken, since other tools tell the operator whose
    // sequence holds it.
    m_engine.setLineName(line::texts::kFind);
    m_engine.find(options);
}

// Ends a search however it came out. It also runs after the dialog was closed by reject() or
// use(), which is how a kept dialog gets back to its idle state for the next opening.
void FindDialog::finished(Outcome outcome)
{
    if (!m_running)
        return;
    m_running = false;
    m_start->setEnabled(true);
    m_stop->setEnabled(false);
    m_scan->setEnabled(true);
    m_findAll->setEnabled(true);
    // A search that was cut short shows why instead of a count. The units found until then stay in
    // the list and can still be used.
    if (outcome == Outcome::Stopped || outcome == Outcome::PortClosed)
        m_step->setText(Engine::outcomeText(outcome));
    else
        m_step->setText(m_units.empty() ? texts::kNothingFound
                                        : texts::kFoundCount.arg(m_units.size()));
    // The first unit is offered when the operator has selected none; a selection made during the
    // search is left alone.
    if (!m_units.empty() && m_list->selectedItems().isEmpty())
        m_list->setCurrentItem(m_list->topLevelItem(0));
    m_use->setEnabled(!m_list->selectedItems().isEmpty());
}

// Hands the current row's rate and station to the owner through useChosen and closes the dialog.
// The signal goes out before accept(), so the main window's fields are filled by the time the
// dialog has gone.
void FindDialog::use()
{
    // With no current item the index is -1, and the check below returns without closing the
    // dialog.
    const int index = m_list->indexOfTopLevelItem(m_list->currentItem());
    if (index < 0 || index >= int(m_units.size()))
        return;
    // A unit found while the search goes on is used at once: the search has done its work.
    if (m_running)
        m_engine.stop();
    emit useChosen(m_units[index].baud, m_units[index].station);
    accept();
}

// Closes at once after asking for the stop. m_running is left set here and is cleared by
// finished() when the engine reports the end.
void FindDialog::reject()
{
    if (m_running)
        m_engine.stop();
    QDialog::reject();
}

// --- 全部写入 ----------------------------------------------------------------------------

ApplyDialog::ApplyDialog(Engine& engine, QWidget* parent) : QDialog(parent), m_engine(engine)
{
    setWindowTitle(texts::kApplyTitle);
    setObjectName(QStringLiteral("ApplyDialog"));
    m_writeBaud = new QCheckBox(texts::kWriteBaud, this);
    m_table = new QTreeWidget(this);
    m_table->setRootIsDecorated(false);
    m_table->setHeaderLabels({texts::kColumnParameter, texts::kColumnValue, texts::kColumnResult,
                              texts::kColumnReadBack});
    // The rows are made once and later only rewritten. Their position is the row number used by
    // rowName(), rowText() and the report, so the table must stay in this order.
    for (int row = 0; row < kRows; ++row)
        m_table->addTopLevelItem(
            new QTreeWidgetItem({rowName(row), QString(), QString(), QString()}));
    m_summary = new QLabel(this);
    m_summary->setWordWrap(true);
    m_table->setWordWrap(true);
    m_start = new QPushButton(texts::kStart, this);
    auto* close = new QPushButton(texts::kClose, this);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_start);
    buttons->addStretch();
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_writeBaud);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_summary);
    layout->addLayout(buttons);
    resize(480, 300);

    connect(m_start, &QPushButton::clicked, this, &ApplyDialog::start);
    connect(close, &QPushButton::clicked, this, &ApplyDialog::reject);
    // The summary label doubles as the progress line; finished() replaces the last step with the
    // result.
    connect(&m_engine, &Engine::progress, this, [this](int, int, const QString& step) {
        if (m_running && !step.isEmpty())
            m_summary->setText(step);
    });
    connect(&m_engine, &Engine::applyFinished, this, &ApplyDialog::finished);
}

// Readies the dialog for one unit and wipes the results of the one before. Column 1 shows the
// register values turned back into text, which is what will be sent, not what was typed. If the
// set cannot be turned into registers the column stays blank.
void ApplyDialog::setTarget(int station, const ParameterSet& set)
{
    m_station = station;
    m_set = set;
    const auto values = set.registers();
    for (int row = 0; row < kRows; ++row) {
        QTreeWidgetItem* item = m_table->topLevelItem(row);
        item->setText(1, values ? rowText(row, (*values)[row]) : QString());
        item->setText(2, QString());
        item->setText(3, QString());
    }
    m_summary->clear();
}

// Turns the same dialog into a comparison of a unit with a set. start() and finished() read the
// flag separately, so it must not change while a sequence runs; verifyParameters() sets it once,
// right after building its dialog.
void ApplyDialog::setVerifyOnly(bool verifyOnly)
{
    m_verifyOnly = verifyOnly;
    setWindowTitle(verifyOnly ? texts::kVerifyTitle : texts::kApplyTitle);
    m_writeBaud->setVisible(!verifyOnly);
    m_table->headerItem()->setText(1, verifyOnly ? texts::kColumnSetValue : texts::kColumnValue);
    m_table->headerItem()->setText(3,
                                   verifyOnly ? texts::kColumnUnitValue : texts::kColumnReadBack);
}

// Runs the set given by the last setTarget() against its station. Pressing 开始 again repeats the
// same run, so the result columns are emptied first and old results cannot be taken for new ones.
void ApplyDialog::start()
{
    if (m_running)
        return;
    if (const LineOwner& line = m_engine.line(); line.sequenceHolds())
        return m_summary->setText(line.refusal());
    ApplyOptions options;
    // The box is hidden when verifying but may still be ticked, so the mode is checked as well.
    options.writeBaud = !m_verifyOnly && m_writeBaud->isChecked();
    options.mode = m_verifyOnly ? ApplyMode::VerifyOnly : ApplyMode::WriteAll;
    m_running = true;
    m_start->setEnabled(false);
    for (int row = 0; row < kRows; ++row) {
        m_table->topLevelItem(row)->setText(2, QString());
        m_table->topLevelItem(row)->setText(3, QString());
        // An empty brush gives the cell back its default colour after a failure painted it red.
        m_table->topLevelItem(row)->setForeground(2, QBrush());
    }
    m_engine.setLineName(m_verifyOnly ? line::texts::kVerify : line::texts::kWriteAll);
    m_engine.apply(m_station, m_set, options);
}

// Turns the engine's report into the result and read-back columns, then into one summary line.
// Reports that arrive while this dialog is not running belong to another window on the same engine
// and are ignored.
void ApplyDialog::finished(const ApplyReport& report)
{
    if (!m_running)
        return;
    m_running = false;
    m_start->setEnabled(true);
    for (const RowReport& row : report.rows) {
        QTreeWidgetItem* item = m_table->topLevelItem(row.row);
        // The baud rate row counts as not asked when writing with its box unticked. It then reads
        // as not written and keeps the normal colour, although it has not passed.
        const bool notAsked = !m_verifyOnly && row.row == BaudRate && !m_writeBaud->isChecked();
        // Verifying has three results: equal, read but different, and not read at all. The reason
        // is shown just for the last, because a differing value already stands beside it in column
        // 3.
        if (m_verifyOnly)
            item->setText(2, row.passed     ? texts::kLineEqual
                             : row.readBack ? texts::kLineUnequal
                                            : texts::kCross + QLatin1Char(' ') + row.reason);
        else
            item->setText(2, notAsked     ? texts::kNotWritten
                             : row.passed ? texts::kTick
                                          : texts::kCross + QLatin1Char(' ') + row.reason);
        // Blank when nothing was read back, so a missing answer does not look like a value.
        item->setText(3, row.readBack ? rowText(row.row, *row.readBack) : QString());
        // A row that is not as it should be stands out from the ones that are.
        item->setForeground(2, row.passed || notAsked ? QBrush() : QBrush(kFailedText));
        // The whole reason, however long: in the tooltip, and wrapped in its column.
        item->setToolTip(2, item->text(2));
    }
    // Gathers the reasons of the failed rows. Two such rows give a count of 2 and both texts
    // joined by "；".
    QStringList failures;
    for (const RowReport& row : report.rows)
        if (!row.passed && !row.reason.isEmpty())
            failures << texts::kRowValue.arg(rowName(row.row), row.reason);
    // A run can fail without any row giving a reason. The report's own reason then stands in, so
    // the count is 1 rather than 0 and the summary says what happened.
    if (failures.isEmpty() && report.outcome != Outcome::Done)
        failures << report.reason;
    // The joined reasons go into the last arg(): a percent sign with a digit inside them would be
    // taken for a place marker by any arg() that followed.
    m_summary->setText(report.outcome == Outcome::Done
                           ? (m_verifyOnly ? texts::kLineVerifyPassed : texts::kApplyPassed)
                           : texts::kApplyFailedCount.arg(failures.size())
                                 .arg(failures.join(QStringLiteral("；"))));
    // The unit now answers at the new rate, so the owner is told to move the window's rate too.
    // Both flags are needed: a row that was not written, or was written and failed, must not move
    // it.
    if (report.rows[BaudRate].written && report.rows[BaudRate].passed)
        emit lineMoved(report.baud);
}

// As in the search dialog, m_running stays set until the engine reports the end, and finished()
// then readies the hidden dialog for its next use.
void ApplyDialog::reject()
{
    if (m_running)
        m_engine.stop();
    QDialog::reject();
}

// --- 连续调试 ----------------------------------------------------------------------------

// The tries and the expected type, as the operator last chose them.
int savedRetries()
{
    return std::clamp(
        toolSettings().value(QStringLiteral("commission/retries"), Engine::kDefaultRetries).toInt(),
        0, Engine::kMostRetries);
}

// Empty when no type was ever entered. The spaces are trimmed here as well as on saving, in case
// the stored text was edited elsewhere.
QString savedExpectType()
{
    return toolSettings().value(QStringLiteral("commission/expectType")).toString().trimmed();
}

RowWindow::RowWindow(Engine& engine, Notifier& notifier, SaveFilePicker pickSave,
                     OpenFilePicker pickOpen, QWidget* parent)
    : QDialog(parent), m_engine(engine), m_notifier(notifier), m_pickSave(std::move(pickSave)),
      m_pickOpen(std::move(pickOpen)), m_unitWatch(engine)
{
    // The stored choices are put into the boxes before the signals are connected further down, so
    // filling them does not write the settings again.
    setWindowTitle(texts::kRowTitle);
    setObjectName(QStringLiteral("RowWindow"));
    auto* setButton = new QPushButton(texts::kChooseSet, this);
    auto* reportButton = new QPushButton(texts::kChooseReport, this);
    m_setLabel = new QLabel(texts::kNoSet, this);
    m_reportLabel = new QLabel(texts::kNoReport, this);
    m_station = new QSpinBox(this);
    m_station->setRange(1, 250);
    m_changeAddress = new QCheckBox(texts::kChangeAddress, this);
    m_nextAddress = new QSpinBox(this);
    m_nextAddress->setRange(1, 250);
    m_writeBaud = new QCheckBox(texts::kWriteBaud, this);
    m_retries = new QSpinBox(this);
    m_retries->setObjectName(QStringLiteral("retries"));
    m_retries->setRange(0, Engine::kMostRetries);
    // Taken from the engine, which CommissionTools has already given the saved number, so the box
    // shows what will really be used.
    m_retries->setValue(m_engine.retries());
    m_expectType = new QLineEdit(savedExpectType(), this);
    m_expectType->setObjectName(QStringLiteral("expectType"));
    m_expectType->setPlaceholderText(texts::kExpectTypeHint);
    m_unitId = new QLineEdit(this);
    m_unitId->setObjectName(QStringLiteral("unitId"));
    m_unitId->setPlaceholderText(texts::kUnitIdHint);
    m_operator =
        new QLineEdit(toolSettings().value(QStringLiteral("commission/operator")).toString(), this);
    m_operator->setObjectName(QStringLiteral("operator"));
    m_requireUnitId = new QCheckBox(texts::kRequireUnitId, this);
    m_requireUnitId->setChecked(
        toolSettings().value(QStringLiteral("commission/requireUnitId"), false).toBool());
    m_start = new QPushButton(texts::kStart, this);
    auto* stop = new QPushButton(texts::kStop, this);
    auto* close = new QPushButton(texts::kClose, this);
    m_step = new QLabel(texts::kRowHint, this);
    m_counts = new QLabel(this);
    m_log = new QListWidget(this);
    // A reason is read whole, not cut at the window's edge.
    m_log->setWordWrap(true);
    m_openPort = new QPushButton(texts::kOpenPort, this);

    auto* files = new QGridLayout;
    files->addWidget(setButton, 0, 0);
    files->addWidget(m_setLabel, 0, 1);
    files->addWidget(reportButton, 1, 0);
    files->addWidget(m_reportLabel, 1, 1);
    files->setColumnStretch(1, 1);
    auto* address = new QHBoxLayout;
    address->addWidget(new QLabel(texts::kUnitStation, this));
    address->addWidget(m_station);
    address->addSpacing(16);
    address->addWidget(m_changeAddress);
    address->addWidget(m_nextAddress);
    address->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_start);
    buttons->addWidget(stop);
    buttons->addWidget(m_openPort);
    buttons->addStretch();
    buttons->addWidget(m_counts);
    buttons->addStretch();
    buttons->addWidget(close);
    auto* checks = new QHBoxLayout;
    checks->addWidget(new QLabel(texts::kRetriesLabel, this));
    checks->addWidget(m_retries);
    checks->addSpacing(16);
    checks->addWidget(new QLabel(texts::kExpectTypeLabel, this));
    checks->addWidget(m_expectType, 1);
    auto* who = new QHBoxLayout;
    who->addWidget(new QLabel(texts::kUnitIdLabel, this));
    who->addWidget(m_unitId, 2);
    who->addWidget(m_requireUnitId);
    who->addSpacing(16);
    who->addWidget(new QLabel(texts::kOperatorLabel, this));
    who->addWidget(m_operator, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(files);
    layout->addLayout(who);
    layout->addLayout(address);
    layout->addWidget(m_writeBaud);
    layout->addLayout(checks);
    layout->addWidget(m_step);
    layout->addWidget(m_log, 1);
    layout->addLayout(buttons);
    resize(560, 360);
    showCounts();

    // A cancelled dialog gives an empty path and leaves the set chosen earlier in force.
    connect(setButton, &QPushButton::clicked, this, [this] {
        const QString path = m_pickOpen(this, texts::kLoadTitle, texts::kFileFilter);
        if (!path.isEmpty())
            chooseSet(path);
    });
    connect(reportButton, &QPushButton::clicked, this, [this] {
        const QString path = m_pickSave(this, texts::kRowTitle, texts::kReportFilter);
        if (!path.isEmpty())
            chooseReport(path);
    });
    // Kept as chosen: the next session's units are tried as often, and held to the same type.
    connect(m_retries, &QSpinBox::valueChanged, this, [this](int retries) {
        m_engine.setRetries(retries);
        toolSettings().setValue(QStringLiteral("commission/retries"), retries);
    });
    connect(m_expectType, &QLineEdit::textChanged, this, [](const QString& type) {
        toolSettings().setValue(QStringLiteral("commission/expectType"), type.trimmed());
    });
    connect(m_operator, &QLineEdit::textChanged, this, [](const QString& name) {
        toolSettings().setValue(QStringLiteral("commission/operator"), name.trimmed());
    });
    connect(m_requireUnitId, &QCheckBox::toggled, this, [](bool required) {
        toolSettings().setValue(QStringLiteral("commission/requireUnitId"), required);
    });
    // The scanner ends its code with Return: the unit starts as it is scanned.
    m_unitId->installEventFilter(this);
    connect(m_start, &QPushButton::clicked, this, &RowWindow::start);
    connect(stop, &QPushButton::clicked, &m_engine, &Engine::stop);
    // The port is left alone while the engine is busy, because the handler behind this action
    // might close it under a running sequence.
    connect(m_openPort, &QPushButton::clicked, this, [this] {
        if (m_openPortAction && !m_engine.busy())
            m_openPortAction();
    });
    // Comes from the engine during a run, before the unit is changed. start() has opened the
    // report by then, and m_unitWatch adds what it has seen to the facts in m_who.
    connect(&m_engine, &Engine::aboutToWrite, this, [this](int station, int baud) {
        if (!m_running)
            return;
        // The unit is in the report before it is changed at all.
        if (const QString error = m_report.begin(station, baud, m_unitWatch.facts(m_who));
            !error.isEmpty()) {
            // The stop is asked for before the message is shown: a modal box runs its own event
            // loop, in which the engine could otherwise carry on.
            m_engine.stopAfterRequest();
            m_notifier.showMessage(error, Notifier::Icon::Warning);
        }
    });
    connect(close, &QPushButton::clicked, this, &RowWindow::reject);
    // Space starts the next unit wherever the focus is: hands are busy with cables.
    auto* space = new QShortcut(QKeySequence(Qt::Key_Space), this);
    connect(space, &QShortcut::activated, this, &RowWindow::start);
    connect(&m_engine, &Engine::progress, this, [this](int, int, const QString& step) {
        if (m_running && !step.isEmpty())
            m_step->setText(step);
    });
    connect(&m_engine, &Engine::applyFinished, this, &RowWindow::finished);
}

// Loads the file now and keeps its values, so later units get what was read here even if the file
// changes afterwards. A file that is refused leaves the set, path and label as they were, and the
// caller gets false.
bool RowWindow::chooseSet(const QString& path)
{
    const LoadedSet loaded = loadParameterFile(path);
    if (!loaded.set) {
        m_notifier.showMessage(loaded.error, Notifier::Icon::Warning);
        return false;
    }
    m_set = loaded.set;
    m_setPath = path;
    m_setLabel->setText(QFileInfo(path).fileName());
    return true;
}

// Remembers the path and nothing more. The file is opened by start() and closed by finished() for
// each unit, so a path that cannot be written shows up at the next start, not here.
void RowWindow::chooseReport(const QString& path)
{
    m_reportPath = path;
    m_reportLabel->setText(QFileInfo(path).fileName());
}

// Takes one unit from the checks to the running sequence. Everything that can refuse comes first,
// and m_running, the counts, the 编号 field and the line are untouched until all of it has passed,
// so a refused start can simply be repeated.
void RowWindow::start()
{
    if (m_running)
        return;
    if (const LineOwner& line = m_engine.line(); line.sequenceHolds())
        return m_notifier.showMessage(line.refusal(), Notifier::Icon::Warning);
    if (!m_set)
        return m_notifier.showMessage(texts::kNeedSet);
    if (m_reportPath.isEmpty())
        return m_notifier.showMessage(texts::kNeedReport);
    // An unusable code and a missing one are separate cases: the first always stops the start, the
    // second just when the operator has asked for a code with each unit.
    const CleanText unitId = cleanText(m_unitId->text());
    if (!unitId.refusal.isEmpty())
        return m_notifier.showMessage(texts::kBadUnitId.arg(unitId.refusal),
                                      Notifier::Icon::Warning);
    if (unitId.text.isEmpty() && m_requireUnitId->isChecked())
        return m_notifier.showMessage(texts::kRowNeedUnitId);
    const CleanText operatorName = cleanText(m_operator->text());
    if (!operatorName.refusal.isEmpty())
        return m_notifier.showMessage(texts::kBadOperator.arg(operatorName.refusal),
                                      Notifier::Icon::Warning);
    // Nothing counts, and nothing goes in the report, for a unit the line cannot reach.
    if (!m_engine.lineOpen())
        return m_notifier.showMessage(texts::kRowPortClosed);
    // The report is opened before the unit is touched: a unit that could not be recorded is
    // not changed.
    if (const QString error = m_report.open(m_reportPath); !error.isEmpty())
        return m_notifier.showMessage(error, Notifier::Icon::Warning);
    ApplyOptions options;
    options.writeBaud = m_writeBaud->isChecked();
    // The next unit comes at the rate the line runs at now.
    options.followBaud = false;
    // Set when the box is ticked; otherwise the option keeps its default. finished() moves the box
    // on to the next address once a unit has taken this one.
    if (m_changeAddress->isChecked())
        options.newStation = m_nextAddress->value();
    options.expectType = m_expectType->text().trimmed();
    // Begun afresh for each unit so that nothing from the previous one is carried over. The same
    // facts go into the report before the writing and again at the end.
    m_who = UnitFacts{};
    m_who.unitId = unitId.text;
    m_who.operatorName = operatorName.text;
    m_who.bench = benchName();
    m_who.tool = toolVersion();
    m_who.how = QStringLiteral("row");
    m_who.setFile = m_setPath;
    // Hashed from the set in memory, which is what is sent, not from the file as it may be now.
    // With the path alone, an edited file of the same name could not be told apart.
    m_who.setHash = setHash(*m_set);
    // The code belongs to this unit now; what is scanned while it runs is the next one's.
    m_unitId->clear();
    // Set before apply() so that aboutToWrite and applyFinished are accepted even if they are sent
    // from within that call.
    m_running = true;
    // 开始 keeps the focus while the unit runs (a second press is refused above): the focus would
    // otherwise pass to 停止, and the next Space would stop a unit instead of starting one. A
    // unit started by a scan leaves it in 编号, for the next label.
    if (!m_unitId->hasFocus())
        m_start->setFocus();
    m_engine.setLineName(line::texts::kRow);
    // The watch starts before the sequence, so the facts taken from it cover the unit's whole run.
    m_unitWatch.start();
    m_engine.apply(m_station->value(), *m_set, options);
}

// Closes the unit's record, counts it, adds its line to the log and readies the window for the
// next unit. The address box moves on by one when the unit answers at it: with 12 in the box, a
// report for station 12 makes it 13, while a unit still at station 1 leaves 12 for the next. At
// kHighestStation it stays where it is.
void RowWindow::finished(const ApplyReport& report)
{
    if (!m_running)
        return;
    m_running = false;
    // A click on 停止 took the focus: Space is for the next unit again (a scan goes on scanning).
    if (!m_unitId->hasFocus())
        m_start->setFocus();
    const bool passed = report.outcome == Outcome::Done;
    const QString error = m_report.finish(report, m_unitWatch.facts(m_who));
    // The retest details and the unit number are copied out while the report is still open,
    // because the log line is put together after close().
    const Retest retest = m_report.retest();
    const int unit = m_report.unit();
    // Closed before any message is shown, so the file is not held open while a box waits for an
    // answer.
    m_report.close();
    if (!error.isEmpty())
        m_notifier.showMessage(error, Notifier::Icon::Warning);
    // The conditional yields the counter itself, not a copy, so exactly one of the two goes up. A
    // failure to write the record does not change which one.
    ++(passed ? m_passed : m_failed);
    // The last value is the reason for a failed unit. For a passed one it is the device type, or
    // the note on the type when no type was read. The unit's code and the retest part are added
    // when there are any.
    m_log->addItem(texts::kUnitLine.arg(unit)
                       .arg(passed ? texts::kPass : texts::kFail)
                       .arg(report.station)
                       .arg(!passed                       ? report.reason
                            : report.deviceType.isEmpty() ? report.typeNote
                                                          : report.deviceType) +
                   (m_who.unitId.isEmpty() ? QString() : texts::kRowUnitLine.arg(m_who.unitId)) +
                   (retest.count == 0
                        ? QString()
                        : QStringLiteral("，") +
                              texts::kLineRetest.arg(texts::kRetest.arg(retest.count),
                                                     retest.previousTime, retest.previousResult)));
    // The line just added is the last one, since the list is not sorted.
    if (!passed)
        m_log->item(m_log->count() - 1)->setForeground(kFailedText);
    m_log->scrollToBottom();
    // The address is used up by a unit that took it, whatever failed after; a unit that did not
    // take it leaves it to the next.
    if (m_changeAddress->isChecked() && report.station == m_nextAddress->value() &&
        m_nextAddress->value() < kHighestStation)
        m_nextAddress->setValue(m_nextAddress->value() + 1);
    m_step->setText(texts::kRowHint);
    showCounts();
}

// Starts the unit on Return or Enter in the 编号 field. The key is consumed: a line edit passes
// Return on to its dialog, which would then click its default button.
bool RowWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_unitId && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            start();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// The totals run on when the window is closed and opened again, because CommissionTools keeps the
// window and nothing in this file sets them back.
void RowWindow::showCounts()
{
    m_counts->setText(texts::kCounts.arg(m_passed).arg(m_failed));
}

// The unit that was running is still recorded and counted: finished() runs when the engine reports
// the stop, even with the window hidden.
void RowWindow::reject()
{
    if (m_running)
        m_engine.stop();
    QDialog::reject();
}

// --- The tools ---------------------------------------------------------------------------

CommissionTools::CommissionTools(frmMain& window, QtSerialPortControl& port, Notifier& notifier,
                                 StatusLine* status, SaveFilePicker pickSave,
                                 OpenFilePicker pickOpen, QObject* parent)
    : QObject(parent), m_window(window), m_port(port), m_boxes(notifier), m_notifier(m_boxes),
      m_status(status), m_pickSave(countedPicker(std::move(pickSave))),
      m_pickOpen(countedPicker(std::move(pickOpen))), m_engine(port)
{
    // Done here rather than when the row window opens, so that 全部写入 uses the saved number of tries
    // too.
    m_engine.setRetries(savedRetries());
    m_findAction = new QAction(texts::kFindAction, this);
    m_findAction->setShortcut(QKeySequence(Qt::Key_F8));
    m_findAction->setShortcutContext(Qt::WindowShortcut);
    m_saveAction = new QAction(texts::kSaveAction, this);
    m_loadAction = new QAction(texts::kLoadAction, this);
    m_writeAllAction = new QAction(texts::kWriteAllAction, this);
    m_verifyAction = new QAction(texts::kVerifyAction, this);
    m_rowAction = new QAction(texts::kRowAction, this);
    m_rackAction = new QAction(texts::kRackAction, this);
    m_rackAction->setShortcut(QKeySequence(Qt::Key_F10));
    m_rackAction->setShortcutContext(Qt::WindowShortcut);
    // A shortcut works only for an action that has been added to a widget. Adding it to the window
    // makes F10 work there whatever menus show the action.
    window.addAction(m_rackAction);
    m_calibrateAction = new QAction(texts::kCalibrationAction, this);
    // Owned through a unique_ptr: a QMenu takes a widget as its parent, and this object is not
    // one.
    m_parameterMenu = std::make_unique<QMenu>(texts::kParameterMenu);
    m_parameterMenu->addAction(m_saveAction);
    m_parameterMenu->addAction(m_loadAction);
    m_parameterMenu->addAction(m_writeAllAction);
    m_parameterMenu->addAction(m_verifyAction);
    m_parameterMenuAction = m_parameterMenu->menuAction();
    // Added to the window for the sake of F8, as the rack action is for F10.
    window.addAction(m_findAction);

    connect(m_findAction, &QAction::triggered, this, &CommissionTools::showFind);
    connect(m_saveAction, &QAction::triggered, this, &CommissionTools::saveParameters);
    connect(m_loadAction, &QAction::triggered, this, &CommissionTools::loadParameters);
    connect(m_writeAllAction, &QAction::triggered, this, &CommissionTools::writeAll);
    connect(m_verifyAction, &QAction::triggered, this, &CommissionTools::verifyParameters);
    connect(m_rowAction, &QAction::triggered, this, &CommissionTools::showRow);
    connect(m_rackAction, &QAction::triggered, this, &CommissionTools::showRack);
    connect(m_calibrateAction, &QAction::triggered, this, &CommissionTools::showCalibration);
    // The status line may be null, in which case the engine keeps its own timeout.
    if (m_status) {
        // The sequences wait as long as the status line does, whatever the operator chooses.
        const ReplyWatch& replies = m_status->replies();
        // Copied once at the start, since the signal below tells of later changes only.
        m_engine.setTimeout(replies.timeout());
        connect(&replies, &ReplyWatch::timeoutChanged, this,
                [this, &replies] { m_engine.setTimeout(replies.timeout()); });
    }
    // The row window and the verify dialog end with this same signal without having sent the
    // window's fields. Checking that m_apply is on screen keeps their runs from releasing loaded
    // values that are still unsent.
    connect(&m_engine, &Engine::applyFinished, this, [this] {
        // "全部写入" has sent the window's values (or the operator left the baud rate out):
        // the fields show the controller's again.
        if (m_apply && m_apply->isVisible())
            letGoLoaded();
    });
    // "单次" asks for the controller's values: loaded ones not yet written give way.
    connect(window.comDoOnce, &QPushButton::clicked, this, &CommissionTools::letGoLoaded);
    // Second half of saveParameters(). A path in m_savePath marks the read as one asked for by
    // that method; without it the result belongs to some other tool.
    connect(&m_engine, &Engine::readFinished, this, [this](const ReadReport& report) {
        if (m_savePath.isEmpty())
            return;
        // Taken and cleared in one step, before any message, so that a later read cannot be saved
        // over this file.
        const QString path = std::exchange(m_savePath, QString());
        if (!report.set)
            return m_notifier.showMessage(texts::kReadFailed.arg(report.reason),
                                          Notifier::Icon::Warning);
        const QString error = saveParameterFile(path, *report.set);
        m_notifier.showMessage(error.isEmpty() ? texts::kSaved.arg(path) : error,
                               error.isEmpty() ? Notifier::Icon::None : Notifier::Icon::Warning);
    });
}

CommissionTools::~CommissionTools()
{
    m_find.reset();
    m_apply.reset();
    m_row.reset();
    m_calibration.reset();
    m_rack.reset();
    // From here on nothing the engine still emits reaches a slot or lambda connected to it, while
    // the rest of this object is taken apart.
    m_engine.blockSignals(true);
}

QList<QAction*> CommissionTools::menuActions() const
{
    return {m_findAction, m_parameterMenuAction, m_rowAction, m_rackAction, m_calibrateAction};
}

// True means that the caller must give up, and that the operator has already been told. Where it
// is used it comes before any file dialog or window opens.
bool CommissionTools::lineRefused()
{
    // Each tool's own sequence takes the line when it starts; while another sequence holds it
    // the operator is told whose it is, before any dialog asks for more.
    const LineOwner& line = m_engine.line();
    if (!line.sequenceHolds())
        return false;
    m_notifier.showMessage(line.refusal(), Notifier::Icon::Warning);
    return true;
}

std::optional<int> CommissionTools::station()
{
    const std::optional<double> value =
        numtext::parseNumber(m_window.txtStationID->text().toStdString());
    // Text that is no number becomes 0 here just to give the variable a value; the test below
    // refuses it on its own account.
    const double whole = value ? numtext::roundHalfEven(*value) : 0;
    if (!value || whole < 1 || whole > 250) {
        m_notifier.showMessage(msg::kStationFormat, Notifier::Icon::Warning);
        return {};
    }
    return int(whole);
}

// Does nothing for a rate the box does not list, nor for the one already shown, so the handler
// does not run without a change.
void CommissionTools::chooseRate(int baud)
{
    const int index = m_window.Combo2->findText(QString::number(baud));
    if (index < 0 || m_window.Combo2->currentIndex() == index)
        return;
    m_window.Combo2->setCurrentIndex(index);
    // Called by hand because setCurrentIndex() does not count as a choice by the operator: Qt
    // sends no activated signal for it.
    m_window.Combo2_Click();
}

// Unlike the other windows here it is not modal, and it is placed just once, when it is built, so
// it comes back where the operator left it.
void CommissionTools::showRack()
{
    if (!m_rack) {
        // Opening the window asks nothing of the line: its polling, finding and calibration do.
        m_rack = std::make_unique<RackWindow>(m_engine, m_notifier, m_pickSave, &m_window);
        placeToolWindow(*m_rack, m_window);
    }
    m_rack->show();
    m_rack->raise();
    m_rack->activateWindow();
}

// The address is checked before the dialog is built, so a bad one costs a message and nothing
// else.
void CommissionTools::showCalibration()
{
    if (lineRefused())
        return;
    const std::optional<int> unit = station();
    if (!unit)
        return;
    if (!m_calibration) {
        m_calibration =
            std::make_unique<CalibrationDialog>(m_engine, m_notifier, m_pickSave, &m_window);
        m_calibration->setModal(true);
    }
    placeDialog(*m_calibration, &m_window);
    // Given at every opening, since the dialog is kept and would otherwise still hold the address
    // of the time before.
    m_calibration->setStations({*unit});
    m_calibration->show();
    m_calibration->raise();
    m_calibration->activateWindow();
}

void CommissionTools::showFind()
{
    if (lineRefused())
        return;
    if (!m_find) {
        m_find = std::make_unique<FindDialog>(m_engine, m_port, &m_window);
        m_find->setModal(true);
        // Connected once, together with building the dialog. Connecting on each opening would run
        // the handler several times for one choice.
        connect(m_find.get(), &FindDialog::useChosen, this, [this](int baud, int station) {
            // As the operator's own choice of rate and an address read would set them.
            chooseRate(baud);
            const QString text = QString::number(station);
            m_window.txtStationID->setText(text);
            m_window.txtSetID[0]->setText(text);
        });
    }
    placeDialog(*m_find, &m_window);
    m_find->show();
    m_find->raise();
    m_find->activateWindow();
}

// Asks for the file first and then starts the read. The method returns before anything is saved:
// the readFinished handler in the constructor writes the file or reports the failure.
void CommissionTools::saveParameters()
{
    if (lineRefused())
        return;
    const std::optional<int> at = station();
    if (!at)
        return;
    const QString path = m_pickSave(&m_window, texts::kSaveTitle, texts::kFileFilter);
    if (path.isEmpty())
        return;
    // Stored before read() so that the handler finds it however soon the result comes.
    m_savePath = path;
    m_engine.setLineName(line::texts::kSaveParameters);
    m_engine.read(*at);
}

void CommissionTools::loadParameters()
{
    // Only the window's fields are filled: the line is not asked for.
    const QString path = m_pickOpen(&m_window, texts::kLoadTitle, texts::kFileFilter);
    if (path.isEmpty())
        return;
    const LoadedSet loaded = loadParameterFile(path);
    if (!loaded.set)
        return m_notifier.showMessage(loaded.error, Notifier::Icon::Warning);
    // Every row passed its check: all are filled, as the window would show them.
    const auto values = loaded.set->registers();
    // registerIndexOfRow() leads from the row order of a set to the window's own field order; the
    // two must not be mixed.
    for (int row = 0; row < kRows; ++row) {
        m_window.txtValue[registerIndexOfRow(row)]->setText(rowText(row, (*values)[row]));
        // Cycling must not put the controller's values back before "全部写入" (or the row's
        // "设置") sends these.
        m_window.holdValue(registerIndexOfRow(row));
    }
}

// Undoes holdValue() for all rows at once, so the controller's values can show in the fields
// again. It is called without asking whether anything was loaded.
void CommissionTools::letGoLoaded()
{
    for (int row = 0; row < kRows; ++row)
        m_window.letGoValue(registerIndexOfRow(row));
}

// Builds a set from the window's fields and opens the dialog with it. Nothing goes out until 开始 is
// pressed there, and the first field that fails stops the whole, so a half-checked set never
// reaches the dialog.
void CommissionTools::writeAll()
{
    if (lineRefused())
        return;
    // The same checks as "设置" makes for each row, all before anything is written.
    ParameterSet set;
    for (int row = 0; row < kRows; ++row) {
        const std::optional<double> value =
            numtext::parseNumber(m_window.txtValue[registerIndexOfRow(row)]->text().toStdString());
        if (!value)
            return m_notifier.showMessage(texts::kRowValue.arg(rowName(row), msg::kValueDigits),
                                          Notifier::Icon::Warning);
        // Checked row by row so that the message can name the row at fault. The set keeps the
        // number as entered; turning it into registers is left to registers().
        const RowRegister checked = rowRegister(row, *value);
        if (!checked.value)
            return m_notifier.showMessage(texts::kRowValue.arg(rowName(row), checked.refusal),
                                          Notifier::Icon::Warning);
        set.values[row] = *value;
    }
    // Then the set as a whole, as a file would be held to it.
    QString refusal;
    // Rows that are fine one by one may still be refused together; the text comes back through the
    // pointer.
    if (!set.registers(&refusal))
        return m_notifier.showMessage(refusal, Notifier::Icon::Warning);
    const std::optional<int> at = station();
    if (!at)
        return;
    // Only this dialog is tied to chooseRate, since only it can change a unit's rate on the
    // window's behalf; the verify dialog does not write.
    if (!m_apply) {
        m_apply = std::make_unique<ApplyDialog>(m_engine, &m_window);
        m_apply->setModal(true);
        connect(m_apply.get(), &ApplyDialog::lineMoved, this, &CommissionTools::chooseRate);
    }
    m_apply->setTarget(*at, set);
    placeDialog(*m_apply, &m_window);
    m_apply->show();
    m_apply->raise();
    m_apply->activateWindow();
}

// Compares a unit with a file, not with the window's fields, which stay as they are. It has a
// dialog of its own, so m_apply stays in its writing mode and the check on its visibility in the
// constructor still tells the two apart.
void CommissionTools::verifyParameters()
{
    if (lineRefused())
        return;
    const QString path = m_pickOpen(&m_window, texts::kVerifyTitle, texts::kFileFilter);
    if (path.isEmpty())
        return;
    const LoadedSet loaded = loadParameterFile(path);
    if (!loaded.set)
        return m_notifier.showMessage(loaded.error, Notifier::Icon::Warning);
    const std::optional<int> at = station();
    if (!at)
        return;
    if (!m_verify) {
        m_verify = std::make_unique<ApplyDialog>(m_engine, &m_window);
        m_verify->setModal(true);
        m_verify->setVerifyOnly(true);
    }
    m_verify->setTarget(*at, *loaded.set);
    placeDialog(*m_verify, &m_window);
    m_verify->show();
    m_verify->raise();
    m_verify->activateWindow();
}

// The window is kept between openings, and with it the chosen set, the report path, the counts and
// the log.
void CommissionTools::showRow()
{
    if (lineRefused())
        return;
    if (!m_row) {
        m_row =
            std::make_unique<RowWindow>(m_engine, m_notifier, m_pickSave, m_pickOpen, &m_window);
        m_row->setModal(true);
        // Goes through the window's own button handler, so the port is opened there in the same
        // way as by the operator.
        m_row->setPortOpener([this] { m_window.cmdCom_Click(); });
        m_row->followStrays(m_port.exchanges());
        // Read at the first opening only; afterwards the box keeps what the operator set. It pulls
        // a value out of range to its nearer end, so 0 becomes 1 and 300 becomes 250, and text
        // that is no number leaves it alone.
        if (const std::optional<double> value =
                numtext::parseNumber(m_window.txtStationID->text().toStdString()))
            m_row->stationBox()->setValue(int(numtext::roundHalfEven(*value)));
    }
    placeDialog(*m_row, &m_window);
    m_row->show();
    m_row->raise();
    m_row->activateWindow();
}

} // namespace commission
