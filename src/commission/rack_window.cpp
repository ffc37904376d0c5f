/*
 * Polls a rack of humidity stations into a table and calibrates chosen ones from a dialog, both
 * over one Engine whose line a single sequence holds at a time. RackWindow parses the station
 * list, lays out one row per station and then starts its poll, whose signals carry a row index
 * back to the table. Its calibration action hands stations to CalibrationDialog, which checks
 * everything before starting a run, records each step in the chosen report and keeps the final
 * rows. Certificates can be written only from those kept rows, so a run has to finish first.
 * Choosing a report or adding records to its chain signals the rack to refresh its
 * last-calibration column.
 */
#include "rack_window.h"

#include "app/notifier.h"
#include "calibration_texts.h"
#include "commission_texts.h"
#include "platform/file_calls.h"
#include "replies/decoders.h"
#include "serial/line_owner.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace commission {

namespace {

// Pale red serves both tables: a polled station whose last request failed, and a calibration row
// that did not pass.
const QColor kSilentBackground(255, 215, 215);
// A station in alarm: its alarm state in red.
const QColor kAlarmText(200, 0, 0);
// Register 2 holds the alarm state.
constexpr int kAlarmRegister = 2;
// A station with an alarm rule up: the whole row.
const QColor kAlarmBackground(255, 235, 160);

// Creates the cell on first use, selectable but not editable, so callers may dereference
// table->item() for it straight afterwards. An existing cell keeps its colours and tooltip, as
// only the text is touched.
void setCell(QTableWidget* table, int row, int column, const QString& text)
{
    QTableWidgetItem* item = table->item(row, column);
    if (!item) {
        item = new QTableWidgetItem;
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        table->setItem(row, column, item);
    }
    // Setting an equal text would still signal a change and repaint, and polling comes through
    // here for many cells every round.
    if (item->text() != text)
        item->setText(text);
}

// Widens a column to hold `text` whole. Never narrows it: the columns stay put while polling.
void widenFor(QTableWidget* table, int column, const QString& text)
{
    // The style's own text margin plus one pixel, counted on both sides of the text.
    const int margin =
        table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1;
    // A text 80 pixels wide with a margin of 4 needs 80 + 8 + 2 = 90 pixels; a column already 90
    // or wider is left alone.
    const int need = table->fontMetrics().horizontalAdvance(text) + 2 * margin + 2;
    if (table->columnWidth(column) < need)
        table->setColumnWidth(column, need);
}

// Columns as wide as their headings and the `samples` (the widest each usually holds), and the
// window wide enough to show them all beside its other controls.
void fitColumns(QWidget& window, QTableWidget* table, const QStringList& samples, int height)
{
    // Headings set the first widths, then the samples can only widen them. The samples go by
    // position, so they must stand in column order; an empty one asks for next to nothing and
    // leaves the heading's width.
    table->horizontalHeader()->resizeSections(QHeaderView::ResizeToContents);
    for (int c = 0; c < samples.size() && c < table->columnCount(); ++c)
        widenFor(table, c, samples[c]);
    // The frame and margins as the style draws them once shown, with a few pixels to spare.
    const QStyle* style = table->style();
    // Room for the vertical scroll bar is counted even while there are few rows, so its appearance
    // later does not push the last column out of view.
    int width = 2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, table) + 8 +
                style->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, table);
    for (int c = 0; c < table->columnCount(); ++c)
        width += table->columnWidth(c);
    // The stretched last column keeps at least the header's default size.
    const int last = table->columnCount() - 1;
    // With a default section of 100 pixels and a last column of 60, another 40 are added; a last
    // column wider than the default adds nothing, as the difference is then negative.
    width +=
        std::max(0, table->horizontalHeader()->defaultSectionSize() - table->columnWidth(last));
    width += 2 * style->pixelMetric(QStyle::PM_LayoutLeftMargin, nullptr, &window);
    // The other controls may need more width than the table does, so the window takes the larger
    // of the two. The height is the caller's choice.
    window.resize(std::max(width, window.minimumSizeHint().width()), height);
}

// A record file's text, opened as report verify opens it: a regular file only, without waiting
// (a FIFO at the name would hold the window). Nothing when it cannot be read.
std::optional<QByteArray> recordText(const QString& path)
{
    // Both are filled by the open call, but the callers here treat every failure alike, so neither
    // is passed on.
    int error = 0;
    bool notRegular = false;
    const int fd = platform::openToRead(path, error, notRegular);
    if (fd < 0)
        return std::nullopt;
    // The open descriptor is looked at rather than the path, so the answer holds for the very file
    // that will be read, even if the name is replaced meanwhile.
    const platform::OpenState st = platform::lookAtFile(fd);
    if (!st.ok || !st.regular) {
        platform::closeFile(fd);
        return std::nullopt;
    }
    QFile file;
    // From a successful open on, the QFile owns the descriptor and closes it when it goes out of
    // scope. Until then each way out has to close it by hand, as the two branches around here do.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        platform::closeFile(fd);
        return std::nullopt;
    }
    return file.readAll();
}

// Makes a spin box for a relative humidity, or a difference of one, in hundredths. The parent owns
// it.
QDoubleSpinBox* humidityBox(QWidget* parent, double low, double high, double value)
{
    auto* box = new QDoubleSpinBox(parent);
    // The range has to come before the value: a new box stops at 99.99, so a value of 100 set
    // first would be cut to that.
    box->setRange(low, high);
    box->setDecimals(2);
    box->setSingleStep(0.1);
    box->setValue(value);
    box->setSuffix(QStringLiteral(" %RH"));
    return box;
}

} // namespace

// --- 校准… -----------------------------------------------------------------------------------

