#include "parameter_set.h"
#include "platform/os_error_text.h"

#include "platform/file_calls.h"
#include "record/whole_file.h"

#include "app/number_text.h"
#include "commission_texts.h"
#include "replies/decoders.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace commission {

namespace {

// toJson writes these keys and fromJson looks for the same ones, so changing one makes files
// already saved fail to load or lose that field.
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

QString rateListText()
{
    QStringList rates;
    for (int rate : kLineRates)
        rates << QString::number(rate);
    const QString last = rates.takeLast();
    return rates.join(QStringLiteral("，")) + QStringLiteral("或") + last;
}

namespace {

QString rangeText(const RowRange& range)
{
    return texts::kRuleRange.arg(range.low, 0, 'f', range.decimals)
        .arg(range.high, 0, 'f', range.decimals);
}

} // namespace

RowRegister rowRegister(int row, double value)
{
    const TypedRegister typed = typedRegister(row, value);
    if (typed.value)
        return {typed.value, {}};
    switch (typed.rule) {
    case TypedRule::SignedRange:
    case TypedRule::ModeRange:
        return {{}, rangeText(typedRange(row))};
    case TypedRule::BaudRates:
    case TypedRule::Ok:
        break;
    }
    return {{}, texts::kRuleRates.arg(rateListText())};
}

QString setRefusal(const std::array<double, kRows>& values, const SetCheck& check,
                   const QString& rowWords)
{
    if (check.ok())
        return {};
    const RowRange range = setRange(check.row);
    QString rule;
    switch (check.rule) {
    case SetRule::OutOfRange:
        rule = rangeText(range);
        break;
    case SetRule::TooManyDecimals:
        rule = range.decimals == 0 ? texts::kRuleWhole : texts::kRuleDecimals.arg(range.decimals);
        break;
    case SetRule::NotARate:
        rule = texts::kRuleRates.arg(rateListText());
        break;
    case SetRule::LowNotBelowHigh:
        rule = texts::kRuleLowBelowHigh.arg(rowName(AlarmHigh)).arg(values[AlarmHigh]);
        break;
    case SetRule::Ok:
        break;
    }
    return (rowWords.isEmpty() ? texts::kSetRow : rowWords)
        .arg(rowName(check.row))
        .arg(values[check.row])
        .arg(rule);
}

QString rowText(int row, std::uint16_t value)
{
    return QString::fromStdString(replies::registerText(registerIndexOfRow(row), value));
}

// The number is read back from the displayed text, so a set holds exactly the decimal the window
// shows. Text that does not parse as a number gives 0.
double rowValue(int row, std::uint16_t value)
{
    return numtext::parseNumber(rowText(row, value).toStdString()).value_or(0);
}

// The whole set is checked first because setRegister does no range check itself. A calibration of
// -2.5 becomes -250 and travels as 65286. On success the refusal text is left untouched.
std::optional<std::array<std::uint16_t, kRows>>
ParameterSet::registers(QString* refusal, const QString& rowWords) const
{
    const SetCheck check = checkSet(values);
    if (!check.ok()) {
        if (refusal)
            *refusal = setRefusal(values, check, rowWords);
        return {};
    }
    std::array<std::uint16_t, kRows> result{};
    for (int row = 0; row < kRows; ++row)
        result[row] = setRegister(row, values[row]);
    return result;
}

// Rows come from block indexes 3 to 8 and the address from 9. No range is checked here;
// registers() does that when the set is to be written.
ParameterSet ParameterSet::fromRegisters(const std::array<std::uint16_t, kRegisterCount>& block,
                                         const QString& deviceType)
{
    ParameterSet set;
    for (int row = 0; row < kRows; ++row)
        set.values[row] = rowValue(row, block[registerIndexOfRow(row)]);
    set.station = block[kAddressRegisterIndex];
    set.deviceType = deviceType;
    // With its offset from UTC, so that the file tells the moment wherever it is read.
    set.saved =
        QDateTime::currentDateTime().toOffsetFromUtc(QDateTime::currentDateTime().offsetFromUtc());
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
    // ISODate keeps the UTC offset but only whole seconds, so milliseconds do not survive a save
    // and load.
    root.insert(kSavedKey, set.saved.toString(Qt::ISODate));
    if (!set.deviceType.isEmpty())
        root.insert(kDeviceTypeKey, set.deviceType);
    root.insert(kParametersKey, parameters);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

namespace {

// The first name given twice within one object of a JSON text that parsed; none when no name is.
// The JSON reader keeps the last of two silently, and a set whose 报警高值 is given twice is
// not a set anybody meant to write. The empty name is a name like any other, and a string in a
// list is a value, however deep the list stands inside an object.
std::optional<QString> twiceNamed(const QByteArray& text)
{
    struct Open {
        bool object;         // an object, or else a list
        QSet<QString> names; // an object's names so far
    };
    std::vector<Open> open;
    bool expectingName = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '{' || c == '[') {
            open.push_back({c == '{', {}});
            expectingName = c == '{';
        } else if (c == '}' || c == ']') {
            if (!open.empty())
                open.pop_back();
            expectingName = false;
        } else if (c == ':') {
            expectingName = false;
        } else if (c == ',') {
            // Inside an object a comma is followed by a name; inside a list by a value.
            expectingName = !open.empty() && open.back().object;
        } else if (c == '"') {
            const qsizetype start = i;
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\')
                    ++i;
            if (!expectingName || open.empty() || !open.back().object)
                continue;
            // The name as the reader decodes it, escapes and all.
            const QString name = QJsonDocument::fromJson('[' + text.mid(start, i - start + 1) + ']')
                                     .array()
                                     .at(0)
                                     .toString();
            if (open.back().names.contains(name))
                return name;
            open.back().names.insert(name);
            expectingName = false;
        }
    }
    return std::nullopt;
}

} // namespace

