// qx39m06-sim: plays a QX39M06 humidity controller, a MODBUS RTU slave, on a serial line.
//
// It makes a pseudo-terminal pair, prints the device path for the tool on its first line of
// output, and answers requests until it is stopped:
//   03  read holding registers 0 to 14 (humidity, parameters, baud rate, address, ...)
//   06  write one parameter at 0x0A00 + 2 x row (rows 0 to 5), echoed
//   06  write the bus address at 0x0B00, answered with the standard echo (or, on request, with
//       the new address at byte 3)
//   26  device information: 11 characters at bytes 3 to 13 of a 16-byte reply
// A read of register 0 sent to address 250 is answered from the simulator's own address.
// With --line-baud it listens at one baud rate only, as a real unit does: requests that the
// master sends at another speed are noise to it, and a write of the baud rate moves it.
// With --tcp or --mbtcp it plays the unit behind a device server on the network instead: RTU
// frames as they are over a TCP connection, or a MODBUS TCP gateway. It then prints its address
// (tcp://127.0.0.1:PORT) on the first line, and serves one connection at a time.
// With --stations it plays a rack: several controllers on one line, each with its own registers,
// address, sensor error and faults, all standing in one climate chamber whose humidity drifts
// slowly over time; each reports the chamber plus its sensor error, noise and its own 校正值.
// A rack's chamber can be moved while it runs (a line on standard input with --chamber-stdin),
// and a reference hygrometer can stand on the same line (--reference-instrument), reading the
// chamber's own humidity from one register.

#include "modbus/request_frame.h"
#include "platform/socket_calls.h"
#include "pty_line.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>
#ifndef _WIN32
#include <termios.h>
#include <unistd.h>
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kAnyController = 250;
constexpr int kRegisterCount = 15;

enum Register {
    Humidity = 0,
    RawVoltage,
    AlarmState,
    AlarmHigh,
    AlarmLow,
    Hysteresis,
    Calibration,
    ControlMode,
    BaudRate,
    Address,
    VoltageLow,
    VoltageHigh,
    DisplayHigh,
    DisplayLow,
    Decimals,
};

enum class Fault {
    None,
    Drop,
    BadCrc,
    Split,
    OtherAddress,
    Exception,
    Garbage,
    BadEcho,
    Echo,
    Segments, // on the network: the reply a byte per TCP segment
    Hangup,   // on the network: half the reply, then the connection closed
    Deaf,     // the request is not heard: not taken, not answered
};

enum class Transport { Pty, Tcp, Mbtcp };

struct Options {
    std::uint8_t address = 1;
    std::array<std::uint16_t, kRegisterCount> registers = {5678, 3000, 0,    8000, 2000,  150, 0, 1,
                                                           9600, 1,    4000, 4095, 10000, 0,   2};
    std::string info = "QX39M06V1.0";
    int delayMs = 0;
    int baud = 0; // 0: replies go out at once; otherwise at this line speed
    bool drift = true;
    Fault fault = Fault::None;
    int faultEvery = 1;
    std::string device; // serve this path instead of a new pair
    std::string link;   // also make this symlink to the device path
    bool verbose = false;
    bool logTimes = false; // the log's lines end with the time
    // Answer an address change with the new address at byte 3 instead of the standard echo.
    bool addressAtByte3 = false;
    // The one baud rate the unit listens at (0: any). The speed the master set on the line is
    // read from the terminal's attributes, which both ends of a pseudo-terminal share.
    int lineBaud = 0;
    // Answer the address read sent to 250.
    bool answerAnyAddress = true;
    // A parameter row (0 to 5) whose writes are refused with exception 4, or echoed but not
    // kept; -1: none.
    int refuseRow = -1;
    int stuckRow = -1;
    Transport transport = Transport::Pty;
    int tcpPort = 0; // 0: any free port
    std::string bind = "127.0.0.1";
    bool addressGiven = false;
    // A rack: the stations on the line, in ascending order; empty: one controller at `address`.
    std::vector<std::uint8_t> stations;
    // The chamber's humidity in hundredths of %RH (a rack's starting point).
    int chamber = 5678;
    // A file whose number (in %RH) moves the chamber while the simulator runs; empty: none.
    std::string chamberFile;
    bool noise = true;
    // Sensor errors given by hand, in hundredths of %RH, by station.
    std::vector<std::pair<std::uint8_t, int>> errors;
    // Span errors by station: hundredths of %RH per 100 %RH of the chamber's humidity.
    std::vector<std::pair<std::uint8_t, int>> spanErrors;
    // Take the chamber's new humidity from lines on standard input.
    bool chamberStdin = false;
    // A reference hygrometer on the line: its station (0: none), the register holding its
    // reading and the reading's scale (%RH per count).
    std::uint8_t referenceStation = 0;
    unsigned referenceRegister = 0;
    double referenceScale = 0.01;
    // The stations whose replies --fault spoils (empty: all), and from which reply on.
    std::vector<std::uint8_t> faultStations;
    int faultAfter = 0;
    // How many replies --fault spoils in all (0: no end), so that a line can be noisy for a
    // while and then clean.
    int faultCount = 0;
    // Refuse the device information read (0x26) with exception 1, as a gateway that does not
    // pass the function on.
    bool refuseInfo = false;
    // Spoil only the replies to this function (-1: any); only those are counted for the
    // other fault options then.
    int faultFunction = -1;
};

volatile std::sig_atomic_t g_stop = 0;