CalibrationDialog::CalibrationDialog(Engine& engine, Notifier& notifier, SaveFilePicker pickReport,
                                     QWidget* parent)
    : QDialog(parent), m_engine(engine), m_run(engine), m_notifier(notifier),
      m_pickReport(std::move(pickReport))
{
    setWindowTitle(texts::kCalibrationTitle);
    setObjectName(QStringLiteral("CalibrationDialog"));
    // The fields start from the same defaults the options type gives everywhere, so a default
    // changed there shows here without another edit.
    const CalibrationOptions defaults;
    m_target = new QLabel(this);
    m_reference = humidityBox(this, 0, 100, 50);
    m_useStation = new QCheckBox(texts::kCalibrationUseStation, this);
    m_referenceStation = new QSpinBox(this);
    m_referenceStation->setRange(kLowestStation, kHighestScanStation);
    m_referenceStation->setEnabled(false);
    m_samples = new QSpinBox(this);
    m_samples->setRange(1, 1000);
    m_samples->setValue(defaults.samples);
    m_interval = new QSpinBox(this);
    m_interval->setRange(0, 600'000);
    m_interval->setSingleStep(100);
    m_interval->setSuffix(QStringLiteral(" ms"));
    m_interval->setValue(defaults.intervalMs);
    m_band = humidityBox(this, 0, 100, defaults.band);
    m_limit = new QSpinBox(this);
    m_limit->setRange(1, 86'400);
    m_limit->setSuffix(QStringLiteral(" s"));
    // Shown in whole seconds although the option is in milliseconds; the division drops any part
    // of a second, and start() multiplies back.
    m_limit->setValue(defaults.steadyLimitMs / 1000);
    m_tolerance = humidityBox(this, 0, 100, defaults.tolerance);
    auto* reportButton = new QPushButton(texts::kChooseReport, this);
    m_reportLabel = new QLabel(texts::kNoReport, this);
    m_start = new QPushButton(texts::kCalibrationStart, this);
    m_stop = new QPushButton(texts::kStop, this);
    // Start and Stop swap their enabled state in start() and swap back in finished(), so one of
    // them is usable at a time.
    m_stop->setEnabled(false);
    auto* close = new QPushButton(texts::kClose, this);
    m_step = new QLabel(this);
    m_step->setWordWrap(true);
    // No rows yet: showRow() adds one for each station as its result arrives. The first seven
    // columns are filled from the run, the eighth is typed by the operator.
    m_table = new QTableWidget(0, 8, this);
    m_table->setHorizontalHeaderLabels(
        {texts::kCalibrationColumnStation, texts::kCalibrationColumnOffsetBefore,
         texts::kCalibrationColumnOffsetAfter, texts::kCalibrationColumnMeanBefore,
         texts::kCalibrationColumnMeanAfter, texts::kReportResult, texts::kReportReason,
         cal::texts::kColumnUnitId});
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    // A long reason wraps in its column (the row grows to hold it), and is in its tooltip.
    m_table->setWordWrap(true);
    m_summary = new QLabel(this);
    // Several points: the chamber is brought to each as the dialog asks.
    m_points = new QLineEdit(this);
    m_points->setPlaceholderText(cal::texts::kPointsPlaceholder);
    m_uncertainty = humidityBox(this, 0, 10, 0);
    m_chamberPrompt = new QLabel(this);
    m_chamberPrompt->hide();
    m_chamberReady = new QPushButton(cal::texts::kChamberReadyButton, this);
    // Shown only while the run waits for the chamber, and hidden again by the button itself or by
    // the end of the run.
    m_chamberReady->hide();
    m_certificates = new QPushButton(cal::texts::kCertificateButton, this);
    // Nothing to certify until finished() has kept at least one row.
    m_certificates->setEnabled(false);
    // What the certificates say beyond the figures, kept between runs.
    const CertificateDetails saved = CertificateDetails::saved();
    m_referenceId = new QLineEdit(saved.referenceId, this);
    m_referenceCertificate = new QLineEdit(saved.referenceCertificate, this);
    m_referenceDue = new QLineEdit(saved.referenceDue, this);
    m_operator = new QLineEdit(saved.operatorName, this);
    m_conditions = new QLineEdit(saved.conditions, this);
    m_intervalMonths = new QSpinBox(this);
    m_intervalMonths->setRange(1, 120);
    m_intervalMonths->setValue(saved.intervalMonths);
    // The box holds 0 to 10, so a saved uncertainty of 12 would come up as 10. The months box
    // limits its saved value to 1 to 120 in the same way.
    m_uncertainty->setValue(saved.referenceUncertainty);
    // The folder question goes through a member, as the report question goes through m_pickReport,
    // so the click handlers depend on no particular dialog. An empty answer means the operator
    // cancelled.
    m_pickFolder = [](QWidget* parent, const QString& title) {
        return QFileDialog::getExistingDirectory(parent, title);
    };

    auto* reference = new QHBoxLayout;
    reference->addWidget(m_reference);
    reference->addSpacing(16);
    reference->addWidget(m_useStation);
    reference->addWidget(m_referenceStation);
    reference->addStretch();
    auto* form = new QFormLayout;
    form->addRow(texts::kCalibrationStations, m_target);
    form->addRow(texts::kCalibrationReference, reference);
    form->addRow(texts::kCalibrationSamples, m_samples);
    form->addRow(texts::kCalibrationInterval, m_interval);
    form->addRow(texts::kCalibrationBand, m_band);
    form->addRow(texts::kCalibrationLimit, m_limit);
    form->addRow(texts::kCalibrationTolerance, m_tolerance);
    form->addRow(cal::texts::kPointsLabel, m_points);
    form->addRow(cal::texts::kUncertaintyLabel, m_uncertainty);
    auto* certificate = new QFormLayout;
    certificate->addRow(cal::texts::kReferenceIdLabel, m_referenceId);
    certificate->addRow(cal::texts::kReferenceCertificateLabel, m_referenceCertificate);
    certificate->addRow(cal::texts::kReferenceDueLabel, m_referenceDue);
    certificate->addRow(cal::texts::kOperatorLabel, m_operator);
    certificate->addRow(cal::texts::kConditionsLabel, m_conditions);
    certificate->addRow(cal::texts::kIntervalLabel, m_intervalMonths);
    // The certificate's details on a page of their own: the dialog stays as narrow as its
    // table, beside the main window.
    auto* forms = new QTabWidget(this);
    auto* measuring = new QWidget(forms);
    measuring->setLayout(form);
    auto* certifying = new QWidget(forms);
    certifying->setLayout(certificate);
    forms->addTab(measuring, cal::texts::kMeasuringTab);
    forms->addTab(certifying, cal::texts::kCertificateTab);
    auto* chamber = new QHBoxLayout;
    chamber->addWidget(m_chamberPrompt, 1);
    chamber->addWidget(m_chamberReady);
    auto* report = new QHBoxLayout;
    report->addWidget(reportButton);
    report->addWidget(m_reportLabel, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_start);
    buttons->addWidget(m_stop);
    buttons->addWidget(m_certificates);
    buttons->addStretch();
    buttons->addWidget(m_summary);
    buttons->addStretch();
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(forms);
    layout->addLayout(report);
    layout->addWidget(m_step);
    layout->addLayout(chamber);
    layout->addWidget(m_table, 1);
    layout->addLayout(buttons);
    // Room for a reason of two lines beside the figures.
    fitColumns(*this, m_table,
               {QStringLiteral("247"), QString(), QString(), QString(), QString(), texts::kFail,
                QString(36, QLatin1Char('x')), QStringLiteral("QX-0000")},
               480);

    // One reference or the other: the humidity typed in or the station read. start() looks at the
    // same box, so the greyed field is the one that is not used.
    connect(m_useStation, &QCheckBox::toggled, this, [this](bool on) {
        m_referenceStation->setEnabled(on);
        m_reference->setEnabled(!on);
    });
    connect(reportButton, &QPushButton::clicked, this, [this] {
        const QString path = m_pickReport(this, texts::kCalibrationTitle, texts::kReportFilter);
        if (!path.isEmpty())
            chooseReport(path);
    });
    connect(m_start, &QPushButton::clicked, this, &CalibrationDialog::start);
    connect(m_stop, &QPushButton::clicked, this, &CalibrationDialog::stop);
    connect(close, &QPushButton::clicked, this, &CalibrationDialog::reject);
    connect(&m_run, &CalibrationRun::progress, m_step, &QLabel::setText);
    // Runs while the write is still ahead, which is the only moment a report failure can be turned
    // into a stop. The connection is direct within one thread, so the line is written before the
    // signal returns to the run.
    connect(&m_run, &CalibrationRun::aboutToWrite, this,
            [this](int station, double before, double after) {
                // Without a report there is nothing to record. After a first failure nothing more
                // is written, which keeps the first error as the one shown at the end.
                if (!m_report.isOpen() || !m_reportError.isEmpty())
                    return;
                // The station is in the report before its 校正值 changes.
                m_reportError = m_report.write(
                    calibrationStartLine(QDateTime::currentDateTime(), station, before, after));
                if (!m_reportError.isEmpty()) {
                    m_run.stop();
                    m_notifier.showMessage(m_reportError, Notifier::Icon::Warning);
                }
            });
    connect(&m_run, &CalibrationRun::stationDone, this, &CalibrationDialog::showRow);
    // The run waits at this point until chamberReady() is called. Focus goes to the button so that
    // the operator can answer from the keyboard.
    connect(&m_run, &CalibrationRun::chamberNeeded, this, [this](double point) {
        m_chamberPrompt->setText(cal::texts::kChamberPromptWindow.arg(pointText(point)));
        m_chamberPrompt->show();
        m_chamberReady->show();
        m_chamberReady->setFocus();
    });
    // The prompt is hidden before the run goes on: if the run asked for its next point from within
    // chamberReady(), hiding afterwards would take the new prompt away.
    connect(m_chamberReady, &QPushButton::clicked, this, [this] {
        m_chamberPrompt->hide();
        m_chamberReady->hide();
        m_run.chamberReady();
    });
    connect(m_certificates, &QPushButton::clicked, this, [this] {
        const QString dir = m_pickFolder(this, cal::texts::kCertificateDirTitle);
        if (!dir.isEmpty())
            writeCertificates(dir);
    });
    connect(&m_run, &CalibrationRun::finished, this, &CalibrationDialog::finished);
}

void CalibrationDialog::setStations(const std::vector<int>& stations)
{
    // Only the list and its label change; start() reads the list when it is pressed. The reference
    // station may be among them, as start() allows for it.
    m_stations = stations;
    m_target->setText(stationListText(stations));
}

void CalibrationDialog::chooseReport(const QString& path)
{
    // Only the path is remembered. The file is opened by start() for the run's lines and opened
    // again by writeCertificates() for the record chain.
    m_reportPath = path;
    m_reportLabel->setText(QFileInfo(path).fileName());
    m_reportLabel->setToolTip(path);
    // The rack listens to this and points its last-calibration column at the journal beside the
    // chosen report.
    emit reportChosen(path);
}

// Gathers the options from the fields, checks them, opens the report and only then starts the run.
// Each refusal shows its message and returns, and all but the run's own refusal leave the previous
// results on the table.
void CalibrationDialog::start()
{
    if (m_run.running())
        return;
    // Another sequence holds the line: nothing is opened, the operator is told whose it is.
    if (const LineOwner& line = m_engine.line(); line.sequenceHolds())
        return m_notifier.showMessage(line.refusal(), Notifier::Icon::Warning);
    // Built anew for each run, so a reference station or a list of points from the run before
    // cannot linger once its field is cleared.
    m_options = CalibrationOptions{};
    if (m_useStation->isChecked())
        m_options.referenceStation = m_referenceStation->value();
    else
        m_options.reference = m_reference->value();
    m_options.samples = m_samples->value();
    m_options.intervalMs = m_interval->value();
    m_options.band = m_band->value();
    // At the box's upper end, 86,400 seconds become 86,400,000 ms, which still fits an int.
    m_options.steadyLimitMs = m_limit->value() * 1000;
    m_options.tolerance = m_tolerance->value();
    m_options.referenceUncertainty = m_uncertainty->value();
    m_options.readTypes = true; // for the certificates
    // An empty field is a calibration at one point and leaves the default points; a text that does
    // not parse refuses the start rather than being ignored.
    if (!m_points->text().trimmed().isEmpty()) {
        const std::optional<std::vector<double>> points = calibrationPointsOf(m_points->text());
        if (!points)
            return m_notifier.showMessage(cal::texts::kPointsRefused, Notifier::Icon::Warning);
        // Several points need a reference read off the line; one point against the entered
        // reference is the reference's humidity.
        if (points->size() > 1 && !m_options.referenceStation)
            return m_notifier.showMessage(cal::texts::kRuleOptionMultiPoint,
                                          Notifier::Icon::Warning);
        // With a typed reference and the single point 50, the points stay unset and the reference
        // box decides. With a reference station the same 50 is passed on, and so is any longer
        // list.
        if (points->size() > 1 || m_options.referenceStation)
            m_options.points = *points;
    }
    // A copy used only to see whether a station is left to calibrate. Stations 1, 2 and 3 against
    // reference 3 leave two; station 3 alone against itself leaves none and is refused. The run is
    // given the full list together with the options.
    std::vector<int> stations = m_stations;
    if (m_options.referenceStation)
        std::erase(stations, *m_options.referenceStation);
    if (stations.empty())
        return m_notifier.showMessage(texts::kCalibrationNoStation, Notifier::Icon::Warning);
    // Any report still open is closed first, and its error forgotten, so a run without a chosen
    // path leaves m_report closed and the later write steps skip themselves.
    m_reportError.clear();
    m_report.close();
    if (!m_reportPath.isEmpty()) {
        // No station is touched that the report could not record.
        if (const QString error = m_report.open(m_reportPath, calibrationReportHeader());
            !error.isEmpty())
            return m_notifier.showMessage(error, Notifier::Icon::Warning);
    }
    // The earlier results go only now that the checks have passed. The certificates button goes
    // dark with them, since its rows are emptied here.
    m_table->setRowCount(0);
    m_summary->clear();
    m_lastRows.clear();
    m_certificates->setEnabled(false);
    // One time for the whole run: the certificates and the chained records carry it even if they
    // are written much later, while the report's lines carry the moment of writing.
    m_lastRun = QDateTime::currentDateTime();
    // The run can still refuse. The report was opened for it alone and is closed again, and Start
    // stays enabled for another try.
    if (!m_run.start(m_stations, m_options)) {
        m_report.close();
        return m_notifier.showMessage(texts::kCalibrationLineBusy, Notifier::Icon::Warning);
    }
    m_start->setEnabled(false);
    m_stop->setEnabled(true);
}

// Adds the station's row or refreshes the one it has. The same station comes here when it is done
// and again from finished(), so rows are matched on the station number and never doubled.
void CalibrationDialog::showRow(const CalibrationRow& row)
{
    int r = 0;
    // Column 0 can be read without a check, because each inserted row has its cells filled before
    // this function returns.
    while (r < m_table->rowCount() && m_table->item(r, 0)->text() != QString::number(row.station))
        ++r;
    if (r == m_table->rowCount())
        m_table->insertRow(r);
    const QStringList cells{QString::number(row.station),
                            hundredthsText(row.offsetBefore),
                            hundredthsText(row.offsetAfter),
                            hundredthsText(row.meanBefore()),
                            hundredthsText(row.meanAfter()),
                            row.passed() ? texts::kPass : texts::kFail,
                            row.reason};
    // Seven cells, so the loop stops short of the unit id column: a failed row is coloured up to
    // its reason, and the operator's own cell is not repainted.
    for (int c = 0; c < cells.size(); ++c) {
        setCell(m_table, r, c, cells[c]);
        m_table->item(r, c)->setBackground(row.passed() ? QBrush() : QBrush(kSilentBackground));
        m_table->item(r, c)->setFlags(m_table->item(r, c)->flags() & ~Qt::ItemIsEditable);
    }
    m_table->item(r, 6)->setToolTip(row.reason);
    // The unit id is the operator's to type; what was typed stays.
    if (!m_table->item(r, kUnitIdColumn))
        m_table->setItem(r, kUnitIdColumn, new QTableWidgetItem(row.unitId));
    // Must follow the texts: the row's height comes from how the reason wraps in its column.
    m_table->resizeRowToContents(r);
}

// Takes the outcome of a run, complete or stopped: refreshes the rows, writes one result line for
// each to the report, keeps the rows for the certificates and gives the buttons back.
void CalibrationDialog::finished(const CalibrationReport& report)
{
    int passed = 0;
    for (const CalibrationRow& row : report.rows) {
        showRow(row); // stopped ones too, with what they hold
        passed += row.passed() ? 1 : 0;
        // After a failed write the remaining rows are still shown and counted, only no longer
        // written, so the report error does not hide a measurement.
        if (m_report.isOpen() && m_reportError.isEmpty())
            m_reportError =
                m_report.write(calibrationReportLine(QDateTime::currentDateTime(), row, m_options));
    }
    m_report.close();
    m_lastRows = report.rows;
    // The new rows are not in the record chain yet; the first writeCertificates() that gets that
    // far puts them there.
    m_recorded = false;
    m_certificates->setEnabled(!m_lastRows.empty());
    // A run stopped while waiting for the chamber ends with its question still open, so the prompt
    // is cleared here as well as by the button.
    m_chamberPrompt->hide();
    m_chamberReady->hide();
    m_summary->setText(texts::kCalibrationSummary.arg(passed).arg(report.rows.size()));
    m_step->setText(report.outcome == Outcome::Done ? texts::kCalibrationAllPassed : report.reason);
    m_start->setEnabled(true);
    m_stop->setEnabled(false);
    if (!m_reportError.isEmpty())
        m_notifier.showMessage(m_reportError, Notifier::Icon::Warning);
    // Sent last, when the rows are kept and the report is closed, so a listener may ask for
    // certificates at once.
    emit calibrationFinished(report);
}

CertificateDetails CalibrationDialog::details() const
{
    CertificateDetails d;
    d.referenceId = m_referenceId->text().trimmed();
    d.referenceCertificate = m_referenceCertificate->text().trimmed();
    d.referenceDue = m_referenceDue->text().trimmed();
    d.operatorName = m_operator->text().trimmed();
    d.conditions = m_conditions->text().trimmed();
    d.intervalMonths = m_intervalMonths->value();
    // The uncertainty and the tolerance come from the options start() filled, not from the boxes,
    // so editing a box after the run does not change what a certificate states.
    d.referenceUncertainty = m_options.referenceUncertainty;
    d.tolerance = m_options.tolerance;
    return d;
}

// Writes a certificate for each kept row it can, then adds to the report. The order matters: the
// earlier calibrations are read before this run's own records join the chain, and the report's
// lines come after the certificates they name. Returns false, with the reason shown, as soon as a
// step fails.
bool CalibrationDialog::writeCertificates(const QString& dir)
{
    if (m_lastRows.empty()) {
        m_notifier.showMessage(cal::texts::kCertificateNothing, Notifier::Icon::Warning);
        return false;
    }
    // The unit ids as typed into the rows: printable, on one line.
    for (CalibrationRow& row : m_lastRows) {
        // Rows are found by station number rather than by position. An emptied cell clears the
        // unit id, so the table has the last word over what the run supplied.
        for (int r = 0; r < m_table->rowCount(); ++r) {
            if (m_table->item(r, 0)->text() != QString::number(row.station))
                continue;
            const QTableWidgetItem* id = m_table->item(r, kUnitIdColumn);
            row.unitId = id ? unitIdText(id->text()) : QString();
        }
    }
    const CertificateDetails d = details();
    // Saved before anything can fail, so the details need not be typed again after an unwritable
    // folder or a refused chain.
    d.save();
    // The report's record chain first: it tells each unit's calibration before this one, and
    // one that was edited is not written on.
    ReportFile report;
    std::vector<CalibrationEntry> earlier;
    if (!m_reportPath.isEmpty()) {
        if (const QString error = report.openChained(m_reportPath, calibrationReportHeader());
            !error.isEmpty()) {
            m_notifier.showMessage(error, Notifier::Icon::Warning);
            return false;
        }
        // Once the run's own records are in, its certificates written again still set it
        // beside the calibration before it, not beside itself.
        QFile chained(report.journalPath());
        // On the first writing the chain is read and the entries are kept in m_earlier; on a
        // repeat the kept ones are used. With a chain of two old entries, both writings compare
        // with those two, although the file holds this run's records by then.
        if (m_recorded)
            earlier = m_earlier;
        else if (chained.open(QIODevice::ReadOnly))
            earlier = calibrationEntries(readChain(chained.readAll()).records);
        m_earlier = earlier;
    }
    int written = 0;
    // The namespace is spelled out because the member of the same name would be found first. The
    // callback only counts, for the message at the end.
    const QString error = commission::writeCertificates(
        dir, m_lastRun, d, m_lastRows, [&written](const CalibrationRow&) { ++written; }, earlier);
    if (!error.isEmpty()) {
        m_notifier.showMessage(error, Notifier::Icon::Warning);
        return false;
    }
    // False when no report was chosen: the certificates are then the only output and nothing is
    // sent to the rack.
    if (report.isOpen()) {
        // Each station's line again, now naming its certificate and the certificate's SHA-256,
        // and the run's records, once, with the unit ids as typed and the certificates.
        QString reportError;
        // A row without a certificate file gets no second line. The first error stops the writing
        // of further lines and, below, of the records too.
        for (const CalibrationRow& row : m_lastRows)
            if (reportError.isEmpty() && !row.certificateFile.isEmpty())
                reportError = report.write(
                    calibrationReportLine(QDateTime::currentDateTime(), row, m_options));
        UnitFacts facts;
        facts.operatorName = d.operatorName;
        facts.bench = benchName();
        facts.tool = toolVersion();
        for (const CalibrationRow& row : m_lastRows)
            if (reportError.isEmpty() && !m_recorded)
                reportError = report.record(calibrationRecord(m_lastRun, row, m_options, facts));
        m_recorded = true;
        report.close();
        if (!reportError.isEmpty()) {
            m_notifier.showMessage(reportError, Notifier::Icon::Warning);
            return false;
        }
        // The rack reads the whole chain again on this signal, so it is sent only after the report
        // is closed and without error.
        emit recordsWritten();
    }
    m_notifier.showMessage(cal::texts::kCertificatesWritten.arg(written).arg(dir),
                           Notifier::Icon::None);
    return true;
}

void CalibrationDialog::reject()
{
    // Closing ends the run after the request in flight: what was written is reported.
    m_run.stop();
    // Hides the dialog without destroying it: the rack keeps it, and its rows and fields are there
    // when it is shown again.
    QDialog::reject();
}

// --- 多站巡检 -----------------------------------------------------------------------------------

RackWindow::RackWindow(Engine& engine, Notifier& notifier, SaveFilePicker pickReport,
                       QWidget* parent)
    : QWidget(parent, Qt::Window), m_engine(engine), m_notifier(notifier),
      m_pickReport(std::move(pickReport)), m_poll(engine)
{
    setWindowTitle(texts::kRackTitle);
    setObjectName(QStringLiteral("RackWindow"));
    {
        // Each saved rule is a text parsed on its own, so one that does not parse is passed over
        // and the others still apply. This can run before the table exists, because
        // setAlarmRules() touches only the alarm book.
        std::vector<feed::AlarmRule> rules;
        std::string why;
        for (const QString& text : QSettings().value(QStringLiteral("rack/alarms")).toStringList())
            if (std::optional<feed::AlarmRule> rule = feed::parseAlarmRule(text.toStdString(), why))
                rules.push_back(std::move(*rule));
        setAlarmRules(std::move(rules));
    }
    m_stations = new QLineEdit(QStringLiteral("1-16"), this);
    m_stations->setToolTip(texts::kRackStationsHint);
    m_find = new QPushButton(texts::kRackFindAll, this);
    m_period = new QSpinBox(this);
    // Up to one hour. The period is read once, when polling starts, so a change during polling
    // counts from the next start.
    m_period->setRange(0, 3'600'000);
    m_period->setSingleStep(100);
    m_period->setSuffix(QStringLiteral(" ms"));
    m_period->setValue(1000);
    m_start = new QPushButton(texts::kRackStart, this);
    m_stop = new QPushButton(texts::kStop, this);
    m_calibrate = new QPushButton(texts::kCalibrationAction, this);
    m_round = new QLabel(this);
    // The headings below, the samples for fitColumns() and the Col constants share one order; a
    // column added to one must be added to the others at the same place.
    m_table = new QTableWidget(0, kColumns, this);
    m_table->setHorizontalHeaderLabels(
        {texts::kCalibrationColumnStation, texts::kRackColumnHumidity, texts::kRackColumnAlarm,
         texts::kRackColumnAlarmHigh, texts::kRackColumnAlarmLow, texts::kRackColumnCalibration,
         cal::texts::kRackColumnLastCalibration, texts::kRackColumnVerdict, texts::kRackColumnGood,
         texts::kRackColumnFailed, texts::kRackColumnLastGood});
    m_table->verticalHeader()->hide();
    // calibrate() asks for the selected rows, and a row counts as selected only when its every
    // cell is; selecting by single cells would leave that list empty.
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->horizontalHeader()->setStretchLastSection(true);

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(texts::kRackStations, this));
    top->addWidget(m_stations, 1);
    top->addWidget(m_find);
    top->addSpacing(16);
    top->addWidget(new QLabel(texts::kRackPeriod, this));
    top->addWidget(m_period);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_start);
    buttons->addWidget(m_stop);
    buttons->addSpacing(16);
    buttons->addWidget(m_calibrate);
    buttons->addStretch();
    buttons->addWidget(m_round);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_table, 1);
    layout->addLayout(buttons);
    // One sample for each of the columns, in their order, so that typical values do not move the
    // layout while polling.
    fitColumns(*this, m_table,
               {QStringLiteral("247"), QStringLiteral("100.00"), texts::kRackAlarmOn.arg(65535),
                QStringLiteral("100.00"), QStringLiteral("100.00"), QStringLiteral("-10.00"),
                cal::texts::kRackLastCalibration.arg(QStringLiteral("2027-01-04"),
                                                     QStringLiteral("-10.00")),
                QStringLiteral("无应答（站号 247，1545 ms）"), QStringLiteral("999999"),
                QStringLiteral("999999"), QStringLiteral("00:00:00")},
               520);

    connect(m_start, &QPushButton::clicked, this, &RackWindow::start);
    connect(m_stop, &QPushButton::clicked, this, &RackWindow::stop);
    connect(m_find, &QPushButton::clicked, this, &RackWindow::findAll);
    connect(m_calibrate, &QPushButton::clicked, this, &RackWindow::calibrate);
    // The signal carries the position in the polled list, which is also the table row, because
    // start() fills the table from the same list.
    connect(&m_poll, &RackPoll::stationPolled, this, &RackWindow::showStation);
    connect(&m_poll, &RackPoll::roundDone, this, [this](int round, qint64 ms) {
        m_round->setText(texts::kRackRound.arg(round).arg(ms));
    });
    // A stopped or completed poll leaves the last round's text as it is; any other outcome is
    // added behind it, so the operator sees both how far it came and why it ended.
    connect(&m_poll, &RackPoll::finished, this, [this](Outcome outcome) {
        if (outcome != Outcome::Stopped && outcome != Outcome::Done)
            m_round->setText(m_round->text() + QStringLiteral("；") + Engine::outcomeText(outcome));
        enableButtons();
    });
    connect(&m_poll, &RackPoll::scanProgress, this, [this](int station, int first, int last) {
        m_round->setText(texts::kRackScanning.arg(station).arg(first).arg(last));
    });
    // A stopped search that had already found stations still fills the list with them. Only an
    // empty result tells a stop from a full search without an answer.
    connect(&m_poll, &RackPoll::scanFinished, this,
            [this](Outcome outcome, const std::vector<int>& found) {
                enableButtons();
                if (found.empty()) {
                    m_round->setText(outcome == Outcome::Stopped ? Engine::outcomeText(outcome)
                                                                 : texts::kRackNoneFound);
                    return;
                }
                m_stations->setText(stationListText(found));
                m_round->setText(texts::kRackFound.arg(found.size()));
                fillTable(found);
            });
    // The engine also becomes busy through others' use of the line, such as a calibration, so the
    // buttons follow its signal and not just this window's own actions.
    connect(&m_engine, &Engine::busyChanged, this, &RackWindow::enableButtons);
    enableButtons();
}

