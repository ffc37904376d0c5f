// The rules of the controller's six writable parameters, in one place: which register a row
// travels as, how a value is scaled into it, the ranges a value may take, the baud rates and the
// bus addresses. The window's "设置", the parameter file and the commissioning engine all ask
// here. Plain C++, no Qt: the texts that word a refusal live with each caller.
//
// Two rules stand side by side on purpose. "设置" in the window keeps the rule it has always
// had for one typed value (the register's whole signed range, a value rounded half to even), so
// that the window behaves exactly as before. A parameter set (a file, 全部写入, the row window,
// the command line) is held to the narrower ranges the window shows beside its fields and to
// what the register can hold exactly, and is checked as a whole before anything is written.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace commission {

// The parameter rows in the window's order: register 0x0A00 + 2 x row, value field row + 3.
enum Row { AlarmHigh = 0, AlarmLow, Hysteresis, Calibration, ControlMode, BaudRate, kRows };

constexpr std::uint16_t kFirstParameterRegister = 0x0A00;
// Where the registers of a parameter row and the bus address sit in the block read from 0.
constexpr int registerIndexOfRow(int row)
{
    return row + 3;
}
constexpr int kAddressRegisterIndex = 9;
constexpr int kRegisterCount = 15;

// The baud rates a controller can run at.
inline constexpr int kLineRates[] = {2400, 4800, 9600, 19200, 38400};
bool isLineRate(double value);

// The bus addresses a controller can be given, and the stations a scan reads (248 to 250 answer
// only to their own address, never to a scan's read by convention of the bus).
constexpr int kLowestStation = 1;
constexpr int kHighestStation = 250;
constexpr int kHighestScanStation = 247;
constexpr bool isStation(int station)
{
    return station >= kLowestStation && station <= kHighestStation;
}

// --- "设置": one typed value ----------------------------------------------------------------

enum class TypedRule {
    Ok,
    SignedRange, // rows 0 to 3: beyond -327.67 to 327.68
    ModeRange,   // control mode: beyond 0 to 2
    BaudRates,   // not one of the five rates
};
struct TypedRegister {
    std::optional<std::uint16_t> value;
    TypedRule rule = TypedRule::Ok;
};
// The register a typed value is written as by "设置": in single precision, scaled by 100 for
// rows 0 to 3 and rounded half to even, sent as 16-bit two's complement.
TypedRegister typedRegister(int row, double value);

// --- A parameter set ----------------------------------------------------------------------

enum class SetRule {
    Ok,
    OutOfRange,      // outside the row's range (setRange)
    TooManyDecimals, // more decimals than the register holds
    NotARate,        // the baud rate is not one of the five
    LowNotBelowHigh, // 报警低值 is not below 报警高值
};
struct RowRange {
    double low = 0;
    double high = 0;
    int decimals = 0; // the decimals the register holds
};
// The range a set's value may take: what the window shows beside the field (控制回差 and 校正值
// -10.00 to 10.00), the physical range of a relative humidity for the alarms (0 to 100 %RH), the
// modes 0 to 2. The baud rate has a list instead (isLineRate).
RowRange setRange(int row);
// The range "设置" takes a typed value in (rows 0 to 3: -327.67 to 327.68; the modes 0 to 2);
// the baud rate has its list instead (kLineRates).
RowRange typedRange(int row);

struct SetCheck {
    SetRule rule = SetRule::Ok;
    int row = -1; // the row refused
    bool ok() const { return rule == SetRule::Ok; }
};
// The first row of the set that breaks a rule, rows in the window's order; the pair of alarms
// is checked after each alarm on its own.
SetCheck checkSet(const std::array<double, kRows>& values);

// The register a value of a set that passed checkSet is written as.
std::uint16_t setRegister(int row, double value);

} // namespace commission
