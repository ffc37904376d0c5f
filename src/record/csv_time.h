// Local time as every CSV file of the tool gives it (the recording, the trend's data export, the
// commissioning report): ISO 8601 with the "T", 2026-12-16T17:28:49.171, which LibreOffice's CSV
// import reads as a date and time with its default options; or, chosen in the recording's
// 记录方式 for Excel, with a space: 2026-12-16 17:28:49.171. The choice is kept between runs.
#pragma once

#include <QDateTime>
#include <QString>

namespace record {

QString csvTime(const QDateTime& time, bool spaced, bool milliseconds = true);

// The form chosen in 记录方式: true for the one with a space.
bool savedSpacedTime();
void saveSpacedTime(bool spaced);

} // namespace record