RackWindow::~RackWindow()
{
    // The polling and a calibration end with the window (their own destructors stop the engine),
    // and the engine no longer calls back into it.
    disconnect(&m_engine, nullptr, this, nullptr);
    // Destroying the dialog here takes it off this widget's list of children, so the base class
    // does not delete it a second time.
    m_calibration.reset();
}

// Sets the buttons from the present state and keeps none of its own, so it can be called at any
// time and as often as needed.
void RackWindow::enableButtons()
{
    const bool busy = m_engine.busy();
    m_start->setEnabled(!busy);
    m_find->setEnabled(!busy);
    m_calibrate->setEnabled(!busy);
    // Follows the poll rather than the engine: while a calibration has the line this button has
    // nothing to stop and stays dark. A search counts only if the poll reports itself running.
    m_stop->setEnabled(m_poll.running());
    m_stations->setEnabled(!busy);
}

// Tells the operator who has the line and returns true if another sequence holds it. The actions
// call it first, before they look at the station list or touch the table.
bool RackWindow::lineRefused()
{
    const LineOwner& line = m_engine.line();
    if (!line.sequenceHolds())
        return false;
    m_notifier.showMessage(line.refusal(), Notifier::Icon::Warning);
    return true;
}

// Gives the table one row per station in the order given, which must be the order polled, since
// showStation() uses the index as the row.
void RackWindow::fillTable(const std::vector<int>& stations)
{
    m_table->setRowCount(int(stations.size()));
    for (int r = 0; r < int(stations.size()); ++r) {
        // Every cell is created here, even those without a value yet; showStation() later colours
        // all columns without checking for a missing item.
        for (int c = 0; c < kColumns; ++c)
            setCell(m_table, r, c, QString());
        setCell(m_table, r, ColStation, QString::number(stations[std::size_t(r)]));
    }
    showCalibrations();
}

