// A file the tool writes at once, whole (an exported picture or table, the monitor's saved text,
// a parameter file): written beside the old one and renamed over it, so that a failure (a full
// disk, a file-size limit) leaves the old file as it was. Only a regular file (or a new name) is
// written: a device, a FIFO or a symbolic link is never replaced by a regular file (as root that
// would replace /dev/null).
#pragma once

#include <QByteArray>
#include <QString>

namespace record {

// Writes `bytes` as the whole of `path`; empty on success, else the cause.
QString writeWholeFile(const QString& path, const QByteArray& bytes);

} // namespace record
