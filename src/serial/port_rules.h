// Which device stands behind "COMn" on Linux, as plain rules without Qt: the variable
// QX39M06_COMn wins for one run, then the device the operator chose and saved, then the n-th
// detected device in a stable order (the machine's own ports by number, then USB adapters by their
// /dev/serial/by-id path, as Windows would number them), and beyond the detected devices
// /dev/ttyS<n-1>, as the kernel numbers the built-in ports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ports {

// A serial device as the system reports it.
struct Device {
    std::string systemPath; // /dev/ttyUSB0
    std::string stablePath; // /dev/serial/by-id/usb-..., empty when the device has none
    std::string description;
    std::string manufacturer;
    std::string serialNumber;
    std::optional<std::uint16_t> vendorId;
    std::optional<std::uint16_t> productId;
    bool accessible = true; // false: this user may not open it (not in the dialout group)
};

// Where a COMn mapping comes from, strongest first. ThisRun: a pseudo-terminal chosen in the
// device dialog, which holds until the program ends and is never saved.
enum class Source { Variable, ThisRun, Saved, Detected, Default };

struct Mapping {
    std::string device;
    Source source = Source::Default;
    int detectedIndex = -1; // position in the stable order, for Source::Detected
};

// "variable", "this run", "saved", "detected", "default".
const char* sourceName(Source source);

// The devices in the order COM1, COM2, ... take them: built-in ttyS ports by number, then USB
// adapters (ttyUSB, ttyACM) by by-id path (those without one after, by name), then anything else
// by name. Names compare with their numbers as numbers (ttyS2 before ttyS10).
std::vector<Device> stableOrder(std::vector<Device> devices);

// /dev/ttyS<n-1>.
std::string defaultDevice(int com);

// The path worth saving for a device: the by-id path survives plugging into another USB socket.
std::string preferredPath(const Device& device);

// True for a pseudo-terminal (/dev/pts/<k>): its number is reused by whatever process opens
// one next, so a choice of one is never kept beyond the run.
bool isPseudoTerminal(const std::string& path);

// A value as a line of text may print it: control characters as \xNN (\n, \t and \r as
// such), at most maxChars characters, a longer value cut with "…".
std::string printable(const std::string& value, std::size_t maxChars = 80);

// True for a built-in port's node (/dev/ttyS<k>): such a node exists whether or not there is
// hardware behind it, so only the system's detection can say that it is present.
bool isBuiltInNode(const std::string& path);

// The rule itself. `variable` and `saved` count only when not empty; `detected` is in stable order.
Mapping resolve(int com, const std::optional<std::string>& variable,
                const std::optional<std::string>& saved, const std::vector<Device>& detected);

// "0403:6001", or empty when the device has no USB identity.
std::string vidPid(const Device& device);

// Rows of cells as a text table: columns padded to their widest cell, two blanks between
// columns, the first row a header underlined with dashes, no trailing blanks.
std::string textTable(const std::vector<std::vector<std::string>>& rows);

// Width of a text on a terminal: one column per UTF-8 character, two for wide (CJK) ones.
std::size_t displayWidth(const std::string& utf8);

// A device server on the network instead of a serial device: "tcp://HOST:PORT" carries the RTU
// frames unchanged, "mbtcp://HOST:PORT" is a MODBUS TCP gateway. HOST is a name, an IPv4
// address or an IPv6 address in brackets; PORT is 1 to 65535.
struct NetworkDevice {
    enum class Kind { RtuOverTcp, ModbusTcp };
    Kind kind = Kind::RtuOverTcp;
    std::string host;
    std::uint16_t port = 0;
};

// The network device a path names; nothing for a serial device path or a malformed address.
std::optional<NetworkDevice> networkDevice(const std::string& path);

// True when the path is meant as a network device ("tcp://" or "mbtcp://"), well formed or not.
bool looksLikeNetworkDevice(const std::string& path);

} // namespace ports
