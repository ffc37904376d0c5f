// The system calls behind the files the tool writes a line at a time (record/line_file.h) and
// the checks before a whole file is written (record/whole_file.h): the only place that knows
// how a file is opened, looked at, cut back and told from another. Linux and the other POSIX
// systems: file_calls_posix.cpp; Windows: file_calls_win.cpp. A cause (`error`) is the system's
// own code: errno on POSIX, GetLastError() on Windows; errorText() words either.
#pragma once

#include <QString>
#include <cstdint>

namespace platform {

// Which file a name or an open file is: its file system and its number there.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// What stands at a name, the name's last part not followed.
enum class NameKind { Missing, Regular, Link, Other, Unknown };
struct NameState {
    NameKind kind = NameKind::Unknown;
    FileIdentity identity;
    std::int64_t size = 0;
    int error = 0; // with Unknown: why it could not be looked at
};
NameState lookAtName(const QString& path);

// An open file as it is now.
struct OpenState {
    bool ok = false;
    int error = 0;
    FileIdentity identity;
    std::int64_t size = 0;
    bool unnamed = false; // deleted: no name leads to it any more
    bool regular = false; // a plain file (not a device, a FIFO or a folder)
};

// Opens or creates a regular file for appending (and reading its last byte). Never follows a
// link at the name, never waits (on a FIFO or a device). The handle, or -1 with `error` set
// (`notRegular` when the name holds a link, a folder, a FIFO or a device).
int openForLines(const QString& path, int& error, bool& notRegular);
OpenState lookAtFile(int handle);
// One byte at `offset`; false with `error` set.
bool readByteAt(int handle, std::int64_t offset, char& byte, int& error);
// Appends all of `size` bytes; 0 on success, else the cause (a full disk, a size limit) with
// `written` the part that got there.
int appendAll(int handle, const char* bytes, std::int64_t size, std::int64_t& written);
// 0 on success, else the cause.
int cutTo(int handle, std::int64_t size);
void closeFile(int handle);

// Opens an existing file to read it whole, without waiting (a FIFO with no writer, a device).
// The handle (QFile::open takes it), or -1 with `error` set; `notRegular` when the name holds a
// device, a FIFO or a folder.
int openToRead(const QString& path, int& error, bool& notRegular);
// 0 when this user may replace the file at `path` (or nothing is there), else the cause.
int mayReplace(const QString& path);
// 0 when this user may make a file in `folder`, else the cause.
int mayCreateIn(const QString& folder);

// A file size limit must fail a write with a cause, not end the program.
void keepGoingPastSizeLimit();

// The system's words for a cause.
QString errorText(int error);

} // namespace platform
