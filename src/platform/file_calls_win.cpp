// Windows: the files the tool writes a line at a time, through the Win32 file calls. A handle is
// a C runtime descriptor over the system's handle (so it fits the int the rest of the tool keeps
// and QFile can take it); causes are the system's error codes, worded by the system.
#include "file_calls.h"

#include <QDir>
#include <QFileInfo>
#include <io.h>
#include <windows.h>

#include <fcntl.h>

namespace platform {

namespace {

std::wstring nativeName(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

HANDLE systemHandle(int handle)
{
    return handle < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(handle));
}

struct Looked {
    bool ok = false;
    FileIdentity identity;
    std::int64_t size = 0;
    DWORD links = 0;
    DWORD attributes = 0;
};

Looked lookAt(HANDLE h)
{
    Looked l;
    BY_HANDLE_FILE_INFORMATION info{};
    if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info))
        return l;
    l.ok = true;
    l.identity = {info.dwVolumeSerialNumber,
                  (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    l.size = std::int64_t((std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    l.links = info.nNumberOfLinks;
    l.attributes = info.dwFileAttributes;
    return l;
}

// A name that is no file of the disk's own: a device (NUL, COM1), a pipe, a console.
bool isDiskFile(HANDLE h)
{
    return GetFileType(h) == FILE_TYPE_DISK;
}

// Opens without following a link (a reparse point) at the name; shared, so that another
// program (an editor, a copy) may read, rename or delete the file while it is written.
HANDLE openAt(const QString& path, DWORD access, DWORD disposition)
{
    return CreateFileW(
        nativeName(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, disposition,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool isDeviceName(const QString& path)
{
    return path.startsWith(QLatin1String("\\\\.\\")) || path.startsWith(QLatin1String("//./"));
}

} // namespace

NameState lookAtName(const QString& path)
{
    NameState state;
    if (isDeviceName(path)) {
        state.kind = NameKind::Other;
        return state;
    }
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(nativeName(path).c_str(), GetFileExInfoStandard, &data)) {
        const DWORD error = GetLastError();
        state.kind = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                         ? NameKind::Missing
                         : NameKind::Unknown;
        state.error = int(error);
        return state;
    }
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        state.kind = NameKind::Link;
    else if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))
        state.kind = NameKind::Other;
    else
        state.kind = NameKind::Regular;
    state.size = std::int64_t((std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    if (state.kind == NameKind::Regular) {
        // Which file it is needs a handle; one that reads nothing of it.
        const HANDLE h = openAt(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING);
        if (h != INVALID_HANDLE_VALUE) {
            if (!isDiskFile(h))
                state.kind = NameKind::Other;
            state.identity = lookAt(h).identity;
            CloseHandle(h);
        }
    }
    return state;
}

int openForLines(const QString& path, int& error, bool& notRegular)
{
    error = 0;
    notRegular = false;
    const NameState before = lookAtName(path);
    if (before.kind == NameKind::Link || before.kind == NameKind::Other) {
        notRegular = true;
        return -1;
    }
    const HANDLE h = openAt(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
    if (h == INVALID_HANDLE_VALUE) {
        error = int(GetLastError());
        return -1;
    }
    const Looked now = lookAt(h);
    if (!isDiskFile(h) || !now.ok ||
        (now.attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
        CloseHandle(h);
        notRegular = true;
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | _O_APPEND);
    if (fd < 0) {
        error = ERROR_TOO_MANY_OPEN_FILES;
        CloseHandle(h);
    }
    return fd;
}

OpenState lookAtFile(int handle)
{
    OpenState state;
    const Looked l = lookAt(systemHandle(handle));
    if (!l.ok) {
        state.error = int(GetLastError());
        return state;
    }
    state.ok = true;
    state.identity = l.identity;
    state.size = l.size;
    state.regular = (l.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    // A file deleted while open keeps its data until the last handle goes, under no name.
    FILE_STANDARD_INFO standard{};
    state.unnamed =
        l.links == 0 || (GetFileInformationByHandleEx(systemHandle(handle), FileStandardInfo,
                                                      &standard, sizeof standard) &&
                         standard.DeletePending);
    return state;
}

bool readByteAt(int handle, std::int64_t offset, char& byte, int& error)
{
    OVERLAPPED at{};
    at.Offset = DWORD(std::uint64_t(offset) & 0xffffffffu);
    at.OffsetHigh = DWORD(std::uint64_t(offset) >> 32);
    DWORD n = 0;
    if (ReadFile(systemHandle(handle), &byte, 1, &n, &at) && n == 1)
        return true;
    error = n == 0 && GetLastError() == ERROR_SUCCESS ? int(ERROR_HANDLE_EOF) : int(GetLastError());
    return false;
}

int appendAll(int handle, const char* bytes, std::int64_t size, std::int64_t& written)
{
    written = 0;
    const HANDLE h = systemHandle(handle);
    while (written < size) {
        // Each piece at the end of the file as it is then, as O_APPEND does: another program's
        // lines in between are not written over.
        OVERLAPPED end{};
        end.Offset = 0xffffffffu;
        end.OffsetHigh = 0xffffffffu;
        const DWORD piece = DWORD(std::min<std::int64_t>(size - written, 1 << 30));
        DWORD n = 0;
        if (!WriteFile(h, bytes + written, piece, &n, &end))
            return int(GetLastError());
        if (n == 0)
            return ERROR_DISK_FULL;
        written += n;
    }
    return 0;
}

int cutTo(int handle, std::int64_t size)
{
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = size;
    return SetFileInformationByHandle(systemHandle(handle), FileEndOfFileInfo, &end, sizeof end)
               ? 0
               : int(GetLastError());
}

void closeFile(int handle)
{
    if (handle >= 0)
        _close(handle);
}

void keepGoingPastSizeLimit()
{
    // Windows has no file size limit that ends a program: a write past what the disk takes
    // fails with its cause.
}

int openToRead(const QString& path, int& error, bool& notRegular)
{
    error = 0;
    notRegular = false;
    if (isDeviceName(path)) {
        notRegular = true;
        return -1;
    }
    const HANDLE h = CreateFileW(nativeName(path).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = int(GetLastError());
        return -1;
    }
    if (!isDiskFile(h) || (lookAt(h).attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(h);
        notRegular = true;
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | _O_RDONLY);
    if (fd < 0) {
        error = ERROR_TOO_MANY_OPEN_FILES;
        CloseHandle(h);
    }
    return fd;
}

int mayReplace(const QString& path)
{
    const DWORD attributes = GetFileAttributesW(nativeName(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        return ERROR_ACCESS_DENIED;
    return 0;
}

int mayCreateIn(const QString& folder)
{
    const DWORD attributes = GetFileAttributesW(nativeName(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return int(GetLastError());
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 0 : int(ERROR_DIRECTORY);
}

QString errorText(int error)
{
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, DWORD(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString words =
        n ? QString::fromWCharArray(text, int(n)).trimmed() : QStringLiteral("error %1").arg(error);
    if (text)
        LocalFree(text);
    return words;
}

} // namespace platform