void RackWindow::setCalibrationRecords(const QString& path)
{
    // An empty path is allowed: it clears the heading's tooltip and, through showCalibrations(),
    // the column.
    m_calibrationRecords = path;
    m_table->horizontalHeaderItem(ColLastCalibration)
        ->setToolTip(path.isEmpty() ? QString()
                                    : cal::texts::kRackLastCalibrationHeaderTip.arg(path));
    showCalibrations();
}

void RackWindow::showCalibrations()
{
    // Read whole each time: a calibration on the command line may have added to it meanwhile.
    // An edited chain tells nothing here, as report history refuses it.
    std::vector<CalibrationEntry> entries;
    // Without a path, with an unreadable file or with a broken chain the entries stay empty, and
    // the loop below then blanks the column instead of leaving old figures.
    if (!m_calibrationRecords.isEmpty()) {
        if (const std::optional<QByteArray> text = recordText(m_calibrationRecords)) {
            const Chain chain = readChain(*text);
            if (chain.intact)
                entries = calibrationEntries(chain.records);
        }
    }
    for (int r = 0; r < m_table->rowCount(); ++r) {
        const QTableWidgetItem* station = m_table->item(r, ColStation);
        const std::optional<CalibrationEntry> last =
            station ? lastCalibrationAt(entries, station->text().toInt()) : std::nullopt;
        QString text;
        QString tip;
        // A station without an entry keeps both texts empty, and they are still written, so a
        // figure from an earlier record file does not remain.
        if (last) {
            QStringList errors;
            for (const HistoryPoint& p : last->points)
                errors << cal::texts::kHistoryPointError.arg(pointText(p.point),
                                                             signedHundredthsText(p.found));
            const QString when =
                last->at.isValid()
                    ? last->at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"))
                    : last->time;
            // The first ten characters are the date: "2027-01-04 09:30" gives "2027-01-04" in the
            // cell, while the tooltip has the whole time. A time that could not be parsed is cut
            // the same way from its recorded text.
            text = cal::texts::kRackLastCalibration.arg(when.left(10),
                                                        signedHundredthsText(*last->worstFound()));
            tip = cal::texts::kRackLastCalibrationTip.arg(
                when, last->unitId.isEmpty() ? cal::texts::kRackNoUnitId : last->unitId,
                errors.join(cal::texts::kListSeparator),
                last->result == texts::kPass ? last->result
                                             : cal::texts::kHistoryFailed.arg(last->reason));
        }
        setCell(m_table, r, ColLastCalibration, text);
        m_table->item(r, ColLastCalibration)->setToolTip(tip);
        widenFor(m_table, ColLastCalibration, text);
    }
}

