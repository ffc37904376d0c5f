// The device behind each COM name: the mapping rules as tables, the saved choice, the tooltips,
// the device dialog on a fake device list, and end to end the real port, the real program's
// --list-ports and the controller simulator behind a chosen pseudo-terminal.

#include "app/frm_main.h"
#include "health/health_window.h"
#include "health/line_stats.h"
#include "live_window.h"
#include "monitor/traffic_model.h"
#include "monitor/traffic_monitor.h"
#include "pty_pair.h"
#include "serial/device_dialog.h"
#include "serial/device_path.h"
#include "serial/port_chooser.h"
#include "serial/port_names.h"
#include "serial/port_texts.h"
#include "serial/qt_serial_port_control.h"
#include "sim_process.h"
#include "temp_settings.h"
#include "window_bench.h"

#include <QAction>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QFile>
#include <QMenu>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Joined by devicesFrom to the short link names of the tables, so that a row can write usb-A for
// /dev/serial/by-id/usb-A. The expected columns spell the folder out in full.
const char* const kByIdFolder = "/dev/serial/by-id/";

// "ttyUSB0=usb-A;ttyS1": devices by name, each with its by-id link when one is given.
std::vector<ports::Device> devicesFrom(const QString& list)
{
    // "ttyUSB0=usb-A;ttyS0" gives two devices in the order written: /dev/ttyUSB0 with the by-id
    // path ending in usb-A, and /dev/ttyS0 with an empty stablePath. Sorting is left to the code
    // under test.
    std::vector<ports::Device> devices;
    // SkipEmptyParts makes an empty text a list of no devices. Without it the split would give one
    // empty item, and so a device called "/dev/".
    for (const QString& item : list.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList parts = item.split(QLatin1Char('='));
        ports::Device d;
        d.systemPath = "/dev/" + parts[0].toStdString();
        if (parts.size() > 1)
            d.stablePath = kByIdFolder + parts[1].toStdString();
        devices.push_back(d);
    }
    return devices;
}

QString namesOf(const std::vector<ports::Device>& devices)
{
    // mid(5) drops the five characters of "/dev/", so each path passed in has to begin with them.
    // The names are joined by commas while devicesFrom splits at semicolons, so a result is not
    // input for devicesFrom.
    QStringList names;
    for (const ports::Device& d : devices)
        names << QString::fromStdString(d.systemPath).mid(5);
    return names.join(QLatin1Char(','));
}

std::optional<std::string> optionalText(const QString& text)
{
    // The marker keeps "not set" apart from "set, but empty": "<unset>" becomes nullopt, while ""
    // becomes an optional that holds an empty text. The two "counts not" rows of mappingRules_data
    // depend on that difference.
    if (text == QLatin1String("<unset>"))
        return std::nullopt;
    return text.toStdString();
}

// A stand-in for a USB adapter: a pseudo-terminal as its device, and a link in a temporary
// folder as its /dev/serial/by-id path.
struct FakeAdapter {
    // pty and byId are declared before stablePath and are constructed first, so the constructor's
    // body has a terminal to point at and a folder to put the link in. The temporary folder takes
    // the link with it when the adapter is destroyed.
    PtyPair pty;
    QTemporaryDir byId;
    QString stablePath;

    FakeAdapter()
    {
        stablePath = byId.path() + QStringLiteral("/usb-FTDI_FT232R_USB_UART_A10K-if00-port0");
        // The result of the link call is not looked at here; ok() finds out by asking whether
        // stablePath is a symbolic link.
        QFile::link(pty.path(), stablePath);
    }
    bool ok() const { return pty.ok() && QFileInfo(stablePath).isSymLink(); }
    // Built afresh at each call. The system path lies under /dev/pts/, so the adapter sorts behind
    // ttyUSB and ttyACM names, and a path typed as the system path counts as a pseudo-terminal
    // while the by-id link does not.
    ports::Device device() const
    {
        ports::Device d;
        d.systemPath = pty.path().toStdString();
        d.stablePath = stablePath.toStdString();
        d.description = "FT232R USB UART";
        d.manufacturer = "FTDI";
        d.serialNumber = "A10K";
        // The two ids come out in the dialog's last column as "0403:6001", four hexadecimal digits
        // each.
        d.vendorId = 0x0403;
        d.productId = 0x6001;
        return d;
    }
};

// The window on the recording fake port, with the device choice attached to its port list and
// a device list that the test controls.
struct ChooserBench {
    TempSettings settings; // first: the window's start-up already looks at the saved choices
    FakeAdapter adapter;
    std::vector<ports::Device> devices;
    // Counts how often the chooser asked for the device list. Tests note the value before an
    // action and compare against it plus one, so they do not depend on how many listings the
    // set-up itself caused.
    int listings = 0;
    // Counts the chooser's selection callback. It stays 0 while a dialog is merely opened,
    // cancelled or refused.
    int selections = 0;
    WindowBench b;
    PortChooser* chooser = nullptr;

    ChooserBench()
    {
        // Filled before the chooser exists, so that a listing made while it is constructed already
        // finds the adapter.
        devices = {adapter.device()};
        // Both callbacks capture the bench itself, so it must stay where it was built. The second
        // returns a copy of devices: a test that edits the vector changes nothing in the chooser
        // until the next listing, which is why some tests call refresh() after editing.
        chooser = new PortChooser(
            b.w->Combo1,
            [this] {
                ++selections;
                b.w->Combo1_Click();
            },
            [this] {
                ++listings;
                return devices;
            });
    }
    bool ok() const { return settings.ok() && adapter.ok(); }
    QComboBox* ports() const { return b.w->Combo1; }
    // Items count from 0 and COM names from 1, so COM3's tooltip sits on item 2. This reads the
    // tooltip of one entry, not that of the box as a whole.
    QString toolTip(int com) const { return ports()->itemData(com - 1, Qt::ToolTipRole).toString(); }
};

// The port selection of COMn as the fake port records it, the port having been open.
QStringList selectionCalls(int com)
{
    // The tests compare the whole list, so a call that is missing, added or out of order fails.
    // The port has to be closed before CommPort changes, and the settings come before it is opened
    // again.
    return {QStringLiteral("PortOpen=false"), QStringLiteral("CommPort=%1").arg(com),
            QStringLiteral("Settings=9600,N,8,1"), QStringLiteral("PortOpen=true"),
            QStringLiteral("RThreshold=1"), QStringLiteral("InputMode=binary")};
}

QStringList callsSince(const FakeSerialPort& port, qsizetype mark)
{
    // mark is the number of calls noted just before the action under test, which leaves the
    // window's start-up calls out. With no call since then mid() returns an empty list, the result
    // expected after a cancel or a refusal.
    return port.calls.mid(mark);
}

// Runs the real program with the tool's variables taken out of the environment and `extra` put
// in; returns its standard output, or an empty text when it did not end well.
QString runProgram(const QStringList& arguments, const QMap<QString, QString>& extra,
                   int* exitCode = nullptr)
{
    // The variables in extra are inserted last, so they win over the removals above them: a test
    // can pass QX39M06_COM3 although inherited variables of that family are taken out.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // keys() returns a list of its own, so removing entries from env inside the loop does not
    // disturb the iteration.
    for (const QString& key : env.keys())
        if (key.startsWith(QLatin1String("QX39M06_COM")))
            env.remove(key);
    // Printing needs no display.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    for (auto it = extra.begin(); it != extra.end(); ++it)
        env.insert(it.key(), it.value());
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(QX39M06_BIN), arguments);
    // A program that cannot be started, or that runs longer than 30 seconds, gives an empty text
    // and leaves *exitCode untouched. That is why callers start it at -1.
    if (!p.waitForFinished(30000))
        return {};
    // A crash is reported as -1, since exitCode() means nothing after one. Whatever had been
    // printed by then is still returned.
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

// The fields of the --list-ports line for one COM name.
QStringList listedLine(const QString& listing, const QString& com)
{
    // The first field is compared as a whole, so looking for COM2 does not find COM25. Fields are
    // cut at runs of blanks, which removes the table's padding but also means that a source or
    // state text containing a blank would count as two fields.
    for (const QString& line : listing.split(QLatin1Char('\n'))) {
        const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (!fields.isEmpty() && fields[0] == com)
            return fields;
    }
    // An empty list means that the name is not in the listing; the check on COM26 relies on it.
    return {};
}

} // namespace

