// Where "COMn" leads. On Windows it is the port COMn itself. On Linux and other Unix systems the
// rules of port_rules.h apply: the variable QX39M06_COMn for one run, else the device the operator
// chose in the device dialog (saved with QSettings in the platform's usual place), else the n-th
// serial device detected, else /dev/ttyS<n-1>.
#pragma once

#include "port_rules.h"

#include <QString>
#include <functional>
#include <optional>
#include <vector>

constexpr int kPortCount = 25;

// The serial devices present now (QSerialPortInfo), each with its /dev/serial/by-id path when it
// has one. Not cached: every call asks the system again.
std::vector<ports::Device> listSerialDevices();

// Gives the detected devices; the real one is listSerialDevices, tests hand in a fixed list.
using DeviceLister = std::function<std::vector<ports::Device>()>;

// The COMn mapping as the tool applies it, over one listing of the devices (taken on first need,
// renewed by refresh()). The saved choices live in QSettings, so tests point QSettings at a
// temporary folder.
class PortMap {
public:
    explicit PortMap(DeviceLister lister = listSerialDevices);

    // Lists the devices again (an adapter plugged in or pulled out since).
    void refresh();
    // The devices in the order COM1, COM2, ... take them.
    const std::vector<ports::Device>& devices();

    // The device behind COMn and where that comes from. Lists the devices only when neither the
    // variable nor a saved choice decides.
    ports::Mapping mapping(int com);

    // Whether the device at this path is there now: a listed device, or for anything else (a
    // pseudo-terminal, a link of the operator's own) a path that exists, except a built-in port
    // node that the system did not list, which has no hardware behind it. A path that leads to
    // something that is no serial device (a file, a FIFO, a directory, /dev/zero, a loop of
    // links) is not present either: it says so.
    // A device server on the network is only known to be there once a connection is made.
    enum class Presence { Present, Missing, NotSerial, Network };
    Presence presence(const QString& path);
    bool present(const QString& path) { return presence(path) == Presence::Present; }

    // The entry's tooltip: the device, whether it is present, where the mapping comes from.
    QString toolTip(int com);

    // What --list-ports prints: the mapping of COM1 to COM25 and the detected devices.
    QString listing();

    // The text of QX39M06_COMn, empty when unset.
    static QString variable(int com);
    // The saved choice for COMn, empty when there is none. A pseudo-terminal found there (saved
    // by hand or by an older version) counts as none.
    static QString saved(int com);
    // Saves the choice for COMn; false when the settings could not be written, or for a
    // pseudo-terminal, which is never saved.
    static bool save(int com, const QString& device);
    // A pseudo-terminal chosen for COMn: it holds until the program ends; empty forgets it.
    static void holdForThisRun(int com, const QString& device);
    static QString thisRun(int com);
    // Where the choices are saved.
    static QString settingsFile();
    // The path worth saving for a path the operator chose: a listed device's by-id path when
    // the path is that device's system path, else the path as given.
    QString pathToSave(const QString& chosen);

private:
    DeviceLister m_lister;
    std::optional<std::vector<ports::Device>> m_devices;
};

// The device path the serial port opens for COMn. The detected devices it may need are listed
// once per turn of the event loop, so filling the 25 tooltips does not list them 25 times.
QString portDevice(int portNumber);