// Starts polling once the list parses and the port is open. The table is filled before the poll
// starts, so the first answer finds its row.
void RackWindow::start()
{
    if (lineRefused())
        return;
    const std::optional<std::vector<int>> stations = parseStationList(m_stations->text());
    if (!stations)
        return m_notifier.showMessage(texts::kRackBadList, Notifier::Icon::Warning);
    if (!m_engine.lineOpen())
        return m_notifier.showMessage(texts::kPortNotOpen, Notifier::Icon::Warning);
    fillTable(*stations);
    // The list is written back in the program's own form, so the field shows how the text was
    // understood.
    m_stations->setText(stationListText(*stations));
    m_round->clear();
    m_poll.start(*stations, m_period->value());
    enableButtons();
}

void RackWindow::stop()
{
    m_poll.stop();
}

// Begins the search for stations; its result arrives through scanFinished, which fills both the
// list field and the table. The list field is not read, so a bad text there does not prevent it.
void RackWindow::findAll()
{
    if (lineRefused())
        return;
    if (!m_engine.lineOpen())
        return m_notifier.showMessage(texts::kPortNotOpen, Notifier::Icon::Warning);
    m_poll.scan();
    enableButtons();
}

void RackWindow::calibrate()
{
    if (lineRefused())
        return;
    std::vector<int> stations;
    // The rows chosen, or the whole rack.
    for (const QModelIndex& index : m_table->selectionModel()->selectedRows())
        stations.push_back(m_table->item(index.row(), ColStation)->text().toInt());
    // The selection comes in no promised order; sorted, the stations are shown and calibrated by
    // number however the rows were clicked.
    std::sort(stations.begin(), stations.end());
    if (stations.empty()) {
        const std::optional<std::vector<int>> all = parseStationList(m_stations->text());
        if (!all)
            return m_notifier.showMessage(texts::kRackBadList, Notifier::Icon::Warning);
        stations = *all;
    }
    // Made on first use and then kept, so the typed fields, the chosen report and the last results
    // survive closing the dialog. The two connections are therefore made once.
    if (!m_calibration) {
        m_calibration =
            std::make_unique<CalibrationDialog>(m_engine, m_notifier, m_pickReport, this);
        // The column follows the calibration's own records.
        connect(m_calibration.get(), &CalibrationDialog::reportChosen, this,
                [this](const QString& path) { setCalibrationRecords(journalPathOf(path)); });
        connect(m_calibration.get(), &CalibrationDialog::recordsWritten, this,
                [this] { showCalibrations(); });
    }
    m_calibration->setStations(stations);
    m_calibration->show();
    m_calibration->raise();
    m_calibration->activateWindow();
}