// The tests climb from the plain rules in ports::, through PortMap and the dialog on a fake list,
// to the real port and program. Environment variables and choices made with holdForThisRun belong
// to the whole test process, so tests that set them also take them back. Many do so with a scope
// guard, because a failed QCOMPARE or QVERIFY returns from the function at once and would skip a
// clean-up at its end.
class PortsTest : public QObject {
    Q_OBJECT
private slots:
    // An echoing adapter's copy of each request, stripped for the device it was chosen for.
    void echoStripping_data();
    void echoStripping();

    // The rules, without Qt.
    void mappingRules_data();
    void mappingRules();
    void stableOrder_data();
    void stableOrder();
    void textTable();
    void printableValues_data();
    void printableValues();

    // The rules as the tool applies them: variable, saved choice, listed devices, tooltips.
    void portMapLayers();
    void toolTips_data();
    void toolTips();
    void devicePaths_data();
    void devicePaths();

    // The dialog and the port list, on the fake port and a fake device list.
    void contextMenuOffersTheDialog();
    void choosingADeviceSavesAndSelects();
    void typedPath_data();
    void typedPath();
    void cancelSavesNothing();
    void permissionShownBesideTheDevice();
    void devicesListedAgainWhenListsOpen();

    // The real port and the real program.
    void listPortsPrintsTheMapping();
    void chosenPseudoTerminalHoldsForThisRunOnly();
    void dialogSaysWhenAVariableDecides();
    void mappingThatIsNoSerialDevice_data();
    void mappingThatIsNoSerialDevice();
    void replugOpensAgain();
    void permissionDeniedIsExplained();
};

// Each row gives the three inputs of ports::resolve and the expected answer. Read together they
// fix the order of precedence: variable, saved choice, detected device, and last a default built
// from the COM number.
void PortsTest::mappingRules_data()
{
    QTest::addColumn<int>("com");
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("saved");
    QTest::addColumn<QString>("detected");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("source");

    const QString unset = QStringLiteral("<unset>");
    // All three layers have an answer for COM3 here, a detected third device included, so the row
    // passes only if the variable is asked first.
    QTest::newRow("variable over saved")          << 3 << "/dev/pts/9" << "/dev/serial/by-id/usb-A" << "ttyS0;ttyUSB0;ttyUSB1" << "/dev/pts/9"              << "variable";
    QTest::newRow("saved over detected")          << 1 << unset        << "/dev/serial/by-id/usb-A" << "ttyUSB0"              << "/dev/serial/by-id/usb-A" << "saved";
    QTest::newRow("detected adapter")             << 1 << unset        << unset                     << "ttyUSB0=usb-A"        << "/dev/ttyUSB0"            << "detected";
    // The list names the adapter first, yet COM1 gets /dev/ttyS0: the position that counts is the
    // one after sorting. The next row is the other half, with COM2 going to the adapter.
    QTest::newRow("machine's port first")         << 1 << unset        << unset                     << "ttyUSB0=usb-A;ttyS0"  << "/dev/ttyS0"              << "detected";
    QTest::newRow("adapter after machine's port") << 2 << unset        << unset                     << "ttyUSB0=usb-A;ttyS0"  << "/dev/ttyUSB0"            << "detected";
    // Two devices cover COM1 and COM2. COM3 falls through to the default, whose number is one less
    // than the COM number: 3 gives /dev/ttyS2, and 25 in a later row gives /dev/ttyS24.
    QTest::newRow("beyond the detected")          << 3 << unset        << unset                     << "ttyUSB0=usb-A;ttyS0"  << "/dev/ttyS2"              << "default";
    QTest::newRow("nothing detected")             << 1 << unset        << unset                     << ""                     << "/dev/ttyS0"              << "default";
    QTest::newRow("last entry")                   << 25 << unset       << unset                     << "ttyS0"                << "/dev/ttyS24"             << "default";
    // A variable that is set but empty does not block the layers below it; the saved choice
    // answers as if the variable were not there.
    QTest::newRow("empty variable counts not")    << 2 << ""           << "/dev/ttyACM0"            << "ttyS0"                << "/dev/ttyACM0"            << "saved";
    QTest::newRow("empty saved counts not")       << 1 << ""           << ""                        << "ttyACM0"              << "/dev/ttyACM0"            << "detected";
    QTest::newRow("variable over nothing")        << 7 << "/dev/ttyUSB3" << unset                   << ""                     << "/dev/ttyUSB3"            << "variable";
}

void PortsTest::mappingRules()
{
    QFETCH(int, com);
    QFETCH(QString, variable);
    QFETCH(QString, saved);
    QFETCH(QString, detected);
    QFETCH(QString, device);
    QFETCH(QString, source);

    // The list is sorted before it goes in, because resolve takes a device by its position in the
    // list and does not find the order out for the test.
    const ports::Mapping m = ports::resolve(com, optionalText(variable), optionalText(saved),
                                            ports::stableOrder(devicesFrom(detected)));
    QCOMPARE(QString::fromStdString(m.device), device);
    QCOMPARE(QString::fromLatin1(ports::sourceName(m.source)), source);
    // The index counts from 0 in the sorted list. COM2 with "ttyUSB0=usb-A;ttyS0" sorts to ttyS0,
    // ttyUSB0 and gives index 1; a mapping from any other source carries -1.
    QCOMPARE(m.detectedIndex, source == QLatin1String("detected") ? com - 1 : -1);
}

// Control characters have to come out as visible escapes, so that a text reported by a device
// cannot move the cursor or break a line of the listing. The cap counts characters and not UTF-8
// bytes: six Chinese characters with a cap of 4 leave four and an ellipsis, and the ellipsis is
// not counted in the cap.
void PortsTest::printableValues_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("maxChars");
    QTest::addColumn<QString>("printed");
    QTest::newRow("plain") << "FT232R USB UART" << 80 << "FT232R USB UART";
    QTest::newRow("escape sequence") << "a\x1b[2Jb" << 80 << "a\\x1B[2Jb";
    QTest::newRow("line break and tab") << "a\nb\tc\r" << 80 << "a\\nb\\tc\\r";
    QTest::newRow("delete") << "a\x7f" << 80 << "a\\x7F";
    QTest::newRow("capped") << "abcdefghij" << 4 << "abcd…";
    // At exactly the cap nothing is cut, so no ellipsis may appear.
    QTest::newRow("exactly the cap") << "abcd" << 4 << "abcd";
    QTest::newRow("Chinese counted by character") << "串口设备名称" << 4 << "串口设备…";
}

void PortsTest::printableValues()
{
    QFETCH(QString, value);
    QFETCH(int, maxChars);
    QFETCH(QString, printed);
    QCOMPARE(QString::fromStdString(ports::printable(value.toStdString(), std::size_t(maxChars))),
             printed);
    // These checks do not depend on the row and simply run with each one. "/dev/ptsx" shows that
    // the slash after pts is part of the rule.
    QVERIFY(ports::isPseudoTerminal("/dev/pts/3"));
    QVERIFY(!ports::isPseudoTerminal("/dev/ptsx"));
    QVERIFY(!ports::isPseudoTerminal("/dev/ttyUSB0"));
}

