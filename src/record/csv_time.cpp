/*
 * Formats times as local time for CSV cells and keeps the choice between the T and the space under
 * one key in the tool's settings; the T form holds until the other is saved.
 */
#include "csv_time.h"

#include "app/tool_settings.h"

namespace record {

namespace {

const QString kSpacedKey = QStringLiteral("record/spacedTime");

} // namespace

QString csvTime(const QDateTime& time, bool spaced, bool milliseconds)
{
    static const QString iso = QStringLiteral("yyyy-MM-ddTHH:mm:ss");
    static const QString withSpace = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    const QString& form = spaced ? withSpace : iso;
    return time.toLocalTime().toString(milliseconds ? form + QStringLiteral(".zzz") : form);
}

bool savedSpacedTime()
{
    return toolSettings().value(kSpacedKey, false).toBool();
}

void saveSpacedTime(bool spaced)
{
    toolSettings().setValue(kSpacedKey, spaced);
}

} // namespace record
