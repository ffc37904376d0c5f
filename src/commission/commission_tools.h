// The commissioning tools in the window: 搜索设备… (F8), the parameter-set actions under 参数文件
// (保存参数…, 载入参数…, 全部写入) and the row window 连续调试, reached through the window's
// context menu. Thin shells over the engine: they read what they need from the window's fields when
// asked, and write to them only where the operator asks them to (使用, 载入参数…). While the
// engine runs it holds the line: the window's requests are refused, its poll ticks skipped, and
// the status line names the sequence.
#pragma once

#include "app/notifier.h"
#include "app/save_file_picker.h"
#include "engine.h"
#include "rack_window.h"
#include "report_file.h"
#include "unit_watch.h"

#include <QDialog>
#include <QList>
#include <QObject>
#include <memory>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTreeWidget;
class Notifier;
class QtSerialPortControl;
class StatusLine;
class frmMain;

namespace commission {

// Asks the operator for a file to read; empty when cancelled. The real one is a file dialog.
using OpenFilePicker =
    std::function<QString(QWidget* parent, const QString& caption, const QString& filter)>;
OpenFilePicker openFileDialogPicker();

// The commissioning tools' boxes: each counts as an open box while it shows, so that no other
// tool's box opens over it and the window's polling waits. Unlike the watching tools' boxes they
// do not wait for an open dialog themselves: they answer the operator's own step in the tool's
// own (modal) dialog.
class CountedBoxes : public Notifier {
public:
    explicit CountedBoxes(Notifier& boxes) : m_boxes(boxes) {}
    void showMessage(const QString& text, Icon icon = Icon::None,
                     const QString& title = QString()) override;
    int ask(const QString& text, const QStringList& buttons,
            const QString& title = QString()) override;

private:
    Notifier& m_boxes;
};

// 搜索设备…: every rate (the current one first), optionally every station; 使用 takes a find.
class FindDialog : public QDialog {
    Q_OBJECT
public:
    FindDialog(Engine& engine, QtSerialPortControl& port, QWidget* parent);

    void start();
    // Which units were found, as listed.
    const std::vector<FoundUnit>& units() const { return m_units; }
    QCheckBox* scanBox() const { return m_scan; }
    QCheckBox* findAllBox() const { return m_findAll; }
    QPushButton* useButton() const { return m_use; }
    QTreeWidget* list() const { return m_list; }
    QLabel* stepLabel() const { return m_step; }
    // For tests: the stations the scan covers (the whole bus otherwise).
    void setStations(int first, int last);

signals:
    void useChosen(int baud, int station);

protected:
    void reject() override;

private:
    void finished(Outcome outcome);
    void use();

    Engine& m_engine;
    QtSerialPortControl& m_port;
    QCheckBox* m_scan;
    QCheckBox* m_findAll;
    QProgressBar* m_progress;
    QLabel* m_step;
    QTreeWidget* m_list;
    QPushButton* m_start;
    QPushButton* m_stop;
    QPushButton* m_use;
    std::vector<FoundUnit> m_units;
    int m_first = 1;
    int m_last = 247;
    bool m_running = false;
};

// 全部写入: the six rows as filled in the window, written one by one, read back, ✓ or ✗.
class ApplyDialog : public QDialog {
    Q_OBJECT
public:
    ApplyDialog(Engine& engine, QWidget* parent);

    void setTarget(int station, const ParameterSet& set);
    // 校验参数: read and compare, write nothing.
    void setVerifyOnly(bool verifyOnly);
    void start();
    QCheckBox* baudBox() const { return m_writeBaud; }
    QTreeWidget* table() const { return m_table; }
    QLabel* summary() const { return m_summary; }

signals:
    // The line now runs at this rate (the baud rate was written).
    void lineMoved(int baud);

protected:
    void reject() override;

private:
    void finished(const ApplyReport& report);

    Engine& m_engine;
    int m_station = 1;
    ParameterSet m_set;
    QCheckBox* m_writeBaud;
    QTreeWidget* m_table;
    QLabel* m_summary;
    QPushButton* m_start;
    bool m_running = false;
    bool m_verifyOnly = false;
};

// 连续调试: unit after unit, a parameter set applied and verified and a line in the report.
class RowWindow : public QDialog {
    Q_OBJECT
public:
    RowWindow(Engine& engine, Notifier& notifier, SaveFilePicker pickSave, OpenFilePicker pickOpen,
              QWidget* parent);

