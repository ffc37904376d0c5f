// The report of a commissioning run: one CSV line per unit (time, unit number, device type,
// station, baud rate, every parameter as read back, pass or fail with the reason), appended to
// a file that may already hold earlier units. UTF-8, CRLF line ends, header on a new file.
#pragma once

#include "engine.h"

#include <QDateTime>
#include <QString>

namespace commission {

QString reportHeader();
QString reportLine(const QDateTime& time, int unit, const ApplyReport& report);

// How many units the file at `path` already reports (0 when it does not exist).
int reportedUnits(const QString& path);

// Appends the unit's line (after the header, on a new file) and gives the unit the next
// number. A write that fails leaves the file as it was and returns the cause; empty on success.
QString appendReport(const QString& path, const ApplyReport& report, int* unit = nullptr);

} // namespace commission