// The expected order has three groups: ttyS ports by number, USB adapters, then other devices. COM
// numbers follow this order, so a change to it moves devices to other COM names for users who have
// saved nothing.
void PortsTest::stableOrder_data()
{
    QTest::addColumn<QString>("devices");
    QTest::addColumn<QString>("order");

    // The number is compared as a number; as text, ttyS10 would come before ttyS2.
    QTest::newRow("machine's ports by number")    << "ttyS10;ttyS2;ttyS0"                        << "ttyS0,ttyS2,ttyS10";
    QTest::newRow("machine's ports first")        << "ttyUSB0=usb-A;ttyACM0=usb-B;ttyS1"         << "ttyS1,ttyUSB0,ttyACM0";
    // The link names decide here: usb-A, usb-M, usb-Z gives ttyUSB1, ttyACM0, ttyUSB0. Kernel
    // names depend on the order of plugging in, so sorting by them would let COM names change
    // hands.
    QTest::newRow("adapters by by-id path")       << "ttyUSB0=usb-Z;ttyUSB1=usb-A;ttyACM0=usb-M" << "ttyUSB1,ttyACM0,ttyUSB0";
    QTest::newRow("adapters without by-id after") << "ttyUSB10;ttyUSB2;ttyUSB5=usb-B"            << "ttyUSB5,ttyUSB2,ttyUSB10";
    QTest::newRow("other devices last")           << "ttyAMA0;rfcomm0;ttyUSB0;ttyS3"             << "ttyS3,ttyUSB0,rfcomm0,ttyAMA0";
    // ttyS has to be followed by a number alone to count as one of the machine's own ports.
    // ttySAC0 begins with the same letters but belongs to the last group.
    QTest::newRow("ttyS with a suffix is other")  << "ttySAC0;ttyS0"                             << "ttyS0,ttySAC0";
}

void PortsTest::stableOrder()
{
    QFETCH(QString, devices);
    QFETCH(QString, order);
    QCOMPARE(namesOf(ports::stableOrder(devicesFrom(devices))), order);
}

void PortsTest::textTable()
{
    // The first row is the header and gets a rule of dashes beneath it. Each column is as wide as
    // its widest cell, here 2, 10 and 4, with two blanks between columns. A row whose last cell is
    // empty ends after its text, without trailing blanks.
    const std::string table = ports::textTable({{"#", "Device", "Note"},
                                                {"1", "/dev/ttyS0", "ok"},
                                                {"10", "串口", ""}});
    QCOMPARE(QString::fromStdString(table), QStringLiteral("#   Device      Note\n"
                                                           "--  ----------  ----\n"
                                                           "1   /dev/ttyS0  ok\n"
                                                           "10  串口\n"));
    ports::Device d;
    // Without ids the text is empty rather than "0000:0000". With them each id is padded to four
    // digits, so 0x403 prints as 0403.
    QCOMPARE(ports::vidPid(d), std::string());
    d.vendorId = 0x403;
    d.productId = 0x6001;
    QCOMPARE(ports::vidPid(d), std::string("0403:6001"));
}

void PortsTest::portMapLayers()
{
    TempSettings settings;
    QVERIFY(settings.ok());
    // A COM2 variable inherited from the tester's shell would win over everything below it, so it
    // has to go before the first look at the mapping.
    qunsetenv("QX39M06_COM2");
    // Sorted, this list is ttyS0, ttyUSB0, so COM2 is the adapter whenever no higher layer
    // answers.
    PortMap map([] { return devicesFrom(QStringLiteral("ttyUSB0=usb-A;ttyS0")); });

    QCOMPARE(map.mapping(2).device, std::string("/dev/ttyUSB0"));
    QCOMPARE(map.mapping(2).source, ports::Source::Detected);
    // A pseudo-terminal is never saved, and one found saved (by hand) counts as no choice.
    QVERIFY(!PortMap::save(2, QStringLiteral("/dev/pts/7")));
    QVERIFY(settings.saved().isEmpty());
    {
        // Written past PortMap::save, which has just refused this value. The inner scope matters:
        // the QSettings object writes its changes out when it is destroyed, before the map is
        // asked again.
        QSettings s(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("qx39m06"),
                    QStringLiteral("qx39m06"));
        s.setValue(QStringLiteral("ports/COM2"), QStringLiteral("/dev/pts/7"));
    }
    QCOMPARE(map.mapping(2).source, ports::Source::Detected);
    QVERIFY(PortMap::save(2, QStringLiteral("/dev/ttyUSB7")));
    // Compared as a whole map: the new choice replaces the hand-written /dev/pts/7 under the same
    // key and leaves no second entry.
    QCOMPARE(settings.saved(), (QMap<QString, QString>{{"ports/COM2", "/dev/ttyUSB7"}}));
    QCOMPARE(map.mapping(2).device, std::string("/dev/ttyUSB7"));
    QCOMPARE(map.mapping(2).source, ports::Source::Saved);
    // A pseudo-terminal chosen for this run goes before the saved choice, until forgotten.
    PortMap::holdForThisRun(2, QStringLiteral("/dev/pts/7"));
    QCOMPARE(map.mapping(2).device, std::string("/dev/pts/7"));
    QCOMPARE(map.mapping(2).source, ports::Source::ThisRun);
    // From here the layers are put on and taken off one at a time. The variable covers the choice
    // for this run, unsetting it uncovers that choice, and holding an empty text uncovers the
    // saved one.
    qputenv("QX39M06_COM2", "/dev/pts/8");
    QCOMPARE(map.mapping(2).device, std::string("/dev/pts/8"));
    QCOMPARE(map.mapping(2).source, ports::Source::Variable);
    qunsetenv("QX39M06_COM2");
    QCOMPARE(map.mapping(2).source, ports::Source::ThisRun);
    PortMap::holdForThisRun(2, QString());
    QCOMPARE(map.mapping(2).source, ports::Source::Saved);

    // The by-id path is what survives plugging the adapter into another socket.
    QCOMPARE(map.pathToSave(QStringLiteral("/dev/ttyUSB0")),
             QStringLiteral("/dev/serial/by-id/usb-A"));
    // A device without a by-id link is saved under its own name, and a path that matches no listed
    // device is handed back unchanged.
    QCOMPARE(map.pathToSave(QStringLiteral("/dev/ttyS0")), QStringLiteral("/dev/ttyS0"));
    QCOMPARE(map.pathToSave(QStringLiteral("/dev/pts/7")), QStringLiteral("/dev/pts/7"));

    // The real port resolves through the same rules.
    PtyPair pty;
    QVERIFY(pty.ok());
    PortMap::holdForThisRun(4, pty.path());
    const auto forget = qScopeGuard([] { PortMap::holdForThisRun(4, QString()); });
    QCOMPARE(portDevice(4), pty.path());
    QtSerialPortControl port;
    QVERIFY(port.setCommPort(4));
    QCOMPARE(port.devicePath(), pty.path());
    qputenv("QX39M06_COM4", "/dev/ttyUSB9");
    // The path is worked out when it is asked for and not stored by setCommPort: a variable set
    // after that call still changes the answer.
    QCOMPARE(port.devicePath(), QStringLiteral("/dev/ttyUSB9"));
    qunsetenv("QX39M06_COM4");
}

