// 多站巡检 (F10): the rack on one line. A station list (typed, or 查找全部: every station that
// answers at the line's rate), then round after round at the chosen period, a row per station
// (measured value, alarm limits, 校正值, the last verdict, good and failed counts, the time of the
// last sound reply), stations that stop answering marked red. The recording and the trend take
// the rack's replies from the line as they take the window's. While the rack polls (or scans, or
// calibrates) it holds the line: the main window's requests are refused and its 循环 ticks are
// skipped; the rack does not start while another sequence holds the line.
//
// Each row also shows the station's alarm state (register 2), and its station and alarm state
// cells give all fifteen registers, raw and decoded, in their tooltip.
//
// 校准… calibrates the rack (or the rows selected) against a reference; the same dialog calibrates
// the main window's one controller from its context menu.
#pragma once

#include "app/save_file_picker.h"
#include "calibration.h"
#include "calibration_history.h"
#include "certificate.h"
#include "feed/alarm_rules.h"
#include "rack_poll.h"
#include "report_file.h"

#include <QDialog>
#include <QWidget>
#include <functional>
#include <memory>

class Notifier;
class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace commission {

// Where certificates go: a folder the operator picks (empty: none). Tests give their own.
using FolderPicker = std::function<QString(QWidget* parent, const QString& title)>;

// 校准…: the reference, the points, how the readings are taken, a report, a row per station as it
// ends (its unit id typed into its row), and 证书… for a certificate per station.
class CalibrationDialog : public QDialog {
    Q_OBJECT
public:
    CalibrationDialog(Engine& engine, Notifier& notifier, SaveFilePicker pickReport,
                      QWidget* parent);

    void setStations(const std::vector<int>& stations);
    const std::vector<int>& stations() const { return m_stations; }
    void chooseReport(const QString& path);
    void start();
    void stop() { m_run.stop(); }
    bool running() const { return m_run.running(); }

    QDoubleSpinBox* referenceBox() const { return m_reference; }
    QCheckBox* referenceStationCheck() const { return m_useStation; }
    QSpinBox* referenceStationBox() const { return m_referenceStation; }
    QSpinBox* samplesBox() const { return m_samples; }
    QSpinBox* intervalBox() const { return m_interval; }
    QDoubleSpinBox* toleranceBox() const { return m_tolerance; }
    QTableWidget* table() const { return m_table; }
    QLabel* summary() const { return m_summary; }
    QLineEdit* pointsEdit() const { return m_points; }
    QDoubleSpinBox* uncertaintyBox() const { return m_uncertainty; }
    QLabel* chamberPrompt() const { return m_chamberPrompt; }
    QPushButton* chamberReadyButton() const { return m_chamberReady; }
    QPushButton* certificatesButton() const { return m_certificates; }
    QLineEdit* referenceIdEdit() const { return m_referenceId; }
    QLineEdit* operatorEdit() const { return m_operator; }
    void setFolderPicker(FolderPicker picker) { m_pickFolder = std::move(picker); }
    // Writes a certificate per station of the last run into `dir`; the report gets each
    // station's line again, naming its certificate, and its record chain (the first time for a
    // run) a record per station with the unit id as typed and the certificate. A unit
    // calibrated before has that calibration's as-found errors on its certificate. False (the
    // operator told why) when not.
    bool writeCertificates(const QString& dir);
    // The last run's rows, with their unit ids and certificates.
    const std::vector<CalibrationRow>& lastRows() const { return m_lastRows; }
    // The table's column of the unit ids (editable).
    static constexpr int kUnitIdColumn = 7;

signals:
    void calibrationFinished(const commission::CalibrationReport& report);
    // The operator chose the report (CSV) the calibration writes.
    void reportChosen(const QString& path);
    // The last run's records went into the chain beside the report.
    void recordsWritten();

protected:
    void reject() override;

private:
    void showRow(const CalibrationRow& row);
    void finished(const CalibrationReport& report);
    CertificateDetails details() const;