void usage(FILE* out)
{
    std::fputs(
        "usage: qx39m06-sim [options]\n"
        "Plays a QX39M06 humidity controller (MODBUS RTU slave) on a pseudo-terminal pair and\n"
        "prints the device path for the tool on the first line of its output.\n"
        "\n"
        "  --address N         bus address, 1 to 250 (default 1)\n"
        "  --humidity X        measured humidity in %RH (default 56.78)\n"
        "  --set REG=VALUE     raw value of holding register REG (0 to 14), e.g. --set 6=65286\n"
        "  --info TEXT         the 11 characters of device information (default QX39M06V1.0)\n"
        "  --no-drift          keep the humidity still (by default it drifts slowly)\n"
        "  --delay MS          wait this long before each reply\n"
        "  --baud N            send replies at the byte time of this baud rate\n"
        "  --fault KIND        spoil replies: drop, bad-crc, split, other-address, exception,\n"
        "                      garbage, bad-echo (a write's echo with another value),\n"
        "                      deaf (the request is not heard: not taken, not answered),\n"
        "                      echo (the request itself before the reply, as a two-wire\n"
        "                      adapter that hears itself hands it back)\n"
        "  --fault-every N     spoil only every N-th reply (default 1: every one)\n"
        "  --fault-count N     spoil N replies in all, then answer cleanly (default 0: no end)\n"
        "  --fault-function F  spoil only the replies to function F (decimal, e.g. 6 for the\n"
        "                      writes); only those count for --fault-every and the rest\n"
        "  --refuse-info       refuse the device information read (0x26) with exception 1,\n"
        "                      as a gateway that does not pass the function on\n"
        "  --device PATH       serve this device instead of making a pair\n"
        "  --link PATH         also make PATH a symlink to the device\n"
        "  --address-echo FORM answer an address change with the standard echo of the write\n"
        "                      (standard, the default) or with the new address at byte 3\n"
        "                      (byte3: old 06 0B new 00 new)\n"
        "  --line-baud N       listen only at this baud rate (2400 to 38400), as set by the\n"
        "                      master on the line; requests at other speeds are ignored, and a\n"
        "                      write of the baud rate parameter moves the unit to the new rate\n"
        "  --no-address-read   ignore the address read sent to address 250\n"
        "  --refuse-write ROW  refuse writes of parameter ROW (0 to 5) with exception 4\n"
        "  --stuck-write ROW   echo writes of parameter ROW (0 to 5) but keep the old value\n"
        "  --tcp PORT          serve RTU frames over TCP instead of a pseudo-terminal, as a\n"
        "                      serial device server does (PORT 0: any free port)\n"
        "  --mbtcp PORT        serve MODBUS TCP, as a gateway to the unit does\n"
        "  --bind ADDRESS      listen on this address (default 127.0.0.1)\n"
        "                      on the network, --fault also takes segments (the reply a byte\n"
        "                      per TCP segment) and hangup (half the reply, then the\n"
        "                      connection closed)\n"
        "  --verbose           log requests and replies (once sent) to standard error\n"
        "  --log-times         the same, each line ending with \" @\" and the time in ms since\n"
        "                      the epoch (when the request was whole, the reply sent)\n"
        "  --help              show this text\n"
        "\n"
        "A rack of controllers on one line:\n"
        "  --stations LIST     answer as one controller at each of these stations, e.g.\n"
        "                      1-16,20 (stations 1 to 247; not with --address). Each has its\n"
        "                      own registers (the defaults and any --set), address, writes\n"
        "                      and faults. Its humidity (register 0) is the chamber's (from\n"
        "                      --humidity, drifting by at most 0.02 %RH a second between 30\n"
        "                      and 80) plus its sensor error, noise within +-0.03 %RH and its\n"
        "                      own calibration offset (register 6), as a controller reports\n"
        "                      it. With more than one station, nobody answers address 250.\n"
        "  --error S=X         station S's sensor error in %RH (e.g. 20=0 for a reference).\n"
        "                      By default the errors are spread evenly from -6.00 to +6.00\n"
        "                      over the stations in ascending order (the first -6.00, the\n"
        "                      last +6.00, each rounded to 0.01; a lone station 0.00).\n"
        "  --span-error S=X    station S's span error in %RH per 100 %RH: its sensor reads\n"
        "                      X/100 of the chamber's humidity too high (X negative: too low)\n"
        "                      on top of its --error, e.g. 3=1.5 reads +0.30 at 20 %RH and\n"
        "                      +1.20 at 80 %RH\n"
        "  --chamber-stdin     move the chamber while running: each line on standard input\n"
        "                      is its new humidity in %RH (e.g. 20), taken at once and kept\n"
        "                      there (no drift towards 30 to 80); with --verbose each move is\n"
        "                      logged as \"# chamber 20.00\"\n"
        "  --reference-instrument STATION:REGISTER:SCALE\n"
        "                      also play a reference hygrometer at STATION: a read of REGISTER\n"
        "                      (function 03 or 04) gives the chamber's humidity divided by\n"
        "                      SCALE (%RH per count, e.g. 0.01), as a signed 16-bit value,\n"
        "                      without noise; its other registers read 0\n"
        "  --no-noise          no noise on the readings\n"
        "  --chamber-file PATH move the chamber while running: whenever PATH changes, its\n"
        "                      number (in %RH, e.g. 72.5) becomes the chamber's humidity,\n"
        "                      from where it drifts on as before\n"
        "  --fault-stations LIST  spoil only these stations' replies (default: all)\n"
        "  --fault-after N     a station's replies are spoilt only after its N-th reply; the\n"
        "                      count for --fault-every is each station's own and starts there\n"
        "                      (with --fault-every 2 after 3: the 5th, 7th, ... reply)\n",
        out);
}