// The expected text is compared whole, so the order of its lines is fixed too: path, state,
// source, then what is known of the device, and the advice on permission last. Lines with nothing
// to say are left out.
void PortsTest::toolTips_data()
{
    QTest::addColumn<int>("com");
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("saved");
    QTest::addColumn<QString>("toolTip");

    // The devices, in the order COM1, COM2 take them: /dev/ttyACM0 (a USB adapter this user
    // may not open), then $ADAPTER (FTDI, with a by-id link; being a pseudo-terminal it comes
    // after the USB names). $PTY is a pseudo-terminal that is no listed device.
    const QString unset = QStringLiteral("<unset>");
    QTest::newRow("no permission") << 1 << unset << unset
        << "/dev/ttyACM0\n设备存在\n来源：检测到的第 1 个设备\nCDC ACM\n"
           "无权打开此设备：请执行 sudo usermod -aG dialout $USER，然后重新登录";
    QTest::newRow("detected adapter") << 2 << unset << unset
        << "$ADAPTER\n设备存在\n来源：检测到的第 2 个设备\nFT232R USB UART，FTDI，$BYID";
    QTest::newRow("default beyond") << 3 << unset << unset
        << "/dev/ttyS2\n设备不存在\n来源：默认";
    QTest::newRow("variable") << 3 << "$PTY" << "/dev/ttyACM0"
        << "$PTY\n设备存在\n来源：环境变量 QX39M06_COM3";
    QTest::newRow("variable to nothing") << 3 << "/dev/qx39m06-none" << unset
        << "/dev/qx39m06-none\n设备不存在\n来源：环境变量 QX39M06_COM3";
    // The device is recognised by its by-id path, so its description and maker are shown. The link
    // is not repeated after them as in the "detected adapter" row, because the first line already
    // is the link.
    QTest::newRow("saved by-id path") << 5 << unset << "$BYID"
        << "$BYID\n设备存在\n来源：已保存的选择\nFT232R USB UART，FTDI";
    QTest::newRow("saved adapter unplugged") << 5 << unset << "/dev/serial/by-id/usb-gone"
        << "/dev/serial/by-id/usb-gone\n设备不存在\n来源：已保存的选择";
    // A pseudo-terminal is held for the run, never saved.
    QTest::newRow("pseudo-terminal for this run") << 5 << unset << "$PTY"
        << "$PTY\n设备存在\n来源：本次运行的选择（伪终端，不保存）";
    // Whether a device server answers shows only when the port connects.
    QTest::newRow("device server, variable") << 4 << "tcp://10.0.0.5:4001" << unset
        << "tcp://10.0.0.5:4001\n网络设备（连接时才知道是否在线）\n来源：环境变量 QX39M06_COM4";
    QTest::newRow("gateway, saved") << 6 << unset << "mbtcp://gw.local:502"
        << "mbtcp://gw.local:502\n网络设备（连接时才知道是否在线）\n来源：已保存的选择";
    // Without a port number the text is no network address, so it is judged as a device path, and
    // no such device exists.
    QTest::newRow("malformed address") << 6 << unset << "tcp://10.0.0.5"
        << "tcp://10.0.0.5\n设备不存在\n来源：已保存的选择";
}

void PortsTest::toolTips()
{
    QFETCH(int, com);
    QFETCH(QString, variable);
    QFETCH(QString, saved);
    QFETCH(QString, toolTip);

    TempSettings settings;
    FakeAdapter adapter;
    PtyPair pty;
    QVERIFY(settings.ok() && adapter.ok() && pty.ok());
    // The text is taken by value, so the replacements work on a copy and the fetched row keeps its
    // placeholders. The real paths differ from run to run, which is why the table cannot hold
    // them.
    auto expand = [&](QString text) {
        return text.replace(QLatin1String("$ADAPTER"), adapter.pty.path())
            .replace(QLatin1String("$BYID"), adapter.stablePath)
            .replace(QLatin1String("$PTY"), pty.path());
    };

    ports::Device acm;
    acm.systemPath = "/dev/ttyACM0";
    acm.description = "CDC ACM";
    acm.accessible = false;
    PortMap map([&] { return std::vector<ports::Device>{acm, adapter.device()}; });

    const QByteArray name = "QX39M06_COM" + QByteArray::number(com);
    if (variable != QLatin1String("<unset>"))
        qputenv(name.constData(), expand(variable).toLocal8Bit());
    const auto forget = qScopeGuard([com] { PortMap::holdForThisRun(com, QString()); });
    if (saved != QLatin1String("<unset>")) {
        // save() refuses a pseudo-terminal, so $PTY is held for this run instead. $BYID leads to a
        // pseudo-terminal too, but its own path lies in a temporary folder, so it is saved like
        // any other device.
        if (ports::isPseudoTerminal(expand(saved).toStdString()))
            PortMap::holdForThisRun(com, expand(saved));
        else
            QVERIFY(PortMap::save(com, expand(saved)));
    }
    const QString shown = map.toolTip(com);
    // The tooltip is fetched first and the variable removed before the comparison, since a failing
    // QCOMPARE returns at once and would leave the variable set for the rows that follow.
    qunsetenv(name.constData());
    QCOMPARE(shown, expand(toolTip));
}

// The target decides, not the name: a link to a terminal is as good as the terminal, and a link to
// nothing counts as missing although the link itself exists.
void PortsTest::devicePaths_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("check");

    QTest::newRow("pseudo-terminal")     << "$PTY"                     << int(PathCheck::Serial);
    QTest::newRow("link to a terminal")  << "$LINK"                    << int(PathCheck::Serial);
    QTest::newRow("missing")             << "/dev/qx39m06-none"        << int(PathCheck::Missing);
    QTest::newRow("dangling link")       << "$DANGLING"                << int(PathCheck::Missing);
    QTest::newRow("empty")               << ""                         << int(PathCheck::Missing);
    QTest::newRow("regular file")        << "$FILE"                    << int(PathCheck::NotSerial);
    QTest::newRow("directory")           << "$DIR"                     << int(PathCheck::NotSerial);
    // /dev/null passes a test for character devices, so this row needs the stricter question of
    // whether the device is a terminal.
    QTest::newRow("character device, no terminal") << "/dev/null"      << int(PathCheck::NotSerial);
}

void PortsTest::devicePaths()
{
    QFETCH(QString, path);
    QFETCH(int, check);

    PtyPair pty;
    QTemporaryDir dir;
    QVERIFY(pty.ok() && dir.isValid());
    QFile file(dir.filePath(QStringLiteral("plain")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(QFile::link(pty.path(), dir.filePath(QStringLiteral("link"))));
    // "gone" is never created, which leaves this link without a target.
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("gone")), dir.filePath(QStringLiteral("dangling"))));
    path.replace(QLatin1String("$PTY"), pty.path())
        .replace(QLatin1String("$LINK"), dir.filePath(QStringLiteral("link")))
        .replace(QLatin1String("$DANGLING"), dir.filePath(QStringLiteral("dangling")))
        .replace(QLatin1String("$FILE"), file.fileName())
        .replace(QLatin1String("$DIR"), dir.path());
    QCOMPARE(int(checkDevicePath(path)), check);
}

void PortsTest::contextMenuOffersTheDialog()
{
    ChooserBench t;
    QVERIFY(t.ok());
    t.ports()->setCurrentIndex(2); // COM3, without running the selection

    QStringList items;
    // Sending the event below does not return while the menu is open, so the menu has to be
    // handled from a timer queued beforehand. A failed QVERIFY in here leaves just the lambda;
    // items then stays empty and the size check after the event fails the test.
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        for (QAction* a : menu->actions())
            items << a->text();
        menu->actions().first()->trigger();
        // Closing the menu lets the sendEvent call below return.
        menu->close();
    });
    // The combo box is editable, so a right click lands on its inner line edit. That is why the
    // event goes there and why the field's own menu items are expected as well.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                            t.ports()->lineEdit()->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(t.ports()->lineEdit(), &event);

    // Ours first; the text field keeps its own items below.
    QVERIFY(items.size() > 2);
    QCOMPARE(items.first(), porttext::kChooseDevice);
    QVERIFY(t.chooser->dialog());
    QCOMPARE(t.chooser->dialog()->com(), 3);
    QCOMPARE(t.chooser->dialog()->windowTitle(), QStringLiteral("选择 COM3 的设备"));
    QVERIFY(t.chooser->dialog()->isVisible());
    // Opening the dialog must not select the port; that waits for OK.
    QCOMPARE(t.selections, 0);
}