LoadedSet fromJson(const QByteArray& text)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return {{}, texts::kFileNotJson.arg(parseError.errorString())};
    if (const std::optional<QString> name = twiceNamed(text))
        return {{}, name->isEmpty() ? texts::kFileTwiceEmpty : texts::kFileTwice.arg(*name)};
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
    if (!set.registers(&refusal, texts::kFileRow))
        return {{}, refusal};

    const QJsonValue station = parameters.value(texts::kStation);
    if (station.isUndefined())
        return {{}, texts::kFileMissing.arg(texts::kStation)};
    if (!station.isDouble())
        return {{}, texts::kFileNotNumber.arg(texts::kStation)};
    const double stationValue = station.toDouble();
    if (stationValue < kLowestStation || stationValue > kHighestStation ||
        stationValue != std::floor(stationValue))
        return {{}, texts::kFileStation.arg(stationValue)};
    set.station = static_cast<int>(stationValue);
    set.deviceType = root.value(kDeviceTypeKey).toString();
    set.saved = QDateTime::fromString(root.value(kSavedKey).toString(), Qt::ISODate);
    return {set, {}};
}

LoadedSet loadParameterFile(const QString& path)
{
    // Opened without waiting (a FIFO with no writer would hold the program for good), and
    // looked at before a byte is read: a device such as /dev/zero never ends.
    int error = 0;
    bool notRegular = false;
    const int fd = platform::openToRead(path, error, notRegular);
    if (fd < 0) {
        const QString cause = notRegular ? texts::kNotRegularFile : platform::errorText(error);
        return {{}, texts::kFileUnreadable.arg(cause)};
    }
    const platform::OpenState st = platform::lookAtFile(fd);
    if (!st.ok || !st.regular) {
        platform::closeFile(fd);
        return {{}, texts::kFileUnreadable.arg(texts::kNotRegularFile)};
    }
    if (st.size > kLargestParameterFile) {
        platform::closeFile(fd);
        return {{}, texts::kFileTooLarge.arg(st.size).arg(kLargestParameterFile)};
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        platform::closeFile(fd);
        return {{}, texts::kFileUnreadable.arg(platform::errorWords(file.errorString()))};
    }
    // One byte beyond the cap tells a file that grew since it was looked at.
    const QByteArray text = file.read(kLargestParameterFile + 1);
    if (text.size() > kLargestParameterFile)
        return {{}, texts::kFileTooLarge.arg(text.size()).arg(kLargestParameterFile)};
    return fromJson(text);
}

QString checkParameterTarget(const QString& path)
{
    if (path.isEmpty())
        return texts::kFileNotWritten.arg(texts::kNoFileName);
    const platform::NameKind kind = platform::lookAtName(path).kind;
    // A device, a FIFO or a link would be replaced by a regular file (as root, even
    // /dev/null): only a regular file is ever written over.
    if (kind != platform::NameKind::Regular && kind != platform::NameKind::Missing &&
        kind != platform::NameKind::Unknown)
        return texts::kFileNotWritten.arg(texts::kNotRegularFile);
    if (kind == platform::NameKind::Regular)
        if (const int cause = platform::mayReplace(path))
            return texts::kFileNotWritten.arg(platform::errorText(cause));
    // The new file is made beside the old one and renamed over it: its folder must take it.
    if (const int cause = platform::mayCreateIn(QFileInfo(path).absolutePath()))
        return texts::kFileNotWritten.arg(platform::errorText(cause));
    return {};
}

// The target is checked again here, so a caller need not have done it. The values are not: a set
// that breaks a rule is still written, and fromJson refuses it on loading.
QString saveParameterFile(const QString& path, const ParameterSet& set)
{
    if (const QString refusal = checkParameterTarget(path); !refusal.isEmpty())
        return refusal;
    if (const QString cause = record::writeWholeFile(path, toJson(set)); !cause.isEmpty())
        return texts::kFileNotWritten.arg(cause);
    return {};
}

} // namespace commission