bool parseInt(const char* text, long lo, long hi, long& out)
{
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 0);
    if (errno || end == text || *end || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

bool isLineRate(long v)
{
    return v == 2400 || v == 4800 || v == 9600 || v == 19200 || v == 38400;
}

#ifndef _WIN32
// The speed the line is set to, in bits per second; 0 when it cannot be told.
int lineSpeed(int fd)
{
    termios t{};
    if (fd < 0 || ::tcgetattr(fd, &t) != 0)
        return 0;
    switch (cfgetispeed(&t)) {
    case B2400:
        return 2400;
    case B4800:
        return 4800;
    case B9600:
        return 9600;
    case B19200:
        return 19200;
    case B38400:
        return 38400;
    case B57600:
        return 57600;
    case B115200:
        return 115200;
    default:
        return 1; // some other speed: never one the unit listens at
    }
}
#endif

// A list of stations such as "1-16,20": ascending, each once; false when it is not one.
bool parseStationList(const std::string& text, std::vector<std::uint8_t>& out)
{
    std::array<bool, 248> on{};
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        const std::string item =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const std::size_t dash = item.find('-');
        // Decimal only: a station written 010 is station 10, as an operator means it.
        const auto station = [](const std::string& digits, long& out) {
            if (digits.empty() || digits.size() > 3 ||
                digits.find_first_not_of("0123456789") != std::string::npos)
                return false;
            out = std::stol(digits);
            return out >= 1 && out <= 247;
        };
        long first = 0;
        long last = 0;
        if (dash == std::string::npos) {
            if (!station(item, first))
                return false;
            last = first;
        } else if (!station(item.substr(0, dash), first) || !station(item.substr(dash + 1), last) ||
                   last < first) {
            return false;
        }
        for (long s = first; s <= last; ++s)
            on[static_cast<std::size_t>(s)] = true;
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    out.clear();
    for (std::size_t s = 1; s < on.size(); ++s)
        if (on[s])
            out.push_back(static_cast<std::uint8_t>(s));
    return true;
}

bool onList(const std::vector<std::uint8_t>& list, std::uint8_t station)
{
    return std::find(list.begin(), list.end(), station) != list.end();
}

// STATION:REGISTER:SCALE of a reference hygrometer, e.g. 30:0:0.01 (the register decimal or
// 0x hex, the scale a positive %RH per count).
bool parseReferenceInstrument(const char* text, Options& o)
{
    const std::string t(text);
    const std::size_t first = t.find(':');
    const std::size_t second = first == std::string::npos ? first : t.find(':', first + 1);
    if (second == std::string::npos)
        return false;
    long station = 0;
    long reg = 0;
    if (!parseInt(t.substr(0, first).c_str(), 1, 247, station) ||
        !parseInt(t.substr(first + 1, second - first - 1).c_str(), 0, 65535, reg))
        return false;
    const std::string scaleText = t.substr(second + 1);
    char* end = nullptr;
    const double scale = std::strtod(scaleText.c_str(), &end);
    if (scaleText.empty() || *end || !(scale > 0 && scale <= 100))
        return false;
    o.referenceStation = static_cast<std::uint8_t>(station);
    o.referenceRegister = static_cast<unsigned>(reg);
    o.referenceScale = scale;
    return true;
}

bool parseOptions(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        long v = 0;
        if (a == "--help") {
            usage(stdout);
            std::exit(0);
        } else if (a == "--address") {
            const char* t = next();
            if (!t || !parseInt(t, 1, 250, v))
                return false;
            o.address = static_cast<std::uint8_t>(v);
            o.registers[Address] = static_cast<std::uint16_t>(v);
            o.addressGiven = true;
        } else if (a == "--humidity") {
            const char* t = next();
            if (!t)
                return false;
            const double h = std::strtod(t, nullptr);
            o.registers[Humidity] = static_cast<std::uint16_t>(static_cast<long>(h * 100) & 0xFFFF);
            o.chamber = static_cast<int>(std::clamp(std::lround(h * 100), -32768L, 32767L));
        } else if (a == "--stations" || a == "--fault-stations") {
            const char* t = next();
            if (!t || !parseStationList(t, a == "--stations" ? o.stations : o.faultStations))
                return false;
        } else if (a == "--error") {
            const char* t = next();
            const char* eq = t ? std::strchr(t, '=') : nullptr;
            long station = 0;
            char* end = nullptr;
            const double x = eq ? std::strtod(eq + 1, &end) : 0;
            if (!eq || !parseInt(std::string(t, eq).c_str(), 1, 247, station) || end == eq + 1 ||
                *end || !(x >= -100 && x <= 100))
                return false;
            o.errors.emplace_back(static_cast<std::uint8_t>(station),
                                  static_cast<int>(std::lround(x * 100)));
        } else if (a == "--span-error") {
            const char* t = next();
            const char* eq = t ? std::strchr(t, '=') : nullptr;
            long station = 0;
            char* end = nullptr;
            const double x = eq ? std::strtod(eq + 1, &end) : 0;
            if (!eq || !parseInt(std::string(t, eq).c_str(), 1, 247, station) || end == eq + 1 ||
                *end || !(x >= -50 && x <= 50))
                return false;
            o.spanErrors.emplace_back(static_cast<std::uint8_t>(station),
                                      static_cast<int>(std::lround(x * 100)));
        } else if (a == "--chamber-stdin") {
            o.chamberStdin = true;
        } else if (a == "--reference-instrument") {
            const char* t = next();
            if (!t || !parseReferenceInstrument(t, o))
                return false;
        } else if (a == "--no-noise") {
            o.noise = false;
        } else if (a == "--fault-count") {
            const char* t = next();
            if (!t || !parseInt(t, 0, 1000000, v))
                return false;
            o.faultCount = static_cast<int>(v);
        } else if (a == "--fault-function") {
            const char* t = next();
            if (!t || !parseInt(t, 1, 127, v))
                return false;
            o.faultFunction = static_cast<int>(v);
        } else if (a == "--refuse-info") {
            o.refuseInfo = true;
        } else if (a == "--fault-after") {
            const char* t = next();
            if (!t || !parseInt(t, 0, 1000000, v))
                return false;
            o.faultAfter = static_cast<int>(v);
        } else if (a == "--set") {
            const char* t = next();
            const char* eq = t ? std::strchr(t, '=') : nullptr;
            long reg = 0;
            if (!eq || !parseInt(std::string(t, eq).c_str(), 0, kRegisterCount - 1, reg) ||
                !parseInt(eq + 1, 0, 65535, v))
                return false;
            o.registers[reg] = static_cast<std::uint16_t>(v);
        } else if (a == "--info") {
            const char* t = next();
            if (!t)
                return false;
            o.info = t;
            o.info.resize(11, ' ');
        } else if (a == "--chamber-file") {
            const char* t = next();
            if (!t || !*t)
                return false;
            o.chamberFile = t;
        } else if (a == "--no-drift") {
            o.drift = false;
        } else if (a == "--delay") {
            const char* t = next();
            if (!t || !parseInt(t, 0, 60000, v))
                return false;
            o.delayMs = static_cast<int>(v);
        } else if (a == "--baud") {
            const char* t = next();
            if (!t || !parseInt(t, 300, 4000000, v))
                return false;
            o.baud = static_cast<int>(v);
        } else if (a == "--fault") {
            const char* t = next();
            const std::string k = t ? t : "";
            if (k == "drop")
                o.fault = Fault::Drop;
            else if (k == "deaf")
                o.fault = Fault::Deaf;
            else if (k == "bad-crc")
                o.fault = Fault::BadCrc;
            else if (k == "split")
                o.fault = Fault::Split;
            else if (k == "other-address")
                o.fault = Fault::OtherAddress;
            else if (k == "exception")
                o.fault = Fault::Exception;
            else if (k == "garbage")
                o.fault = Fault::Garbage;
            else if (k == "bad-echo")
                o.fault = Fault::BadEcho;
            else if (k == "echo")
                o.fault = Fault::Echo;
            else if (k == "segments")
                o.fault = Fault::Segments;
            else if (k == "hangup")
                o.fault = Fault::Hangup;
            else
                return false;
        } else if (a == "--fault-every") {
            const char* t = next();
            if (!t || !parseInt(t, 1, 1000000, v))
                return false;
            o.faultEvery = static_cast<int>(v);
        } else if (a == "--device") {
            const char* t = next();
            if (!t)
                return false;
            o.device = t;
        } else if (a == "--link") {
            const char* t = next();
            if (!t)
                return false;
            o.link = t;
        } else if (a == "--address-echo") {
            const char* t = next();
            const std::string form = t ? t : "";
            if (form == "standard")
                o.addressAtByte3 = false;
            else if (form == "byte3")
                o.addressAtByte3 = true;
            else
                return false;
        } else if (a == "--line-baud") {
            const char* t = next();
            if (!t || !parseInt(t, 0, 4000000, v) || (v != 0 && !isLineRate(v)))
                return false;
            o.lineBaud = static_cast<int>(v);
            if (v != 0)
                o.registers[BaudRate] = static_cast<std::uint16_t>(v);
        } else if (a == "--no-address-read") {
            o.answerAnyAddress = false;
        } else if (a == "--refuse-write" || a == "--stuck-write") {
            const char* t = next();
            if (!t || !parseInt(t, 0, 5, v))
                return false;
            (a == "--refuse-write" ? o.refuseRow : o.stuckRow) = static_cast<int>(v);
        } else if (a == "--tcp" || a == "--mbtcp") {
            const char* t = next();
            if (!t || !parseInt(t, 0, 65535, v))
                return false;
            o.transport = a == "--tcp" ? Transport::Tcp : Transport::Mbtcp;
            o.tcpPort = static_cast<int>(v);
        } else if (a == "--bind") {
            const char* t = next();
            if (!t)
                return false;
            o.bind = t;
        } else if (a == "--verbose") {
            o.verbose = true;
        } else if (a == "--log-times") {
            o.verbose = true;
            o.logTimes = true;
        } else {
            return false;
        }
    }
    // Segments and a closed connection only exist on the network.
    if ((o.fault == Fault::Segments || o.fault == Fault::Hangup) && o.transport == Transport::Pty)
        return false;
    // The chamber is moved on the serial line's loop.
    if (o.chamberStdin && o.transport != Transport::Pty)
        return false;
    // A rack names its stations itself; errors and faults name stations of the rack, and the
    // reference stands in the rack's chamber at a station of its own.
    if (o.stations.empty())
        return o.errors.empty() && o.faultStations.empty() && o.spanErrors.empty() &&
               o.referenceStation == 0 && !o.chamberStdin;
    if (o.addressGiven)
        return false;
    if (o.referenceStation != 0 && onList(o.stations, o.referenceStation))
        return false;
    for (const auto& [station, error] : o.errors)
        if (!onList(o.stations, station))
            return false;
    for (const auto& [station, span] : o.spanErrors)
        if (!onList(o.stations, station))
            return false;
    for (std::uint8_t station : o.faultStations)
        if (!onList(o.stations, station))
            return false;
    return true;
}

