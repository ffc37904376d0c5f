// The six writable parameters of the controller and the file that keeps a set of them: the
// rules "设置" applies to a typed value, the register a value travels as, the value a register
// shows in the window's units, and the JSON parameter file with its format version.
#pragma once

#include "parameter_rules.h"

#include <QDateTime>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>

namespace commission {

constexpr int kFormatVersion = 1;
// A parameter file is a few hundred bytes: anything far beyond is not one, and is not read.
constexpr qint64 kLargestParameterFile = 64 * 1024;

// The name of a row in the file and in reports ("报警高值", ...).
QString rowName(int row);

// The register value a row's value is written as, with the same checks (and the same messages)
// as "设置" for a typed value; or the message that refuses it. This is the window's rule for one
// value; a set is held to checkSet's narrower one as well.
struct RowRegister {
    std::optional<std::uint16_t> value;
    QString refusal;
};
RowRegister rowRegister(int row, double value);
// The baud rates of the parameter rules as a refusal words them: "2400，4800，9600，19200或38400".
QString rateListText();

// The text a register shows in the row's field ("80.00", "-2.50", "9600"), and its value.
QString rowText(int row, std::uint16_t value);
// Why a set is refused: the row, its value and the rule, in `rowWords` ("“%1”的值 %2 不可用：%3").
QString setRefusal(const std::array<double, kRows>& values, const SetCheck& check,
                   const QString& rowWords);
double rowValue(int row, std::uint16_t value);

struct ParameterSet {
    std::array<double, kRows> values{};
    int station = 1;
    QString deviceType; // empty when it was not read
    QDateTime saved;

    // Every row's register value; nothing when the set breaks a rule (the refusal names the row
    // and the rule, in the words of `rowWords`, "“%1”的值 %2 不可用：%3" by default).
    std::optional<std::array<std::uint16_t, kRows>> registers(QString* refusal = nullptr,
                                                              const QString& rowWords = {}) const;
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
// Reads only a regular file, never waiting on a FIFO or a device, and no more than
// kLargestParameterFile bytes.
LoadedSet loadParameterFile(const QString& path);
// Why `path` cannot take a parameter file (it names something other than a regular file, or its
// folder cannot be written); empty when a save may go ahead. Nothing is created or changed.
QString checkParameterTarget(const QString& path);
// Writes the whole file or nothing (the old file stays as it was); the error text, empty on
// success. Only a regular file or a new name is written, never a device, a FIFO or a link.
QString saveParameterFile(const QString& path, const ParameterSet& set);

} // namespace commission