// Brings one station's row up to date after its request, answered or not. The steps are ordered:
// the figures, then the row's colour from the last request, then the alarms, which may paint over
// that colour.
void RackWindow::showStation(int index)
{
    const StationState& s = m_poll.stations()[std::size_t(index)];
    const int r = index;
    // The table may have been refilled with fewer rows than the poll has stations; such a result
    // has no row to go to.
    if (r >= m_table->rowCount())
        return;
    // Without registers the figures already in the row stay as they are, and only the verdict, the
    // counts and the colour tell of the request.
    if (s.registers) {
        const auto& regs = *s.registers;
        setCell(m_table, r, ColHumidity, QString::fromStdString(replies::registerText(0, regs[0])));
        // As the window's field reads it: FFFF is no value, and no alarm.
        const QString alarm =
            QString::fromStdString(replies::registerText(kAlarmRegister, regs[kAlarmRegister]));
        const bool none = alarm == QLatin1String("0");
        setCell(m_table, r, ColAlarm,
                none ? texts::kRackAlarmNone : texts::kRackAlarmOn.arg(alarm));
        const QBrush ink = none ? QBrush() : QBrush(kAlarmText);
        // Compared first, as the tooltips and the background below are, because setting an equal
        // value would still count as a change of the item and repaint it.
        if (m_table->item(r, ColAlarm)->foreground() != ink)
            m_table->item(r, ColAlarm)->setForeground(ink);
        setCell(m_table, r, ColAlarmHigh,
                QString::fromStdString(replies::registerText(3, regs[3])));
        setCell(m_table, r, ColAlarmLow, QString::fromStdString(replies::registerText(4, regs[4])));
        setCell(m_table, r, ColCalibration,
                QString::fromStdString(replies::registerText(6, regs[6])));
    }
    const QString tip = registersTip(s);
    for (const int c : {int(ColStation), int(ColAlarm)})
        if (m_table->item(r, c)->toolTip() != tip)
            m_table->item(r, c)->setToolTip(tip);
    setCell(m_table, r, ColVerdict, s.verdict);
    setCell(m_table, r, ColGood, QString::number(s.good));
    setCell(m_table, r, ColFailed, QString::number(s.failed));
    // A verdict longer than the column was made for widens it, rather than being cut.
    widenFor(m_table, ColVerdict, s.verdict);
    // Zero means no good answer so far; the cell then stays blank instead of showing the epoch as
    // a time.
    if (s.lastGoodMs > 0)
        setCell(m_table, r, ColLastGood,
                QDateTime::fromMSecsSinceEpoch(s.lastGoodMs).toString(QStringLiteral("HH:mm:ss")));
    const QBrush background = s.lastGood ? QBrush() : QBrush(kSilentBackground);
    for (int c = 0; c < kColumns; ++c)
        if (m_table->item(r, c)->background() != background)
            m_table->item(r, c)->setBackground(background);
    showAlarms(r, s.station, s.lastGood);
}