void appendCrc(Bytes& b)
{
    const std::uint16_t crc = modbus::crc16(b);
    b.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    b.push_back(static_cast<std::uint8_t>(crc >> 8));
}

// The climate chamber a rack stands in: one humidity for all its units, drifting slowly with
// time (not with the number of readings, so that polling faster does not stir the air).
class Chamber {
public:
    explicit Chamber(const Options& o)
        : m_o(o), m_humidity(o.chamber), m_rng(std::random_device{}())
    {
        m_lastStep = std::chrono::steady_clock::now();
    }

    // The chamber's humidity now, in hundredths of %RH.
    int humidity()
    {
        moveFromFile();
        if (!m_o.drift || m_moved)
            return m_humidity;
        const auto now = std::chrono::steady_clock::now();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - m_lastStep);
        m_lastStep += seconds;
        // A step of at most 0.02 %RH a second, kept between 30 and 80 %RH; after a long silence
        // an hour of steps is as good as a day's.
        std::uniform_int_distribution<int> step(-2, 2);
        for (long i = std::min<long>(seconds.count(), 3600); i > 0; --i)
            m_humidity = std::clamp(m_humidity + step(m_rng), 3000, 8000);
        return m_humidity;
    }

    // The chamber brought to a new humidity (hundredths of %RH), where it then stays, as a
    // chamber holding its set point does.
    void moveTo(int hundredths)
    {
        m_humidity = hundredths;
        m_moved = true;
    }

    // A fresh disturbance for one reading: within +-0.03 %RH, at the register's resolution.
    int noise()
    {
        if (!m_o.noise)
            return 0;
        std::uniform_int_distribution<int> n(-3, 3);
        return n(m_rng);
    }

private:
    // A test (or an operator) moves the chamber by writing a new humidity into the file: it is
    // read again whenever its time or size changes.
    void moveFromFile()
    {
        if (m_o.chamberFile.empty())
            return;
        std::error_code failed;
        const std::filesystem::path path(m_o.chamberFile);
        const auto written = std::filesystem::last_write_time(path, failed);
        if (failed)
            return;
        const auto size = std::filesystem::file_size(path, failed);
        if (failed)
            return;
        const auto stamp =
            std::make_pair(std::int64_t(written.time_since_epoch().count()), std::int64_t(size));
        if (stamp == m_fileStamp)
            return;
        m_fileStamp = stamp;
        FILE* f = std::fopen(m_o.chamberFile.c_str(), "r");
        if (!f)
            return;
        char buf[64] = {};
        const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
        std::fclose(f);
        buf[n] = 0;
        char* end = nullptr;
        const double h = std::strtod(buf, &end);
        if (end != buf && h >= -100 && h <= 200)
            m_humidity = static_cast<int>(std::lround(h * 100));
    }

    const Options& m_o;
    std::pair<std::int64_t, std::int64_t> m_fileStamp{-1, -1};
    int m_humidity;
    bool m_moved = false;
    std::chrono::steady_clock::time_point m_lastStep;
    std::mt19937 m_rng;
};

