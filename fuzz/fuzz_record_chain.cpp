// The record file's checker under arbitrary bytes: whatever they are, it says intact or names a
// line within the file with what is wrong with it, never crashes or hangs. A file it finds
// intact stays intact with a line added the way the tool adds one, and any one byte changed in
// it is found.

#include "commission/unit_record.h"
#include "fuzz_check.h"

#include <QJsonObject>
#include <cstdint>

using namespace commission;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const Chain chain = readChain(text);
    FUZZ_CHECK(chain.intact == chain.problem.isEmpty(), "intact %d, problem \"%s\"",
               int(chain.intact), qPrintable(chain.problem));
    if (!chain.intact) {
        FUZZ_CHECK(chain.brokenAt >= 1 && chain.brokenAt <= chain.lines, "line %d of %d",
                   chain.brokenAt, chain.lines);
        return 0;
    }
    FUZZ_CHECK(int(chain.records.size()) == chain.lines, "%d records in %d lines",
               int(chain.records.size()), chain.lines);

    // The next line as the tool writes it.
    const QString prev = chain.lines == 0 ? chainStart(QDateTime::fromSecsSinceEpoch(0))
                                          : QString::fromLatin1(chain.lastHash);
    const QByteArray longer =
        text + chainLine(QJsonObject{{QStringLiteral("record"), QStringLiteral("result")}},
                         chain.lines + 1, prev);
    const Chain added = readChain(longer);
    FUZZ_CHECK(added.intact && added.lines == chain.lines + 1, "the tool's own line broke it: %s",
               qPrintable(added.problem));

    // One byte changed anywhere is seen.
    if (!text.isEmpty()) {
        QByteArray changed = text;
        const qsizetype at = qsizetype(size) > 1 ? qsizetype(data[0]) % text.size() : 0;
        changed[at] = char(changed[at] ^ 0x01);
        FUZZ_CHECK(!readChain(changed).intact, "byte %lld changed, still intact",
                   static_cast<long long>(at));
    }
    return 0;
}