void RackWindow::setAlarmRules(std::vector<feed::AlarmRule> rules)
{
    // Without rules there is no book at all, and showAlarms() returns at once. A new book starts
    // without the readings the old one had been given.
    m_alarms = rules.empty() ? nullptr : std::make_unique<feed::AlarmBook>(std::move(rules));
}

// Feeds the station's reading to the alarm book and marks the row with the rules now up. It must
// come after showStation() has set the plain background, which is also what removes the alarm
// colour once no rule is up.
void RackWindow::showAlarms(int row, int station, bool good)
{
    if (!m_alarms)
        return;
    const StationState& s = m_poll.stations()[std::size_t(row)];
    std::optional<double> humidity;
    if (good && s.registers)
        humidity = QString::fromStdString(replies::registerText(0, (*s.registers)[0])).toDouble();
    // A failed request is added too, with the time but no humidity, so the book hears of silence
    // as well as of values.
    m_alarms->add(station, QDateTime::currentMSecsSinceEpoch(), humidity);
    QStringList up;
    for (const std::string& text : m_alarms->activeTexts(station))
        up << QString::fromStdString(text);
    const QString tip =
        up.isEmpty() ? QString() : texts::kRackAlarmTip + up.join(QLatin1Char('\n'));
    for (int c = 0; c < m_table->columnCount(); ++c) {
        QTableWidgetItem* item = m_table->item(row, c);
        if (!item)
            continue;
        // The station's and the alarm state's cells tell the registers; the others the alarm.
        // Only the alarm's own words are taken back: another tooltip of the cell stays.
        const bool registersCell = c == ColStation || c == ColAlarm;
        // The alarm tooltip is known by its opening words. With no rule up, a cell whose tooltip
        // begins otherwise, such as the last calibration's, is passed over.
        if (!registersCell && (!tip.isEmpty() || item->toolTip().startsWith(texts::kRackAlarmTip)))
            item->setToolTip(tip);
        // A silent station with a rule up ends in the alarm colour, because this replaces the red
        // set just before.
        if (!up.isEmpty())
            item->setBackground(kAlarmBackground);
    }
}