void PortsTest::choosingADeviceSavesAndSelects()
{
    ChooserBench t;
    QVERIFY(t.ok());
    const int listed = t.listings;
    DeviceDialog* dialog = t.chooser->chooseDevice(3);
    QCOMPARE(t.listings, listed + 1); // the dialog lists the devices as it opens

    QTableWidget* table = dialog->devices();
    QCOMPARE(table->rowCount(), 1);
    QStringList cells;
    for (int c = 0; c < table->columnCount(); ++c)
        cells << table->item(0, c)->text();
    // The second column is empty although detection gives this adapter to COM1: it marks the
    // device of the COM name the dialog was opened for, here COM3. After the choice below, the
    // same cell reads "当前为 COM3".
    QCOMPARE(cells, (QStringList{t.adapter.pty.path(), QString(), t.adapter.stablePath,
                                 QStringLiteral("FT232R USB UART"), QStringLiteral("FTDI"),
                                 QStringLiteral("A10K"), QStringLiteral("0403:6001")}));

    table->selectRow(0);
    // Selecting the row fills in the by-id link and not the system path in the first column, so OK
    // saves the name that outlasts replugging.
    QCOMPARE(dialog->pathField()->text(), t.adapter.stablePath);
    // Taken after the row is selected, so the comparison covers what OK does and nothing from
    // before it.
    const qsizetype mark = t.b.port.calls.size();
    QTest::mouseClick(dialog->okButton(), Qt::LeftButton);

    QCOMPARE(t.settings.saved(), (QMap<QString, QString>{{"ports/COM3", t.adapter.stablePath}}));
    QCOMPARE(t.selections, 1);
    QCOMPARE(callsSince(t.b.port, mark), selectionCalls(3));
    QCOMPARE(t.ports()->currentIndex(), 2);
    QCOMPARE(t.b.w->CommNum, 3);
    const QString expected = t.adapter.stablePath +
                             QStringLiteral("\n设备存在\n来源：已保存的选择\nFT232R USB UART，FTDI");
    QCOMPARE(t.toolTip(3), expected);
    // The box itself takes over the tooltip of the selected entry, so the hint is there without
    // opening the list.
    QCOMPARE(t.ports()->toolTip(), expected);
    // The closed dialog disappears a little later, from the event loop. Waiting for it makes sure
    // that the next chooseDevice opens a new one.
    QTRY_VERIFY_WITH_TIMEOUT(!t.chooser->dialog(), 2000);

    // Opened again, the dialog starts from the device chosen.
    dialog = t.chooser->chooseDevice(3);
    QCOMPARE(dialog->pathField()->text(), t.adapter.stablePath);
    table = dialog->devices();
    // The field holds the link while the row's first column holds the system path, so the row can
    // be found again only through its by-id path.
    QCOMPARE(table->selectionModel()->selectedRows().size(), 1);
    QCOMPARE(table->item(0, 1)->text(), QStringLiteral("当前为 COM3"));
}

void PortsTest::typedPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("saved");   // empty: refused
    QTest::addColumn<QString>("refusal"); // empty: accepted

    QTest::newRow("pseudo-terminal")       << "$PTY"               << "$PTY"  << "";
    QTest::newRow("blanks around")         << "  $PTY "            << "$PTY"  << "";
    // Typing the system path of a listed adapter saves its link. The system path here is a
    // pseudo-terminal, but the link is not under /dev/pts/, so the choice is saved and not merely
    // held for the run.
    QTest::newRow("adapter's system path") << "$ADAPTER"           << "$BYID" << "";
    QTest::newRow("missing")               << "/dev/qx39m06-none"  << ""      << "设备不存在：/dev/qx39m06-none";
    QTest::newRow("regular file")          << "$FILE"              << ""      << "不是串口设备：$FILE";
    QTest::newRow("no terminal")           << "/dev/null"          << ""      << "不是串口设备：/dev/null";
    QTest::newRow("directory")             << "$DIR"               << ""      << "不是串口设备：$DIR";
    QTest::newRow("nothing typed")         << ""                   << ""      << "请输入设备路径";
    QTest::newRow("device server")         << "tcp://10.0.0.5:4001" << "tcp://10.0.0.5:4001" << "";
    QTest::newRow("gateway")               << "mbtcp://gw.local:502" << "mbtcp://gw.local:502" << "";
    QTest::newRow("address without port")  << "tcp://10.0.0.5"     << ""      << "网络地址无效：tcp://10.0.0.5（应为 tcp://主机:端口 或 mbtcp://主机:端口）";
}