    // The next unit (开始 or Space).
    void start();
    bool chooseSet(const QString& path);
    void chooseReport(const QString& path);
    QSpinBox* stationBox() const { return m_station; }
    QCheckBox* addressBox() const { return m_changeAddress; }
    QSpinBox* nextAddressBox() const { return m_nextAddress; }
    QCheckBox* baudBox() const { return m_writeBaud; }
    QSpinBox* retriesBox() const { return m_retries; }
    QLineEdit* expectTypeBox() const { return m_expectType; }
    // 编号: a barcode scanner types the label and Return, which starts the unit.
    QLineEdit* unitIdBox() const { return m_unitId; }
    QLineEdit* operatorBox() const { return m_operator; }
    QCheckBox* requireUnitIdBox() const { return m_requireUnitId; }
    // The bytes that came for no request count in each unit's line figures.
    void followStrays(const ReplyWatch& strays) { m_unitWatch.followStrays(strays); }
    QLabel* countsLabel() const { return m_counts; }
    QListWidget* log() const { return m_log; }
    int passed() const { return m_passed; }
    int failed() const { return m_failed; }
    QPushButton* openPortButton() const { return m_openPort; }
    // What "打开串口" does: the window's own open, so that the port can be opened without
    // leaving this window.
    void setPortOpener(std::function<void()> open) { m_openPortAction = std::move(open); }

protected:
    void reject() override;
    // Return in 编号 starts the unit and goes no further: the dialog's default button (停止
    // after a click on it) must not take the scanner's Return too.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void finished(const ApplyReport& report);
    void showCounts();

    Engine& m_engine;
    Notifier& m_notifier;
    SaveFilePicker m_pickSave;
    OpenFilePicker m_pickOpen;
    std::optional<ParameterSet> m_set;
    QString m_setPath;
    QString m_reportPath;
    QLabel* m_setLabel;
    QLabel* m_reportLabel;
    QSpinBox* m_station;
    QCheckBox* m_changeAddress;
    QSpinBox* m_nextAddress;
    QCheckBox* m_writeBaud;
    QSpinBox* m_retries;
    QLineEdit* m_expectType;
    QLineEdit* m_unitId;
    QLineEdit* m_operator;
    QCheckBox* m_requireUnitId;
    UnitWatch m_unitWatch;
    UnitFacts m_who; // the running unit's
    QPushButton* m_start;
    QLabel* m_step;
    QLabel* m_counts;
    QListWidget* m_log;
    QPushButton* m_openPort;
    std::function<void()> m_openPortAction;
    ReportFile m_report;
    int m_passed = 0;
    int m_failed = 0;
    bool m_running = false;
};

class CommissionTools : public QObject {
    Q_OBJECT
public:
    // status may be null.
    CommissionTools(frmMain& window, QtSerialPortControl& port, Notifier& notifier,
                    StatusLine* status, SaveFilePicker pickSave = fileDialogPicker(),
                    OpenFilePicker pickOpen = openFileDialogPicker(), QObject* parent = nullptr);
    ~CommissionTools() override;

    // The context menu's entries: 搜索设备…, 参数文件 (a submenu), 连续调试, 多站巡检…, 校准….
    QList<QAction*> menuActions() const;
    QAction* findAction() const { return m_findAction; }
    QAction* saveAction() const { return m_saveAction; }
    QAction* loadAction() const { return m_loadAction; }
    QAction* writeAllAction() const { return m_writeAllAction; }
    QAction* verifyAction() const { return m_verifyAction; }
    QAction* rowAction() const { return m_rowAction; }
    QAction* rackAction() const { return m_rackAction; }
    QAction* calibrateAction() const { return m_calibrateAction; }

    Engine& engine() { return m_engine; }
    FindDialog* findDialog() const { return m_find.get(); }
    ApplyDialog* applyDialog() const { return m_apply.get(); }
    ApplyDialog* verifyDialog() const { return m_verify.get(); }
    RowWindow* rowWindow() const { return m_row.get(); }
    RackWindow* rackWindow() const { return m_rack.get(); }
    CalibrationDialog* calibrationDialog() const { return m_calibration.get(); }

    void showFind();
    void saveParameters();
    void loadParameters();
    void writeAll();
    // Compares the controller at the station field with a parameter file, writing nothing.
    void verifyParameters();
    // Values filled from a parameter file and held from replies show the controller's again.
    void letGoLoaded();
    void showRow();
    void showRack();
    // 校准… for the controller at the station field.
    void showCalibration();

private:
    // The station in the window's station field, or nothing after the window's own box.
    std::optional<int> station();
    // True, after a box naming the holder, while a sequence holds the line.
    bool lineRefused();
    // Selects the rate in the window's baud list, as the operator's choice would.
    void chooseRate(int baud);

    frmMain& m_window;
    QtSerialPortControl& m_port;
    CountedBoxes m_boxes;
    Notifier& m_notifier;
    StatusLine* m_status;
    SaveFilePicker m_pickSave;
    OpenFilePicker m_pickOpen;
    Engine m_engine;
    QString m_savePath; // where the running 保存参数… writes
    QAction* m_findAction;
    QAction* m_parameterMenuAction;
    QAction* m_saveAction;
    QAction* m_loadAction;
    QAction* m_writeAllAction;
    QAction* m_verifyAction;
    QAction* m_rowAction;
    QAction* m_rackAction;
    QAction* m_calibrateAction;
    std::unique_ptr<QMenu> m_parameterMenu;
    std::unique_ptr<FindDialog> m_find;
    std::unique_ptr<ApplyDialog> m_apply;
    std::unique_ptr<ApplyDialog> m_verify;
    std::unique_ptr<RowWindow> m_row;
    std::unique_ptr<RackWindow> m_rack;
    std::unique_ptr<CalibrationDialog> m_calibration;
};

} // namespace commission
