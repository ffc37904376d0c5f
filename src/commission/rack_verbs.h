// The rack's verbs of the command line, for a burn-in chamber without a desktop:
//   qx39m06 watch     --stations LIST --interval MS [--record FILE] [--daily] [--health FILE]
//   qx39m06 calibrate --reference RH | --reference-station N --stations LIST [--samples N]
//                     [--tolerance RH] [--report FILE]
// with the other verbs' --port, --baud, --timeout, --margin, --stats and --json.
#pragma once

#include <QStringList>

namespace commission {

int watch(const QStringList& arguments);
int calibrate(const QStringList& arguments);

} // namespace commission