// One controller on the line: its registers, its address, the speed it listens at and the count
// of its replies. Alone on the line it reads its humidity from register 0 as given (drifting a
// little with each read); in a rack it reports the chamber through its own sensor.
class Controller {
public:
    // The lone controller of the usual case.
    explicit Controller(const Options& o)
        : m_o(o), m_registers(o.registers), m_address(o.address), m_lineBaud(o.lineBaud),
          m_rng(std::random_device{}())
    {
    }
    // One station of a rack in `chamber`, with a sensor error in hundredths of %RH.
    Controller(const Options& o, std::uint8_t station, Chamber& chamber, int sensorError,
               int spanError, bool faulty)
        : Controller(o)
    {
        m_address = station;
        m_registers[Address] = station;
        m_chamber = &chamber;
        m_sensorError = sensorError;
        m_spanError = spanError;
        m_faulty = faulty;
    }

    // The reply to one request with a good CRC, or nothing when it is not for us. `alone`: the
    // only unit on the line, who may answer the address read sent to any controller.
    Bytes answer(const Bytes& q, bool alone)
    {
        const std::uint8_t to = q[0];
        const std::uint8_t function = q[1];
        const unsigned reg = q[2] * 256u + q[3];
        const unsigned value = q[4] * 256u + q[5];

        if (to == kAnyController && function == 0x03 && reg == 0 && value == 1 &&
            m_o.answerAnyAddress && alone)
            return reply({m_address, 0x03, 0x02, 0x00, m_address});
        if (to != m_address)
            return {};

        switch (function) {
        case 0x03:
            if (value == 0 || value > 125 || reg + value > kRegisterCount)
                return exception(function, 0x02);
            measure();
            {
                Bytes r{m_address, 0x03, static_cast<std::uint8_t>(2 * value)};
                for (unsigned i = reg; i < reg + value; ++i) {
                    r.push_back(static_cast<std::uint8_t>(m_registers[i] >> 8));
                    r.push_back(static_cast<std::uint8_t>(m_registers[i] & 0xFF));
                }
                return reply(r);
            }
        case 0x06:
            if (reg >= 0x0A00 && reg <= 0x0A0A && reg % 2 == 0) {
                const int row = static_cast<int>(reg - 0x0A00) / 2;
                if (row == m_o.refuseRow)
                    return exception(function, 0x04);
                if (row == BaudRate - AlarmHigh && m_lineBaud != 0) {
                    // A unit that moves its line cannot take a speed it does not know.
                    if (!isLineRate(value))
                        return exception(function, 0x03);
                    m_newLineBaud = static_cast<int>(value);
                }
                if (row != m_o.stuckRow)
                    m_registers[AlarmHigh + row] = static_cast<std::uint16_t>(value);
                return Bytes(q.begin(), q.end()); // the echo
            }
            if (reg == 0x0B00) {
                if (value < 1 || value > 250)
                    return exception(function, 0x03);
                const std::uint8_t old = m_address;
                m_address = static_cast<std::uint8_t>(value);
                m_registers[Address] = static_cast<std::uint16_t>(value);
                if (m_o.addressAtByte3)
                    return reply({old, 0x06, 0x0B, m_address, 0x00, m_address});
                return Bytes(q.begin(), q.end()); // the echo, from the old address
            }
            return exception(function, 0x02);
        case 0x26: {
            if (m_o.refuseInfo)
                return exception(function, 0x01);
            Bytes r{m_address, 0x26, 0x0B};
            for (char c : m_o.info.substr(0, 11))
                r.push_back(static_cast<std::uint8_t>(c));
            return reply(r);
        }
        default:
            return exception(function, 0x01);
        }
    }

    // --fault deaf: true when this request for the unit goes unheard (neither taken nor
    // answered), counted as the replies are for the other faults.
    bool missesNext(const Bytes& q, bool alone)
    {
        if (m_o.fault != Fault::Deaf)
            return false;
        const bool forUs = q[0] == m_address || (q[0] == kAnyController && alone);
        return forUs && spoilNext(q[1]);
    }

    // Counts a reply about to go out; true when --fault spoils this one.
    bool spoilNext(std::uint8_t function)
    {
        if (m_o.faultFunction >= 0 && function != m_o.faultFunction)
            return false;
        ++m_replies;
        const int n = m_replies - m_o.faultAfter;
        const bool spoil =
            m_faulty && m_o.fault != Fault::None && n > 0 && n % m_o.faultEvery == 0 &&
            (m_o.faultCount == 0 || m_spoilt < m_o.faultCount);
        if (spoil)
            ++m_spoilt;
        return spoil;
    }

    // The one speed this unit listens at (0: any).
    int lineBaud() const { return m_lineBaud; }

    // After the echo of a baud rate write has gone out at the old speed, the unit listens at
    // the new one.
    void moveLine()
    {
        if (m_newLineBaud != 0)
            m_lineBaud = m_newLineBaud;
        m_newLineBaud = 0;
    }

private:
    static Bytes reply(Bytes body)
    {
        appendCrc(body);
        return body;
    }
    Bytes exception(std::uint8_t function, std::uint8_t code)
    {
        return reply({m_address, static_cast<std::uint8_t>(function | 0x80), code});
    }
    // Register 0 at the moment of a read.
    void measure()
    {
        if (m_chamber) {
            // What the sensor sees plus the operator's calibration offset (a signed register),
            // so that a written 校正值 moves the very next reading.
            // A span error grows with the humidity: hundredths per 100 %RH of what the chamber
            // holds, rounded to the register's hundredths.
            const int offset = static_cast<std::int16_t>(m_registers[Calibration]);
            const int chamber = m_chamber->humidity();
            const int span = static_cast<int>(std::lround(double(m_spanError) * chamber / 10000.0));
            const int h = chamber + m_sensorError + span + m_chamber->noise() + offset;
            m_registers[Humidity] = static_cast<std::uint16_t>(std::clamp(h, -32768, 32767));
            return;
        }
        if (!m_o.drift)
            return;
        // A slow random walk between 30 and 80 %RH.
        std::uniform_int_distribution<int> step(-7, 7);
        int h = m_registers[Humidity] + step(m_rng);
        h = std::clamp(h, 3000, 8000);
        m_registers[Humidity] = static_cast<std::uint16_t>(h);
    }

    const Options& m_o;
    std::array<std::uint16_t, kRegisterCount> m_registers;
    std::uint8_t m_address;
    int m_lineBaud;
    int m_newLineBaud = 0;
    int m_replies = 0;
    int m_spoilt = 0;
    std::mt19937 m_rng;
    Chamber* m_chamber = nullptr; // in a rack
    int m_sensorError = 0;
    int m_spanError = 0; // hundredths of %RH per 100 %RH
    bool m_faulty = true;
};

