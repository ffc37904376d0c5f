#include "parameter_set.h"

#include "app/number_text.h"
#include "commission_texts.h"
#include "ops/messages.h"
#include "replies/decoders.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <algorithm>
#include <cmath>
#include <limits>

namespace commission {

namespace {

constexpr float kBaudRates[] = {2400, 4800, 9600, 19200, 38400};
// Rows 0 to 3 hold hundredths as a signed 16-bit register; beyond these a later read would
// not give back the same number.
constexpr double kSignedLow = -32767;
constexpr double kSignedHigh = 32768;

const QString kFormatKey = QStringLiteral("format");
const QString kFormatName = QStringLiteral("qx39m06 parameter set");
const QString kVersionKey = QStringLiteral("version");
const QString kSavedKey = QStringLiteral("saved");
const QString kDeviceTypeKey = QStringLiteral("deviceType");
const QString kParametersKey = QStringLiteral("parameters");

} // namespace

QString rowName(int row)
{
    switch (row) {
    case AlarmHigh:
        return texts::kAlarmHigh;
    case AlarmLow:
        return texts::kAlarmLow;
    case Hysteresis:
        return texts::kHysteresis;
    case Calibration:
        return texts::kCalibration;
    case ControlMode:
        return texts::kControlMode;
    case BaudRate:
        return texts::kBaudRate;
    default:
        return {};
    }
}

RowRegister rowRegister(int row, double value)
{
    // As "设置" does it: the value in single precision, scaled, rounded half to even.
    const auto refuse = [row] {
        return RowRegister{{},
                           row <= Calibration   ? msg::kValueSignedRange
                           : row == ControlMode ? msg::kValueModeRange
                                                : msg::kValueBaudRates};
    };
    if (!std::isfinite(value) || std::fabs(value) > std::numeric_limits<float>::max())
        return refuse();
    const float working = static_cast<float>(value);
    double whole = 0;
    if (row <= Calibration) {
        whole = numtext::roundHalfEven(working * 100.0f);
        if (whole < kSignedLow || whole > kSignedHigh)
            return refuse();
        if (whole < 0)
            whole += 65536;
    } else if (row == ControlMode) {
        if (working > 2)
            return refuse();
        whole = numtext::roundHalfEven(working);
        if (whole < 0)
            return refuse();
    } else if (row == BaudRate) {
        if (std::find(std::begin(kBaudRates), std::end(kBaudRates), working) ==
            std::end(kBaudRates))
            return refuse();
        whole = working;
    } else {
        return {};
    }
    return {static_cast<std::uint16_t>(whole), {}};
}

QString rowText(int row, std::uint16_t value)
{
    return QString::fromStdString(replies::registerText(registerIndexOfRow(row), value));
}

double rowValue(int row, std::uint16_t value)
{
    return numtext::parseNumber(rowText(row, value).toStdString()).value_or(0);
}

std::optional<std::array<std::uint16_t, kRows>> ParameterSet::registers(QString* refusal) const
{
    std::array<std::uint16_t, kRows> result{};
    for (int row = 0; row < kRows; ++row) {
        const RowRegister r = rowRegister(row, values[row]);
        if (!r.value) {
            if (refusal)
                *refusal = texts::kFileRow.arg(rowName(row)).arg(values[row]).arg(r.refusal);
            return {};
        }
        result[row] = *r.value;
    }
    return result;
}

ParameterSet ParameterSet::fromRegisters(const std::array<std::uint16_t, kRegisterCount>& block,
                                         const QString& deviceType)
{
    ParameterSet set;
    for (int row = 0; row < kRows; ++row)
        set.values[row] = rowValue(row, block[registerIndexOfRow(row)]);
    set.station = block[kAddressRegisterIndex];
    set.deviceType = deviceType;
    // With its offset from UTC, so that the file tells the moment wherever it is read.
    set.saved = QDateTime::currentDateTime().toOffsetFromUtc(
        QDateTime::currentDateTime().offsetFromUtc());
    return set;
}

QByteArray toJson(const ParameterSet& set)
{
    QJsonObject parameters;
    for (int row = 0; row < kRows; ++row)
        parameters.insert(rowName(row), set.values[row]);
    parameters.insert(texts::kStation, set.station);
    QJsonObject root;
    root.insert(kFormatKey, kFormatName);
    root.insert(kVersionKey, kFormatVersion);
    root.insert(kSavedKey, set.saved.toString(Qt::ISODate));
    if (!set.deviceType.isEmpty())
        root.insert(kDeviceTypeKey, set.deviceType);
    root.insert(kParametersKey, parameters);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

LoadedSet fromJson(const QByteArray& text)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return {{}, texts::kFileNotJson.arg(parseError.errorString())};
    const QJsonObject root = document.object();
    if (!document.isObject() || root.value(kFormatKey).toString() != kFormatName)
        return {{}, texts::kFileNotParameters};
    const QJsonValue version = root.value(kVersionKey);
    if (version.isUndefined())
        return {{}, texts::kFileMissing.arg(kVersionKey)};
    if (!version.isDouble())
        return {{}, texts::kFileNotNumber.arg(kVersionKey)};
    if (version.toDouble() != kFormatVersion)
        return {{}, texts::kFileVersion.arg(version.toDouble()).arg(kFormatVersion)};
    if (!root.value(kParametersKey).isObject())
        return {{}, texts::kFileMissing.arg(kParametersKey)};
    const QJsonObject parameters = root.value(kParametersKey).toObject();

    ParameterSet set;
    for (int row = 0; row < kRows; ++row) {
        const QString name = rowName(row);
        if (!parameters.contains(name))
            return {{}, texts::kFileMissing.arg(name)};
        if (!parameters.value(name).isDouble())
            return {{}, texts::kFileNotNumber.arg(name)};
        set.values[row] = parameters.value(name).toDouble();
    }
    QString refusal;
    if (!set.registers(&refusal))
        return {{}, refusal};

    const QJsonValue station = parameters.value(texts::kStation);
    if (station.isUndefined())
        return {{}, texts::kFileMissing.arg(texts::kStation)};
    if (!station.isDouble())
        return {{}, texts::kFileNotNumber.arg(texts::kStation)};
    const double stationValue = station.toDouble();
    if (stationValue < 1 || stationValue > 250 || stationValue != std::floor(stationValue))
        return {{}, texts::kFileStation.arg(stationValue)};
    set.station = static_cast<int>(stationValue);
    set.deviceType = root.value(kDeviceTypeKey).toString();
    set.saved = QDateTime::fromString(root.value(kSavedKey).toString(), Qt::ISODate);
    return {set, {}};
}

LoadedSet loadParameterFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {{}, texts::kFileUnreadable.arg(file.errorString())};
    // A parameter file is a few hundred bytes: anything far beyond is not one.
    constexpr qint64 kLargest = 1 << 20;
    if (file.size() > kLargest)
        return {{}, texts::kFileNotParameters};
    return fromJson(file.readAll());
}

QString saveParameterFile(const QString& path, const ParameterSet& set)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return texts::kFileNotWritten.arg(file.errorString());
    const QByteArray text = toJson(set);
    if (file.write(text) != text.size() || !file.commit())
        return texts::kFileNotWritten.arg(file.errorString());
    return {};
}

} // namespace commission