    Engine& m_engine;
    CalibrationRun m_run;
    Notifier& m_notifier;
    SaveFilePicker m_pickReport;
    std::vector<int> m_stations;
    CalibrationOptions m_options;
    ReportFile m_report;
    QString m_reportPath;
    QString m_reportError;
    QLabel* m_target;
    QDoubleSpinBox* m_reference;
    QCheckBox* m_useStation;
    QSpinBox* m_referenceStation;
    QSpinBox* m_samples;
    QSpinBox* m_interval;
    QDoubleSpinBox* m_band;
    QSpinBox* m_limit;
    QDoubleSpinBox* m_tolerance;
    QLabel* m_reportLabel;
    QPushButton* m_start;
    QPushButton* m_stop;
    QLabel* m_step;
    QTableWidget* m_table;
    QLabel* m_summary;
    QLineEdit* m_points;
    QDoubleSpinBox* m_uncertainty;
    QLabel* m_chamberPrompt;
    QPushButton* m_chamberReady;
    QPushButton* m_certificates;
    QLineEdit* m_referenceId;
    QLineEdit* m_referenceCertificate;
    QLineEdit* m_referenceDue;
    QLineEdit* m_operator;
    QLineEdit* m_conditions;
    QSpinBox* m_intervalMonths;
    FolderPicker m_pickFolder;
    std::vector<CalibrationRow> m_lastRows;
    bool m_recorded = false; // the last run's records are in the chain
    std::vector<CalibrationEntry> m_earlier; // the chain's calibrations before the last run
    QDateTime m_lastRun;
};

class RackWindow : public QWidget {
    Q_OBJECT
public:
    RackWindow(Engine& engine, Notifier& notifier, SaveFilePicker pickReport,
               QWidget* parent = nullptr);
    ~RackWindow() override;

    RackPoll& poll() { return m_poll; }
    bool polling() const { return m_poll.running(); }
    void start();
    void stop();
    void findAll();
    void calibrate();

    QLineEdit* stationsEdit() const { return m_stations; }
    QSpinBox* periodBox() const { return m_period; }
    QTableWidget* table() const { return m_table; }
    QLabel* roundLabel() const { return m_round; }
    QPushButton* startButton() const { return m_start; }
    CalibrationDialog* calibrationDialog() const { return m_calibration.get(); }
    // The alarm rules the rows are judged by (as watch's --alarm takes them; at the start the
    // settings' rack/alarms list): a row with an alarm up is marked, the alarms' words in its
    // tooltip.
    void setAlarmRules(std::vector<feed::AlarmRule> rules);
    // The record chain (JSON Lines) the 上次校准 column is read from: the one beside the report
    // chosen in 校准…, read again whenever a calibration ends.
    void setCalibrationRecords(const QString& path);
    const QString& calibrationRecords() const { return m_calibrationRecords; }

    // The columns of the table.
    enum Column {
        ColStation,
        ColHumidity,
        ColAlarm,
        ColAlarmHigh,
        ColAlarmLow,
        ColCalibration,
        ColLastCalibration, // the last calibration's date and as-found error
        ColVerdict,
        ColGood,
        ColFailed,
        ColLastGood,
        kColumns
    };

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void fillTable(const std::vector<int>& stations);
    void showStation(int index);
    // The station's fifteen registers as its last sound reply held them, raw and decoded.
    QString registersTip(const StationState& s) const;
    void enableButtons();
    // The 上次校准 column of every row, from the record chain.
    void showCalibrations();
    // True, after the box naming the holder, while a sequence holds the line.
    bool lineRefused();

    Engine& m_engine;
    Notifier& m_notifier;
    SaveFilePicker m_pickReport;
    RackPoll m_poll;
    QLineEdit* m_stations;
    QSpinBox* m_period;
    QPushButton* m_start;
    QPushButton* m_stop;
    QPushButton* m_find;
    QPushButton* m_calibrate;
    QLabel* m_round;
    QTableWidget* m_table;
    std::unique_ptr<CalibrationDialog> m_calibration;
    std::unique_ptr<feed::AlarmBook> m_alarms;
    QString m_calibrationRecords;
    void showAlarms(int row, int station, bool good);
};

} // namespace commission
