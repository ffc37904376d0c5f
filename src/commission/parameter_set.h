// The six writable parameters of the controller and the file that keeps a set of them: the
// rules "设置" applies to a typed value, the register a value travels as, the value a register
// shows in the window's units, and the JSON parameter file with its format version.
#pragma once

#include <QDateTime>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>

namespace commission {

// The parameter rows in the window's order: register 0x0A00 + 2 x row, value field row + 3.
enum Row { AlarmHigh = 0, AlarmLow, Hysteresis, Calibration, ControlMode, BaudRate, kRows };

constexpr int kFormatVersion = 1;
constexpr std::uint16_t kFirstParameterRegister = 0x0A00;
// Where the registers of a parameter row and the bus address sit in the block read from 0.
constexpr int registerIndexOfRow(int row)
{
    return row + 3;
}
constexpr int kAddressRegisterIndex = 9;
constexpr int kRegisterCount = 15;

// The name of a row in the file and in reports ("报警高值", ...).
QString rowName(int row);

// The register value a row's value is written as, with the same checks (and the same messages)
// as "设置" for a typed value; or the message that refuses it.
struct RowRegister {
    std::optional<std::uint16_t> value;
    QString refusal;
};
RowRegister rowRegister(int row, double value);

// The text a register shows in the row's field ("80.00", "-2.50", "9600"), and its value.
QString rowText(int row, std::uint16_t value);
double rowValue(int row, std::uint16_t value);

struct ParameterSet {
    std::array<double, kRows> values{};
    int station = 1;
    QString deviceType; // empty when it was not read
    QDateTime saved;

    // Every row's register value; nothing when a value fails its row's check.
    std::optional<std::array<std::uint16_t, kRows>> registers(QString* refusal = nullptr) const;
    // The set a block of registers 0 to 14 describes.
    static ParameterSet fromRegisters(const std::array<std::uint16_t, kRegisterCount>& block,
                                      const QString& deviceType);
};

// The file's text, or why the text is not a usable parameter set (every value checked, so a
// set that loads can be written as it stands).
QByteArray toJson(const ParameterSet& set);
struct LoadedSet {
    std::optional<ParameterSet> set;
    QString error;
};
LoadedSet fromJson(const QByteArray& text);
LoadedSet loadParameterFile(const QString& path);
// Writes the whole file or nothing; the error text, empty on success.
QString saveParameterFile(const QString& path, const ParameterSet& set);

} // namespace commission