// A reference hygrometer on the line: it reads the chamber's humidity itself (no error, no
// noise), in one holding or input register, signed, in counts of its scale.
class ReferenceInstrument {
public:
    ReferenceInstrument(const Options& o, Chamber& chamber) : m_o(o), m_chamber(chamber) {}

    Bytes answer(const Bytes& q)
    {
        if (q[0] != m_o.referenceStation)
            return {};
        const std::uint8_t function = q[1];
        const unsigned reg = q[2] * 256u + q[3];
        const unsigned count = q[4] * 256u + q[5];
        if (function != 0x03 && function != 0x04)
            return exception(function, 0x01);
        if (count == 0 || count > 125 || reg + count > 65536)
            return exception(function, 0x02);
        const long counts = std::lround(m_chamber.humidity() / 100.0 / m_o.referenceScale);
        const auto value =
            static_cast<std::uint16_t>(std::clamp(counts, -32768L, 32767L) & 0xFFFF);
        Bytes r{m_o.referenceStation, function, static_cast<std::uint8_t>(2 * count)};
        for (unsigned i = reg; i < reg + count; ++i) {
            const std::uint16_t v = i == m_o.referenceRegister ? value : 0;
            r.push_back(static_cast<std::uint8_t>(v >> 8));
            r.push_back(static_cast<std::uint8_t>(v & 0xFF));
        }
        appendCrc(r);
        return r;
    }

private:
    Bytes exception(std::uint8_t function, std::uint8_t code)
    {
        Bytes r{m_o.referenceStation, static_cast<std::uint8_t>(function | 0x80), code};
        appendCrc(r);
        return r;
    }
    const Options& m_o;
    Chamber& m_chamber;
};

// Everything that answers on the line: the lone controller, or a rack of them in a chamber.
class Line {
public:
    explicit Line(const Options& o) : m_o(o), m_chamber(o)
    {
        if (o.stations.empty()) {
            m_controllers.emplace_back(o);
            return;
        }
        const std::size_t n = o.stations.size();
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t station = o.stations[i];
            // Spread evenly from -6.00 to +6.00 by position, unless given by hand.
            int error =
                n > 1 ? static_cast<int>(std::lround(-600.0 + 1200.0 * double(i) / double(n - 1)))
                      : 0;
            for (const auto& [s, e] : o.errors)
                if (s == station)
                    error = e;
            int span = 0;
            for (const auto& [s, x] : o.spanErrors)
                if (s == station)
                    span = x;
            const bool faulty = o.faultStations.empty() || onList(o.faultStations, station);
            m_controllers.emplace_back(o, station, m_chamber, error, span, faulty);
        }
        if (o.referenceStation != 0)
            m_reference.emplace(o, m_chamber);
    }
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    const Options& options() const { return m_o; }
    std::vector<Controller>& controllers() { return m_controllers; }
    std::optional<ReferenceInstrument>& reference() { return m_reference; }
    Chamber& chamber() { return m_chamber; }

    // Whether some unit listens at this speed.
    bool hears(int speed) const
    {
        return std::any_of(m_controllers.begin(), m_controllers.end(), [&](const Controller& c) {
            return c.lineBaud() == 0 || c.lineBaud() == speed;
        });
    }

private:
    const Options& m_o;
    Chamber m_chamber; // only read in a rack
    std::vector<Controller> m_controllers;
    std::optional<ReferenceInstrument> m_reference;
};

bool writeAll(int fd, const Bytes& b, int baud)
{
    // At a given baud rate, one byte (10 bits on the line) at a time, each at its own time
    // from the first: a sleep that wakes late delays that byte, not every byte after it, as a
    // UART keeps its pace.
    const auto start = std::chrono::steady_clock::now();
    const std::chrono::microseconds byteTime(baud > 0 ? 10'000'000 / baud : 0);
    for (std::size_t i = 0; i < b.size();) {
        const std::size_t n = baud > 0 ? 1 : b.size() - i;
        const long w = platform::sendSome(fd, b.data() + i, n);
        if (w <= 0)
            return false;
        i += static_cast<std::size_t>(w);
        if (baud > 0)
            std::this_thread::sleep_until(start + static_cast<long>(i) * byteTime);
    }
    return true;
}

// Where replies go: the line's descriptor, and for a MODBUS TCP gateway the transaction they
// answer, so that each RTU reply is wrapped as the gateway would send it.
struct Wire {
    int fd = -1;
    bool mbtcp = false;
    std::uint16_t transaction = 0;
    bool hungUp = false; // the connection was closed on purpose

    // The bytes on the wire for an RTU frame: itself, or the MODBUS TCP response without CRC.
    Bytes frame(const Bytes& rtu) const
    {
        if (!mbtcp || rtu.size() < 3)
            return rtu;
        const std::size_t length = rtu.size() - 2;
        Bytes adu{static_cast<std::uint8_t>(transaction >> 8),
                  static_cast<std::uint8_t>(transaction & 0xFF),
                  0,
                  0,
                  static_cast<std::uint8_t>(length >> 8),
                  static_cast<std::uint8_t>(length & 0xFF)};
        adu.insert(adu.end(), rtu.begin(), rtu.end() - 2);
        return adu;
    }
};

