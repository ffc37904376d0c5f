// What a device path is, asked of the system: used to refuse a typed path that cannot be a
// serial port, and to tell the operator when the fix is membership of the dialout group.
#pragma once

#include <QString>

enum class PathCheck {
    Serial,       // a character device that answers terminal requests (a pseudo-terminal counts)
    NoPermission, // a character device this user may not open, so it cannot be asked further
    Missing,      // nothing there, a link that leads nowhere, or a node with no device behind it
    NotSerial,    // a file, a directory, or a character device that is no terminal (/dev/null)
};

PathCheck checkDevicePath(const QString& path);

// False when this user may not read and write the device (the usual case: not in dialout).
bool mayOpen(const QString& path);

// The reason and the fix, for standard error.
QString permissionAdvice(const QString& path);

// After an open has failed: says on standard error when the cause is the path itself (no
// permission, or no serial device at all: a file, a FIFO, a directory, /dev/zero, a loop of
// links). Nothing for a port that is merely taken.
void reportOpenProblem(const QString& path);

// Writes permissionAdvice() to standard error when this user may not open the device; called
// after an open has failed for lack of permission.
void reportPermissionProblem(const QString& path);