void PortsTest::typedPath()
{
    QFETCH(QString, path);
    QFETCH(QString, saved);
    QFETCH(QString, refusal);

    ChooserBench t;
    PtyPair pty;
    QTemporaryDir dir;
    QVERIFY(t.ok() && pty.ok() && dir.isValid());
    QFile file(dir.filePath(QStringLiteral("plain")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // Expands what is typed, what is saved and the message alike. Rows without placeholders pass
    // through unchanged.
    auto expand = [&](QString text) {
        return text.replace(QLatin1String("$PTY"), pty.path())
            .replace(QLatin1String("$ADAPTER"), t.adapter.pty.path())
            .replace(QLatin1String("$BYID"), t.adapter.stablePath)
            .replace(QLatin1String("$FILE"), file.fileName())
            .replace(QLatin1String("$DIR"), dir.path());
    };

    DeviceDialog* dialog = t.chooser->chooseDevice(3);
    dialog->pathField()->setText(expand(path));
    const qsizetype mark = t.b.port.calls.size();
    QTest::mouseClick(dialog->okButton(), Qt::LeftButton);

    // Set up for all rows, though just those with a pseudo-terminal leave something held;
    // forgetting a COM name that holds nothing changes nothing.
    const auto forget = qScopeGuard([] { PortMap::holdForThisRun(3, QString()); });
    if (refusal.isEmpty() && ports::isPseudoTerminal(expand(saved).toStdString())) {
        // Held for this run, not saved.
        QVERIFY(t.settings.saved().isEmpty());
        QCOMPARE(PortMap::thisRun(3), expand(saved));
    } else if (refusal.isEmpty()) {
        QCOMPARE(t.settings.saved(), (QMap<QString, QString>{{"ports/COM3", expand(saved)}}));
    }
    if (refusal.isEmpty()) {
        QCOMPARE(t.selections, 1);
        QCOMPARE(callsSince(t.b.port, mark), selectionCalls(3));
        // The line break belongs to the comparison: without it /dev/pts/1 would also match a
        // tooltip that begins with /dev/pts/12.
        QVERIFY(t.toolTip(3).startsWith(expand(saved) + QLatin1Char('\n')));
    } else {
        QCOMPARE(dialog->refusal(), expand(refusal));
        QVERIFY(dialog->isVisible());
        QVERIFY(t.settings.saved().isEmpty());
        // A refusal must not even create the settings file; an empty saved() alone would not show
        // that.
        QVERIFY(!QFileInfo::exists(PortMap::settingsFile()));
        QCOMPARE(t.selections, 0);
        QCOMPARE(callsSince(t.b.port, mark), QStringList());
        // Typing again takes the message away.
        QTest::keyClicks(dialog->pathField(), QStringLiteral("x"));
        QVERIFY(dialog->refusal().isEmpty());
    }
}

void PortsTest::cancelSavesNothing()
{
    ChooserBench t;
    QVERIFY(t.ok());
    DeviceDialog* dialog = t.chooser->chooseDevice(2);
    // A row is selected first, so there is a choice that cancelling has to throw away.
    dialog->devices()->selectRow(0);
    const qsizetype mark = t.b.port.calls.size();
    dialog->reject();
    QVERIFY(t.settings.saved().isEmpty());
    QCOMPARE(t.selections, 0);
    QCOMPARE(callsSince(t.b.port, mark), QStringList());
    QTRY_VERIFY_WITH_TIMEOUT(!t.chooser->dialog(), 2000);
}

void PortsTest::permissionShownBesideTheDevice()
{
    ChooserBench t;
    QVERIFY(t.ok());
    t.devices[0].accessible = false;
    // The tooltips were made from the earlier listing, so the changed permission shows after the
    // devices are listed again.
    t.chooser->refresh();
    QVERIFY(t.toolTip(1).endsWith(QLatin1Char('\n') + porttext::kNoPermission));

    DeviceDialog* dialog = t.chooser->chooseDevice(1);
    // COM1 leads to the adapter (the first device detected), which this user may not open.
    QCOMPARE(dialog->devices()->item(0, 1)->text(),
             QStringLiteral("当前为 COM1；无权打开此设备：请执行 sudo usermod -aG dialout $USER，"
                            "然后重新登录"));
}

void PortsTest::devicesListedAgainWhenListsOpen()
{
    ChooserBench t;
    QVERIFY(t.ok());
    t.devices.clear();
    t.chooser->refresh();
    QCOMPARE(t.toolTip(1), QStringLiteral("/dev/ttyS0\n设备不存在\n来源：默认"));

    // An adapter is plugged in; the list drops down.
    t.devices = {t.adapter.device()};
    const int listed = t.listings;
    t.ports()->showPopup();
    // Exactly one listing: opening the drop-down brings the tooltips up to date by itself, without
    // listing twice.
    QCOMPARE(t.listings, listed + 1);
    QVERIFY(t.toolTip(1).startsWith(t.adapter.pty.path() +
                                    QStringLiteral("\n设备存在\n来源：检测到的第 1 个设备")));
    t.ports()->hidePopup();

    // A second one; the dialog lists it as it opens, and again on "刷新".
    ports::Device second;
    second.systemPath = "/dev/ttyUSB1";
    t.devices.push_back(second);
    DeviceDialog* dialog = t.chooser->chooseDevice(4);
    // Two rows without pressing refresh show that the dialog takes its own listing when it opens.
    QCOMPARE(dialog->devices()->rowCount(), 2);
    ports::Device third;
    third.systemPath = "/dev/ttyACM0";
    t.devices.push_back(third);
    QTest::mouseClick(dialog->refreshButton(), Qt::LeftButton);
    QStringList shown;
    for (int row = 0; row < dialog->devices()->rowCount(); ++row)
        shown << dialog->devices()->item(row, 0)->text();
    // In the order COM1, COM2, ... take them: USB adapters by name (no by-id link), then the rest.
    QCOMPARE(shown, (QStringList{"/dev/ttyACM0", "/dev/ttyUSB1", t.adapter.pty.path()}));

    // All pulled out.
    t.devices.clear();
    // With no devices left the table has no rows and is hidden. isHidden() asks for the explicit
    // hiding, so the answer does not depend on whether the dialog itself is on screen.
    QTest::mouseClick(dialog->refreshButton(), Qt::LeftButton);
    QCOMPARE(dialog->devices()->rowCount(), 0);
    QVERIFY(dialog->devices()->isHidden());
}

void PortsTest::listPortsPrintsTheMapping()
{
    TempSettings settings;
    PtyPair pty;
    PtyPair chosen;
    QVERIFY(settings.ok() && pty.ok() && chosen.ok());
    // Saved from this process and read by the program started below, which is pointed at the same
    // settings folder through XDG_CONFIG_HOME.
    QVERIFY(PortMap::save(5, QStringLiteral("/dev/ttyUSB7")));

    int exitCode = -1;
    const QString out =
        runProgram({QStringLiteral("--list-ports")},
                   {{"XDG_CONFIG_HOME", settings.path()},
                    {"QX39M06_COM3", pty.path()},
                    {"QX39M06_COM4", "mbtcp://127.0.0.1:502"}},
                   &exitCode);
    QCOMPARE(exitCode, 0);
    QCOMPARE(listedLine(out, QStringLiteral("COM3")),
             (QStringList{"COM3", pty.path(), porttext::kSourceVariable, porttext::kListYes}));
    QCOMPARE(listedLine(out, QStringLiteral("COM5")),
             (QStringList{"COM5", "/dev/ttyUSB7", porttext::kSourceSaved, porttext::kListNo}));
    // Whether a device server answers shows only when the port connects.
    QCOMPARE(listedLine(out, QStringLiteral("COM4")),
             (QStringList{"COM4", "mbtcp://127.0.0.1:502", porttext::kSourceVariable,
                          porttext::kListNetwork}));
    for (int com = 1; com <= kPortCount; ++com) {
        const QStringList fields = listedLine(out, QStringLiteral("COM%1").arg(com));
        QCOMPARE(fields.size(), 4);
        // COM3 to COM5 are given a variable or a saved choice above, so the others can come only
        // from detection or the default. Which of the two depends on the machine's devices.
        if (com < 3 || com > 5)
            QVERIFY2(fields[2] == porttext::kSourceDetected || fields[2] == porttext::kSourceDefault,
                     qPrintable(fields.join(' ')));
    }
    QVERIFY(listedLine(out, QStringLiteral("COM26")).isEmpty());
    QVERIFY(out.contains(QStringLiteral("检测到的串口设备")));
    // The number of blanks between the headings is left open because column widths follow the
    // device paths of the machine.
    QVERIFY(out.contains(QRegularExpression(QStringLiteral("\n端口 +设备 +来源 +存在\n"))));
    // Every word of it Chinese: no line of English.
    for (const char* english : {"Device behind", "Detected serial devices", "Port ", "Source",
                                "Present", "By-id path", "Access"})
        QVERIFY2(!out.contains(QLatin1String(english)), qPrintable(out));

    // The same listing the tool builds in-process, line for line (this machine's devices and all).
    qputenv("QX39M06_COM3", pty.path().toLocal8Bit());
    // The listing built here reads this process's environment, so the two variables given to the
    // program have to be set here as well, and are removed again before the comparison can fail.
    qputenv("QX39M06_COM4", "mbtcp://127.0.0.1:502");
    const QString here = PortMap().listing();
    qunsetenv("QX39M06_COM3");
    qunsetenv("QX39M06_COM4");
    QCOMPARE(out, here);

    // The help names the option.
    const QString help = runProgram({QStringLiteral("--help")}, {}, &exitCode);
    QCOMPARE(exitCode, 0);
    QVERIFY(help.contains(QLatin1String("--list-ports")));
}

void PortsTest::chosenPseudoTerminalHoldsForThisRunOnly()
{
    TempSettings settings;
    PtyPair spare; // COM1, which start-up opens, leads here rather than to a real port
    QVERIFY(settings.ok() && spare.ok());
    // Set before the window is built, because its constructor already leads to COM1 being opened.
    qputenv("QX39M06_COM1", spare.path().toLocal8Bit());
    const auto unset = qScopeGuard([] {
        qunsetenv("QX39M06_COM1");
        PortMap::holdForThisRun(3, QString());
    });

    // The humidity is given so that the reading is recognisable: "45.50" in the first field shows
    // that the bytes went to this simulator.
    PeerProcess sim(QStringLiteral(QX39M06_SIM), {"--no-drift", "--humidity", "45.5"});
    QVERIFY(sim.ok());
    {
        QtSerialPortControl port;
        RecordingNotifier notifier;
        frmMain w(port, notifier, UrlOpener());
        // The list of devices is empty, so the simulator can be reached only through the path
        // typed below.
        auto* chooser = new PortChooser(w.Combo1, [&w] { w.Combo1_Click(); },
                                        [] { return std::vector<ports::Device>{}; });
        w.Combo1->setCurrentIndex(2);
        chooser->chooseAction()->trigger();
        DeviceDialog* dialog = chooser->dialog();
        QVERIFY(dialog);
        dialog->pathField()->setText(sim.path());
        // The dialog says so before the choice is made.
        QCOMPARE(dialog->note(), porttext::kThisRunOnly);
        QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
        QVERIFY(settings.saved().isEmpty()); // nothing saved
        QVERIFY(port.portOpen());
        QCOMPARE(port.commPort(), 3);
        QCOMPARE(port.devicePath(), sim.path());
        QTest::mouseClick(w.comDoOnce, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(w.txtValue[0]->text(), QStringLiteral("45.50"), 10000);
        QVERIFY(w.Combo1->itemData(2, Qt::ToolTipRole).toString().contains(porttext::kFromThisRun));
    }

    // The next start knows nothing of it: whatever takes that pseudo-terminal's number later is
    // not opened as COM3.
    int exitCode = -1;
    // A new process with the same settings folder. The held choice lived in this process's memory,
    // so the program can find no trace of it.
    const QString out = runProgram({QStringLiteral("--list-ports")},
                                   {{"XDG_CONFIG_HOME", settings.path()}}, &exitCode);
    QCOMPARE(exitCode, 0);
    const QStringList com3 = listedLine(out, QStringLiteral("COM3"));
    QCOMPARE(com3.size(), 4);
    // Both halves matter: COM3 may not lead to the simulator's terminal, and may not claim to come
    // from a saved choice.
    QVERIFY2(com3[1] != sim.path() && com3[2] != porttext::kSourceSaved, qPrintable(com3.join(' ')));
}

void PortsTest::dialogSaysWhenAVariableDecides()
{
    ChooserBench bench;
    QVERIFY(bench.ok());
    qputenv("QX39M06_COM2", "/dev/ttyUSB5");
    const auto unset = qScopeGuard([] { qunsetenv("QX39M06_COM2"); });
    DeviceDialog* dialog = bench.chooser->chooseDevice(2);
    QVERIFY(dialog);
    QCOMPARE(dialog->note(), porttext::kVariableOverrides.arg(QStringLiteral("QX39M06_COM2"),
                                                             QStringLiteral("/dev/ttyUSB5"),
                                                             QStringLiteral("COM2")));
    // A device that is no pseudo-terminal is saved as ever, for the start without the variable.
    dialog->pathField()->setText(bench.adapter.stablePath);
    // The path is the by-id link, so the note about the choice lasting for this run must not
    // appear although the link's target is a pseudo-terminal.
    QVERIFY(!dialog->note().contains(porttext::kThisRunOnly));
    QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
    QCOMPARE(bench.settings.saved().value(QStringLiteral("ports/COM2")), bench.adapter.stablePath);
    // The first dialog has to be gone before the chooser is asked for one for COM4, so that the
    // note checked next belongs to a new dialog.
    QTRY_VERIFY_WITH_TIMEOUT(!bench.chooser->dialog(), 10000); // closed and gone
    dialog = bench.chooser->chooseDevice(4);
    QVERIFY(dialog);
    QVERIFY(dialog->note().isEmpty());
    dialog->reject();
}

// Things that exist under a path without being a terminal. The link loop is the odd one: it cannot
// be followed to anything, yet it is reported as no serial device and not as missing, unlike a
// link whose target is gone.
void PortsTest::mappingThatIsNoSerialDevice_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("/dev/zero") << "zero";
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("directory") << "directory";
    QTest::newRow("loop of links") << "loop";
    QTest::newRow("plain file") << "file";
}

void PortsTest::mappingThatIsNoSerialDevice()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString path = QStringLiteral("/dev/zero");
    if (kind == QLatin1String("fifo")) {
        path = dir.filePath(QStringLiteral("fifo"));
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == QLatin1String("directory")) {
        path = dir.path();
    } else if (kind == QLatin1String("loop")) {
        path = dir.filePath(QStringLiteral("a"));
        // "a" points to "b" and "b" back to "a", so resolving either never ends at a file and the
        // system gives up with an error.
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("b")), path));
        QVERIFY(QFile::link(path, dir.filePath(QStringLiteral("b"))));
    } else if (kind == QLatin1String("file")) {
        path = dir.filePath(QStringLiteral("file"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    TempSettings settings;
    QVERIFY(settings.ok());

    // The listing and the tooltip name it.
    int exitCode = -1;
    const QString out = runProgram({QStringLiteral("--list-ports")},
                                   {{"XDG_CONFIG_HOME", settings.path()}, {"QX39M06_COM5", path}},
                                   &exitCode);
    QCOMPARE(exitCode, 0);
    QCOMPARE(listedLine(out, QStringLiteral("COM5")),
             (QStringList{"COM5", path, porttext::kSourceVariable, porttext::kNotSerial}));
    qputenv("QX39M06_COM5", path.toLocal8Bit());
    const auto unset = qScopeGuard([] { qunsetenv("QX39M06_COM5"); });
    PortMap map([] { return std::vector<ports::Device>{}; });
    // section(…, 1, 1) picks the tooltip's second line, the one that tells the device's state.
    QCOMPARE(map.toolTip(5).section(QLatin1Char('\n'), 1, 1), porttext::kNotSerial);

    // The open fails, and standard error names the cause; the window's box stays as it was.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), settings.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The path goes to COM1 because that is the port the window opens at start-up, so the failure
    // comes without a click.
    env.insert(QStringLiteral("QX39M06_COM1"), path);
    QProcess tool;
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral(QX39M06_BIN), {});
    QVERIFY(tool.waitForStarted(10000));
    const QByteArray said = porttext::kNotSerialAdvice.arg(path).toUtf8() + '\n';
    QByteArray err;
    // Each poll drains standard error and appends it, so a message that arrives in pieces is still
    // found. The wait also ends when the program stops running, so a crash shows at once, and the
    // check below then prints what was said.
    QTRY_VERIFY_WITH_TIMEOUT((err += tool.readAllStandardError()).contains(said) ||
                                 tool.state() != QProcess::Running,
                             20000);
    QVERIFY2(err.contains(said), err.constData());
    // A port that cannot be opened must not bring the program down.
    QCOMPARE(tool.state(), QProcess::Running);
    tool.terminate();
    if (!tool.waitForFinished(5000))
        tool.kill();
    tool.waitForFinished(5000);
}

void PortsTest::replugOpensAgain()
{
    TempSettings settings;
    PtyPair spare;
    // Held by pointer so that it can be destroyed halfway through. The second terminal is made
    // while this one still exists, so the two cannot share a path.
    auto first = std::make_unique<PtyPair>();
    PtyPair second;
    QTemporaryDir byId;
    QVERIFY(settings.ok() && spare.ok() && first->ok() && second.ok() && byId.isValid());
    const QString link = byId.filePath(QStringLiteral("usb-FTDI_FT232R_USB_UART_A10K-if00-port0"));
    QVERIFY(QFile::link(first->path(), link));
    // Start-up opens COM1, so it is led to a spare terminal and away from any real port. Unlike
    // the by-id link saved for COM3, this path can be held but not saved.
    PortMap::holdForThisRun(1, spare.path());
    const auto forget = qScopeGuard([] { PortMap::holdForThisRun(1, QString()); });
    QVERIFY(PortMap::save(3, link));

    QtSerialPortControl port;
    RecordingNotifier notifier;
    frmMain w(port, notifier, UrlOpener());
    w.Combo1->setCurrentIndex(2);
    w.Combo1_Click();
    QVERIFY(port.portOpen());

    // Pulled out: the port is lost and counts as closed.
    first.reset();
    QTRY_VERIFY_WITH_TIMEOUT(!port.portOpen(), 5000);

    // Plugged into another socket: the kernel names it anew, its by-id link follows.
    QVERIFY(QFile::remove(link));
    QVERIFY(QFile::link(second.path(), link));
    w.Combo1->setCurrentIndex(2);
    w.Combo1_Click();
    QVERIFY(port.portOpen());
    QTest::mouseClick(w.comDoOnce, Qt::LeftButton);
    // The request arrives at the second terminal, so the link was followed anew. In Modbus RTU it
    // reads: unit 01, function 03, start 0000, 000F for 15 registers, and two bytes of CRC.
    QCOMPARE(second.read(8), hexBytes("01 03 00 00 00 0F 05 CE"));
}

void PortsTest::permissionDeniedIsExplained()
{
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    // Changing to another user takes root, and root itself would not be stopped by the device's
    // mode, so the case can be shown only by starting as root and stepping down.
    if (geteuid() != 0 || setpriv.isEmpty())
        QSKIP("needs root and setpriv to run the tool as a user without the device's group");

    PtyPair pty;
    QVERIFY(pty.ok());
    // A device only its owner (root) may open, as /dev/ttyUSB0 is to a user outside dialout.
    QCOMPARE(::chmod(QFile::encodeName(pty.path()).constData(), 0600), 0);

    QTemporaryDir home;
    QVERIFY(home.isValid());
    // Starts empty instead of from the system's environment, so the user's own QX39M06 variables
    // and root's home folder do not reach the program.
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QX39M06_COM1"), pty.path());
    QProcess tool;
    tool.setProcessEnvironment(env);
    // setpriv replaces itself with the tool under the new ids and without supplementary groups, so
    // the process watched and terminated below is the tool itself.
    tool.start(setpriv, {"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                         QStringLiteral(QX39M06_BIN)});
    QVERIFY(tool.waitForStarted(5000));

    // Start-up opens COM1; the window shows nothing of it, standard error says why and what to do.
    QByteArray err;
    const QByteArray advice = permissionAdvice(pty.path()).toLocal8Bit() + '\n';
    QTRY_VERIFY_WITH_TIMEOUT((err += tool.readAllStandardError()).contains(advice), 20000);
    QVERIFY(advice.contains("sudo usermod -aG dialout $USER"));
    QCOMPARE(tool.state(), QProcess::Running);
    tool.terminate();
    if (!tool.waitForFinished(5000))
        tool.kill();
    tool.waitForFinished(5000);
}

// The rows vary three things: whether the adapter sends back what it is sent, the speed, and
// whether the monitor is open. The clean adapters matter as much as the echoing ones, because
// stripping must not swallow a genuine reply.
void PortsTest::echoStripping_data()
{
    QTest::addColumn<QStringList>("simArguments");
    QTest::addColumn<bool>("monitor"); // open: every byte read as it comes
    QTest::newRow("a clean adapter") << QStringList{"--no-drift", "--verbose"} << false;
    QTest::newRow("a clean adapter, the monitor open")
        << QStringList{"--no-drift", "--verbose", "--baud", "19200"} << true;
    QTest::newRow("an adapter that hears itself")
        << QStringList{"--no-drift", "--verbose", "--fault", "echo"} << false;
    QTest::newRow("an adapter that hears itself, at 19200 baud")
        << QStringList{"--no-drift", "--verbose", "--fault", "echo", "--baud", "19200"} << false;
    QTest::newRow("an adapter that hears itself, the monitor open")
        << QStringList{"--no-drift", "--verbose", "--fault", "echo", "--baud", "19200"} << true;
}

void PortsTest::echoStripping()
{
    // Stripping on, whatever the adapter: every read is decoded and every 设置 confirmed, as
    // the controller then holds them; a write's own echo (its reply) is never taken for the
    // adapter's copy.
    QFETCH(QStringList, simArguments);
    QFETCH(bool, monitor);
    TempSettings settings;
    // The simulator points COM1 at itself; the other tests see COM1 as they left it.
    const bool hadCom1 = qEnvironmentVariableIsSet("QX39M06_COM1");
    const QByteArray com1 = qgetenv("QX39M06_COM1");
    const auto restore = qScopeGuard([&] {
        if (hadCom1)
            qputenv("QX39M06_COM1", com1);
        else
            qunsetenv("QX39M06_COM1");
    });
    Live live(simArguments);
    QVERIFY(live.ok());
    // As the program wires it.
    live.port.setEchoChoice([](const QString& device) { return WatchTools::savedStripEcho(device); });
    live.tools->setEchoStripper([&live](bool on) { live.port.setStripEcho(on); },
                                [&live] { return live.port.devicePath(); });
    QVERIFY(!live.port.stripsEcho());
    QVERIFY(!live.status->portText().contains(QStringLiteral("去除适配器回显")));
    live.tools->showHealth();
    live.tools->healthWindow()->stripEchoBox()->setChecked(true);
    QVERIFY(live.port.stripsEcho());
    QCOMPARE(live.status->portText(),
             QStringLiteral("COM1 → %1，9600-8N1，已打开，去除适配器回显").arg(live.sim->path()));
    QVERIFY(WatchTools::savedStripEcho(live.sim->path()));

    if (monitor) {
        live.tools->showMonitor();
        QTRY_VERIFY_WITH_TIMEOUT(live.port.lineTap().isWatched(), 10000);
    }
    frmMain& w = *live.w;
    const health::Counts& totals = live.tools->lineStats().totals();
    // The field is given a text no reading produces, so "56.78" can come only from the reply to
    // this click.
    w.txtValue[0]->setText(QStringLiteral("-"));
    QTest::mouseClick(w.comDoOnce, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(w.txtValue[0]->text(), QStringLiteral("56.78"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(totals.good, std::uint64_t(1), 10000);

    const QStringList values = {"80.5", "20.25", "1.5", "-1.5"};
    for (int row = 0; row < int(values.size()); ++row) {
        w.txtValue[row + 3]->setText(values[row]);
        QTest::mouseClick(w.cmdSet[row], Qt::LeftButton);
        // One read came first, so after write number row + 1 the total is row + 2: the first write
        // makes it 2, the fourth 5.
        QTRY_COMPARE_WITH_TIMEOUT(totals.requests, std::uint64_t(row + 2), 10000);
        // Waits until the request is settled in one of three ways, not just the good one. A write
        // that goes wrong then fails at the next line with its count instead of running into the
        // timeout.
        QTRY_COMPARE_WITH_TIMEOUT(totals.good + totals.noReply + totals.echoDiffers,
                                  std::uint64_t(row + 2), 10000);
        // The reply to a function 06 write repeats the request byte for byte, just like an
        // adapter's copy. Stripping one copy too many would leave the write without a reply, and
        // this count would fall behind.
        QCOMPARE(totals.good, std::uint64_t(row + 2)); // confirmed, never 无应答
        QVERIFY2(live.status->verdictText().startsWith(QStringLiteral("写入已确认")),
                 qPrintable(live.status->verdictText()));
    }
    // What the controller holds and what it said: read back, and its own log of the writes.
    for (int row = 0; row < int(values.size()); ++row)
        w.txtValue[row + 3]->setText(QStringLiteral("?"));
    QTest::mouseClick(w.comDoOnce, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(w.txtValue[3]->text(), QStringLiteral("80.50"), 10000);
    // One read fills all these fields, so once the first shows its value the others are compared
    // without waiting.
    QCOMPARE(w.txtValue[4]->text(), QStringLiteral("20.25"));
    QCOMPARE(w.txtValue[5]->text(), QStringLiteral("1.50"));
    QCOMPARE(w.txtValue[6]->text(), QStringLiteral("-1.50"));
    QByteArray log;
    // The log comes through a pipe in pieces, so it is collected across polls. Four replies to
    // function 06, one for each write, show that the controller answered each exactly once.
    QTRY_VERIFY_WITH_TIMEOUT((log += live.sim->takeStandardError()).count("->  01 06") == 4, 10000);
    QCOMPARE(totals.noReply, std::uint64_t(0));
    QCOMPARE(totals.adapterEchoes, std::uint64_t(0)); // nothing of a copy reached the tap
    // The dump shows the controller's reply alone.
    QVERIFY2(w.txtState->toPlainText().trimmed().startsWith(QStringLiteral("01 03 1E")),
             qPrintable(w.txtState->toPlainText()));
    if (monitor) {
        // Every row of the monitor is what it is: a request, or the controller's whole reply
        // to it, never a piece of a copy or a reply's tail as a frame of its own.
        live.tools->monitor().processPending();
        const TrafficModel& rows = live.tools->monitor().model();
        int replies = 0;
        for (int i = 0; i < rows.rowCount(); ++i) {
            const monitor::Row& row = rows.row(i);
            if (row.direction == monitor::Direction::Sent)
                continue;
            ++replies;
            // A read's reply has 3 bytes of head, 30 of data and 2 of CRC, 35 together; a write's
            // reply has 8. Any other length would be a fragment, or two frames run together.
            QVERIFY2(row.finding == monitor::Finding::Good && (row.bytes.size() == 35 ||
                                                               row.bytes.size() == 8),
                     qPrintable(QStringLiteral("row %1: %2 bytes, %3")
                                    .arg(i)
                                    .arg(row.bytes.size())
                                    .arg(QString::fromStdString(row.verdict))));
        }
        QCOMPARE(replies, 6); // two reads, four writes
    }

    // The choice is the device's: another device is not stripped, and this one is again.
    PtyPair other;
    QVERIFY(other.ok());
    // The port is closed before its device changes and opened afterwards, and the saved choice is
    // looked at for the device then in use. Nothing was saved for this second terminal, so it is
    // not stripped.
    QVERIFY(live.port.setPortOpen(false));
    QVERIFY(live.port.setDevicePath(other.path()));
    QVERIFY(live.port.setPortOpen(true));
    QVERIFY(!live.port.stripsEcho());
    QVERIFY(!live.status->portText().contains(QStringLiteral("去除适配器回显")));
    QVERIFY(live.port.setPortOpen(false));
    // An empty path withdraws the device set by hand, and the port goes back to the one its COM
    // name leads to. That is the simulator, whose saved choice switches stripping on again.
    QVERIFY(live.port.setDevicePath(QString()));
    QVERIFY(live.port.setPortOpen(true));
    QVERIFY(live.port.stripsEcho());
}

QTEST_MAIN(PortsTest)
#include "test_ports.moc"