// Puts the reply to `request` on the line, spoilt when a fault is due, and returns what went out.
Bytes send(Wire& wire, const Bytes& request, Bytes r, const Options& o, bool spoil)
{
    const int fd = wire.fd;
    if (spoil && o.fault == Fault::Echo) {
        // The adapter hands the request back as it goes out, before the controller answers.
        writeAll(fd, wire.frame(request), o.baud);
        if (o.delayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(o.delayMs));
        writeAll(fd, wire.frame(r), o.baud);
        Bytes both = request;
        both.insert(both.end(), r.begin(), r.end());
        return both;
    }
    if (o.delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(o.delayMs));
    if (spoil) {
        switch (o.fault) {
        case Fault::Drop:
            return {};
        case Fault::BadCrc:
            r.back() ^= 0xFF;
            break;
        case Fault::Split: {
            const Bytes out = wire.frame(r);
            const Bytes head(out.begin(), out.begin() + static_cast<long>(out.size() / 2));
            const Bytes tail(out.begin() + static_cast<long>(out.size() / 2), out.end());
            writeAll(fd, head, o.baud);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            writeAll(fd, tail, o.baud);
            return r;
        }
        case Fault::Segments:
            // With Nagle off, each write leaves as a segment of its own.
            for (std::uint8_t b : wire.frame(r)) {
                writeAll(fd, Bytes{b}, o.baud);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            return r;
        case Fault::Hangup: {
            const Bytes out = wire.frame(r);
            writeAll(fd, Bytes(out.begin(), out.begin() + static_cast<long>(out.size() / 2)),
                     o.baud);
#ifdef _WIN32
            ::shutdown(static_cast<SOCKET>(fd), SD_BOTH);
#else
            ::shutdown(fd, SHUT_RDWR);
#endif
            wire.hungUp = true;
            return Bytes(r.begin(), r.begin() + static_cast<long>(r.size() / 2));
        }
        case Fault::OtherAddress:
            r[0] = static_cast<std::uint8_t>(r[0] + 1);
            r.resize(r.size() - 2);
            appendCrc(r);
            break;
        case Fault::Exception:
            r = {r[0], static_cast<std::uint8_t>(r[1] | 0x80), 0x04};
            appendCrc(r);
            break;
        case Fault::Garbage:
            r = {0xFF, 0x00, 0x55, 0xAA, 0x13, 0x37, 0x00, 0xFF, 0xFE};
            break;
        case Fault::BadEcho:
            // Only a write's echo: the value it names is not the one written.
            if (r.size() == 8 && (r[1] == 0x05 || r[1] == 0x06)) {
                r.resize(6);
                r[5] ^= 0x01;
                appendCrc(r);
            }
            break;
        case Fault::Echo:
        case Fault::Deaf: // decided before the request was taken
        case Fault::None:
            break;
        }
    }
    writeAll(fd, wire.frame(r), o.baud);
    return r;
}

// With --log-times, " @" and the wall-clock time in milliseconds since the epoch, to the
// microsecond: when the request was whole here, when the reply's last byte was written.
std::string logTime(const Options& options)
{
    if (!options.logTimes)
        return {};
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const long long us = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
    char text[40];
    std::snprintf(text, sizeof text, " @%lld.%03lld", us / 1000, us % 1000);
    return text;
}

// Answers one RTU request and logs it. `speed`: the line's speed in bits per second, which only
// the units listening at it hear (0: every unit hears every speed).
void handle(Wire& wire, const Bytes& request, Line& line, int speed)
{
    const Options& options = line.options();
    if (options.verbose)
        std::fprintf(stderr, "<- %s%s\n", modbus::dumpHex(request).c_str(),
                     logTime(options).c_str());
    const bool alone = line.controllers().size() == 1 && !line.reference();
    for (Controller& controller : line.controllers()) {
        if (speed != 0 && controller.lineBaud() != 0 && controller.lineBaud() != speed)
            continue;
        if (controller.missesNext(request, alone))
            continue;
        Bytes r = controller.answer(request, alone);
        if (!r.empty())
            r = send(wire, request, std::move(r), options,
                     options.fault != Fault::Deaf && controller.spoilNext(request[1]));
        controller.moveLine();
        // Logged once on the line, as sent (a dropped reply is not logged), so that a
        // reader of the log knows the bytes are there.
        if (options.verbose && !r.empty())
            std::fprintf(stderr, "-> %s%s\n", modbus::dumpHex(r).c_str(),
                         logTime(options).c_str());
    }
    if (line.reference()) {
        // The reference instrument is no controller: it keeps clear of the faults.
        const Bytes r = line.reference()->answer(request);
        if (!r.empty()) {
            send(wire, request, r, options, false);
            if (options.verbose)
                std::fprintf(stderr, "-> %s%s\n", modbus::dumpHex(r).c_str(),
                             logTime(options).c_str());
        }
    }
}

#ifndef _WIN32
// --chamber-stdin: the humidity lines that have come on standard input move the chamber; at
// the end of the input it is read no more.
void takeChamberLines(std::string& pending, Line& line, bool& open)
{
    char buffer[256];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
        open = false;
        return;
    }
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
        const std::string text = pending.substr(0, end);
        pending.erase(0, end + 1);
        char* stop = nullptr;
        const double h = std::strtod(text.c_str(), &stop);
        if (stop == text.c_str() || !(h >= -100 && h <= 200)) {
            std::fprintf(stderr, "qx39m06-sim: not a humidity: %s\n", text.c_str());
            continue;
        }
        line.chamber().moveTo(static_cast<int>(std::lround(h * 100)));
        if (line.options().verbose)
            std::fprintf(stderr, "# chamber %.2f%s\n", h, logTime(line.options()).c_str());
    }
}
#endif

// Takes the whole RTU requests out of `pending`; requests are 8 bytes: looks for one with a
// good CRC, slipping a byte at a time.
void takeRtuRequests(Bytes& pending, Wire& wire, Line& line, int speed)
{
    while (pending.size() >= 8 && !wire.hungUp) {
        const Bytes request(pending.begin(), pending.begin() + 8);
        if (modbus::crc16(request) != 0) {
            pending.erase(pending.begin());
            continue;
        }
        pending.erase(pending.begin(), pending.begin() + 8);
        handle(wire, request, line, speed);
    }
}

// Takes the whole MODBUS TCP requests out of `pending` and answers each as the unit behind the
// gateway would, its RTU request made from the unit id and the PDU.
void takeTcpRequests(Bytes& pending, Wire& wire, Line& line)
{
    while (pending.size() >= 7 && !wire.hungUp) {
        const std::size_t length = pending[4] * 256u + pending[5];
        if (pending[2] != 0 || pending[3] != 0 || length < 2 || length > 254) {
            pending.clear(); // no telling where the next request starts
            return;
        }
        if (pending.size() < 6 + length)
            return;
        wire.transaction = static_cast<std::uint16_t>(pending[0] * 256u + pending[1]);
        Bytes request(pending.begin() + 6, pending.begin() + 6 + static_cast<long>(length));
        pending.erase(pending.begin(), pending.begin() + 6 + static_cast<long>(length));
        appendCrc(request);
        if (request.size() == 8)
            handle(wire, request, line, 0);
    }
}

