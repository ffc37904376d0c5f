// The rack's verbs of the command line, for a burn-in chamber without a desktop:
//   qx39m06 watch     --stations LIST --interval MS [--record FILE] [--daily] [--health FILE]
//   qx39m06 calibrate --reference RH | --reference-station N | --reference-modbus S:R:SCALE
//                     --stations LIST [--points 20,50,80] [--samples N] [--tolerance RH]
//                     [--report FILE] [--certificates DIR] [--unit-id STATION=TEXT ...]
// with the other verbs' --port, --baud, --timeout, --margin, --stats and --json.
#pragma once

#include <QStringList>

namespace commission {

int watch(const QStringList& arguments);
int calibrate(const QStringList& arguments);
// Whether the verb draws pages (calibrate --certificates): it needs the toolkit's fonts then,
// though never a display.
bool verbDrawsPages(int argc, char* argv[]);

} // namespace commission
