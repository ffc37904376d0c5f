// The parameter-set reader under arbitrary texts: whatever the bytes, it answers with a set or a
// reason, never both, never neither, never crashes or hangs. A set it takes holds every rule of
// a whole set (so that it can be written as it stands), survives being written and read again
// unchanged, and is refused once any name in it is given a second time.

#include "commission/parameter_rules.h"
#include "commission/parameter_set.h"
#include "fuzz_check.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <cstdint>

using namespace commission;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const LoadedSet loaded = fromJson(text);
    FUZZ_CHECK(loaded.set.has_value() == loaded.error.isEmpty(), "set %d, error \"%s\"",
               int(loaded.set.has_value()), qPrintable(loaded.error));
    if (!loaded.set)
        return 0;
    const ParameterSet& set = *loaded.set;

    // Every rule holds, and each register shows the value again.
    const SetCheck check = checkSet(set.values);
    FUZZ_CHECK(check.ok(), "taken, but row %d breaks rule %d", check.row, int(check.rule));
    QString refusal;
    const auto registers = set.registers(&refusal);
    FUZZ_CHECK(registers.has_value(), "taken, but refused: %s", qPrintable(refusal));
    for (int row = 0; row < kRows; ++row) {
        const double shown = rowValue(row, (*registers)[row]);
        FUZZ_CHECK(std::abs(shown - set.values[row]) < 0.005, "row %d: %.17g shows as %.17g", row,
                   set.values[row], shown);
    }
    FUZZ_CHECK(set.values[AlarmLow] < set.values[AlarmHigh], "报警低值 %.17g, 报警高值 %.17g",
               set.values[AlarmLow], set.values[AlarmHigh]);
    FUZZ_CHECK(isStation(set.station), "station %d", set.station);

    // Written and read again: the same set.
    const LoadedSet again = fromJson(toJson(set));
    FUZZ_CHECK(again.set.has_value(), "its own text refused: %s", qPrintable(again.error));
    FUZZ_CHECK(again.set->values == set.values, "values changed on the way round");
    FUZZ_CHECK(again.set->station == set.station, "station changed on the way round");

    // A name given twice is refused, whichever it is: here the format name, written again at
    // the end of the outermost object.
    const qsizetype end = text.lastIndexOf('}');
    if (end > 0) {
        const QByteArray twice =
            text.left(end) + ",\"format\":\"qx39m06 parameter set\"" + text.mid(end);
        const LoadedSet doubled = fromJson(twice);
        FUZZ_CHECK(!doubled.set, "a name given twice was taken");
    }
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}