// Builds the tooltip's small HTML table: one row per register with its number, name, raw value and
// reading. Before the first registers arrive it is a single sentence naming the station.
QString RackWindow::registersTip(const StationState& s) const
{
    if (!s.registers)
        return texts::kRackRegistersNone.arg(s.station);
    // Escapes every text before it enters the markup. Both places are filled by one arg() call, so
    // a percent sign and digit inside the text are not taken for a place to fill.
    const auto cell = [](const QString& text, bool right = false) {
        return QStringLiteral("<td%1>%2</td>")
            .arg(right ? QStringLiteral(" align=\"right\"") : QString(), text.toHtmlEscaped());
    };
    QString html = QStringLiteral("<p><b>%1</b></p><table cellspacing=\"0\" cellpadding=\"2\">")
                       .arg(texts::kRackRegistersTitle.arg(s.station)
                                .arg(QDateTime::fromMSecsSinceEpoch(s.lastGoodMs)
                                         .toString(QStringLiteral("HH:mm:ss")))
                                .toHtmlEscaped());
    html += QStringLiteral("<tr>") + cell(texts::kRackRegisterColumn) +
            cell(texts::kRackRegisterName) + cell(texts::kRackRegisterRaw) +
            cell(texts::kRackRegisterValue) + QStringLiteral("</tr>");
    const auto& regs = *s.registers;
    for (int i = 0; i < kRegisterCount; ++i) {
        // The raw word is shown as four hexadecimal digits and then in decimal: 300 becomes "012C
        // (300)". Upper case is applied before the decimal is put in.
        const std::uint16_t raw = regs[std::size_t(i)];
        html += QStringLiteral("<tr>") + cell(QString::number(i), true) +
                cell(QString::fromUtf8(texts::kRackRegisterNames[i])) +
                cell(QStringLiteral("%1 (%2)").arg(raw, 4, 16, QLatin1Char('0')).toUpper().arg(raw),
                     true) +
                cell(QString::fromStdString(replies::registerText(i, raw)), true) +
                QStringLiteral("</tr>");
    }
    return html + QStringLiteral("</table>");
}

void RackWindow::closeEvent(QCloseEvent* event)
{
    // Closed, the rack gives the line back: polling on behind a closed window would hold the
    // main window's 循环 with nothing to show why.
    m_poll.stop();
    // A calibration begun from this window is stopped with it, but the dialog object stays, to be
    // shown again by the next calibrate().
    if (m_calibration)
        m_calibration->stop();
    QWidget::closeEvent(event);
}

} // namespace commission