// Listens on the address and port asked for; the descriptor, or -1. `address` gets the text the
// tool is given to reach it.
int listenOn(const Options& o, std::string& address)
{
    sockaddr_storage storage{};
    platform::socklen size = 0;
    int family = AF_INET;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET, o.bind.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<std::uint16_t>(o.tcpPort));
        size = sizeof *v4;
    } else if (::inet_pton(AF_INET6, o.bind.c_str(), &v6->sin6_addr) == 1) {
        family = AF_INET6;
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(o.tcpPort));
        size = sizeof *v6;
    } else {
        errno = EINVAL;
        return -1;
    }
    const int fd = platform::socketFd(::socket(family, SOCK_STREAM | platform::kCloseOnExec, 0));
    if (fd < 0)
        return -1;
#ifndef _WIN32
    // (On Windows the option would let a second program take the port as well.)
    platform::setOption(fd, SOL_SOCKET, SO_REUSEADDR, 1);
#endif
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), size) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &size) != 0) {
        platform::closeSocket(fd);
        return -1;
    }
    const int port = ntohs(family == AF_INET ? v4->sin_port : v6->sin6_port);
    const std::string host = family == AF_INET ? o.bind : "[" + o.bind + "]";
    address = (o.transport == Transport::Mbtcp ? "mbtcp://" : "tcp://") + host + ":" +
              std::to_string(port);
    return fd;
}

// Serves one connection after another, one at a time, until stopped.
void serveNetwork(int listening, Line& line)
{
    while (!g_stop) {
        if (platform::waitReadable(listening, 50) <= 0)
            continue;
        const int client = platform::acceptOne(listening);
        if (client < 0)
            continue;
        platform::setOption(client, IPPROTO_TCP, TCP_NODELAY, 1);
        Wire wire;
        wire.fd = client;
        wire.mbtcp = line.options().transport == Transport::Mbtcp;
        Bytes pending;
        while (!g_stop && !wire.hungUp) {
            const int ready = platform::waitReadable(client, 20);
            if (ready < 0)
                continue;
            if (ready == 0) {
                // Silence ends an RTU frame; a TCP stream keeps its framing across pauses.
                if (!wire.mbtcp)
                    pending.clear();
                continue;
            }
            std::uint8_t buffer[512];
            const long n = platform::receiveSome(client, buffer, sizeof buffer);
            if (n <= 0)
                break; // the tool closed the connection
            pending.insert(pending.end(), buffer, buffer + n);
            if (wire.mbtcp)
                takeTcpRequests(pending, wire, line);
            else
                takeRtuRequests(pending, wire, line, 0);
        }
        platform::closeSocket(client);
    }
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parseOptions(argc, argv, options)) {
        usage(stderr);
        return 2;
    }

#ifndef _WIN32
    std::signal(SIGPIPE, SIG_IGN); // a connection closed under a reply is not the end
#endif
    if (options.transport != Transport::Pty) {
        if (!platform::startSockets()) {
            std::fputs("qx39m06-sim: no network\n", stderr);
            return 1;
        }
        std::string address;
        const int listening = listenOn(options, address);
        if (listening < 0) {
            std::perror("qx39m06-sim: cannot listen");
            return 1;
        }
        std::printf("%s\n", address.c_str());
        std::fflush(stdout);
        std::signal(SIGINT, [](int) { g_stop = 1; });
        std::signal(SIGTERM, [](int) { g_stop = 1; });
        Line line(options);
        serveNetwork(listening, line);
        platform::closeSocket(listening);
        return 0;
    }
#ifdef _WIN32
    // A virtual serial pair is Linux's; on Windows the tool reaches the simulator over loopback.
    std::fputs("qx39m06-sim: on Windows only --tcp PORT or --mbtcp PORT\n", stderr);
    return 2;
#else

    PtyLine line;
    const bool ok = options.device.empty() ? line.create() : line.open(options.device);
    if (!ok) {
        std::perror("qx39m06-sim: cannot open the line");
        return 1;
    }
    if (!options.link.empty()) {
        ::unlink(options.link.c_str());
        if (::symlink(line.devicePath.c_str(), options.link.c_str()) != 0) {
            std::perror("qx39m06-sim: cannot make the link");
            return 1;
        }
    }
    std::printf("%s\n", line.devicePath.c_str());
    std::fflush(stdout);

    std::signal(SIGINT, [](int) { g_stop = 1; });
    std::signal(SIGTERM, [](int) { g_stop = 1; });

    Line units(options);
    const bool anyListensAtOneSpeed =
        std::any_of(units.controllers().begin(), units.controllers().end(),
                    [](const Controller& c) { return c.lineBaud() != 0; });
    Wire wire;
    wire.fd = line.fd;
    Bytes pending;
    bool chamberInput = options.chamberStdin;
    std::string chamberLines;
    while (!g_stop) {
        pollfd p[2] = {{line.fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        const int ready = ::poll(p, chamberInput ? 2 : 1, 20);
        if (ready < 0)
            continue; // interrupted by a signal
        if (chamberInput && p[1].revents != 0) {
            takeChamberLines(chamberLines, units, chamberInput);
            if (!(p[0].revents & POLLIN))
                continue;
        }
        if (ready == 0) {
            // Silence on the line ends a frame: whatever is left is a fragment.
            pending.clear();
            continue;
        }
        std::uint8_t buffer[256];
        const ssize_t n = ::read(line.fd, buffer, sizeof buffer);
        if (n <= 0) {
            if (options.device.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            else
                break;
            continue;
        }
        int speed = 0;
        if (anyListensAtOneSpeed) {
            // Both ends of a pseudo-terminal share one set of attributes; on a line made
            // elsewhere, the simulator's own end tells its speed.
            speed = lineSpeed(line.keepOpen >= 0 ? line.keepOpen : line.fd);
            if (!units.hears(speed)) {
                if (options.verbose && units.controllers().size() == 1)
                    std::fprintf(stderr, "<- %zd bytes at %d baud, not %d: ignored\n", n, speed,
                                 units.controllers().front().lineBaud());
                else if (options.verbose)
                    std::fprintf(stderr, "<- %zd bytes at %d baud, no station listens: ignored\n",
                                 n, speed);
                pending.clear();
                continue;
            }
        }
        pending.insert(pending.end(), buffer, buffer + n);
        takeRtuRequests(pending, wire, units, speed);
    }

    if (!options.link.empty())
        ::unlink(options.link.c_str());
    line.close();
    return 0;
#endif
}
