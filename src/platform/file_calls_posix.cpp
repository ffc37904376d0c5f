/*
 * Wraps the POSIX file calls so that a failure comes back as an errno value or a flag.
 * openForLines hands out a descriptor that lookAtFile, readByteAt, appendAll and cutTo work on
 * until closeFile. Comparing the identity from lookAtName with the one from lookAtFile tells
 * whether a name still leads to the open file.
 */
#include "file_calls.h"
#include "os_error_text.h"

#include <QFile>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

FileIdentity identityOf(const struct stat& st)
{
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

} // namespace

NameState lookAtName(const QString& path)
{
    NameState state;
    struct stat st {};
    // lstat looks at a link itself, so a link whose target is gone counts as Link, not Missing.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        state.kind = errno == ENOENT ? NameKind::Missing : NameKind::Unknown;
        state.error = errno;
        return state;
    }
    state.kind = S_ISREG(st.st_mode)   ? NameKind::Regular
                 : S_ISLNK(st.st_mode) ? NameKind::Link
                                       : NameKind::Other;
    state.identity = identityOf(st);
    state.size = st.st_size;
    return state;
}

int openForLines(const QString& path, int& error, bool& notRegular)
{
    error = 0;
    notRegular = false;
    const QByteArray name = QFile::encodeName(path);
    // A FIFO opened for writing waits for a reader, a device may wait for a carrier: look first,
    // and open without waiting and without following a link in case the name changed between.
    struct stat st {};
    if (::lstat(name.constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
        notRegular = true;
        return -1;
    }
    const int flags = O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW;
    const int fd = ::open(name.constData(), flags, 0666);
    if (fd < 0) {
        error = errno;
        // ELOOP is how O_NOFOLLOW refuses a link; ENXIO comes from a special file, such as a
        // socket.
        notRegular = error == ENXIO || error == ELOOP;
        return -1;
    }
    // Asks the descriptor, not the name: what it refers to can no longer be swapped.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = errno;
        notRegular = true;
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, O_APPEND);
    return fd;
}

OpenState lookAtFile(int handle)
{
    OpenState state;
    struct stat st {};
    if (::fstat(handle, &st) != 0) {
        state.error = errno;
        return state;
    }
    state.ok = true;
    state.identity = identityOf(st);
    state.size = st.st_size;
    // A deleted file lives on while it is open, with a link count of 0.
    state.unnamed = st.st_nlink == 0;
    state.regular = S_ISREG(st.st_mode);
    return state;
}

bool readByteAt(int handle, std::int64_t offset, char& byte, int& error)
{
    const ssize_t n = ::pread(handle, &byte, 1, static_cast<off_t>(offset));
    if (n == 1)
        return true;
    // A read at or past the end returns 0 and sets no errno, so EIO serves as the cause.
    error = n < 0 ? errno : EIO;
    return false;
}

int appendAll(int handle, const char* bytes, std::int64_t size, std::int64_t& written)
{
    std::int64_t& done = written;
    done = 0;
    // One write may take only part: if 60 of 100 bytes go, the next pass offers the other 40 from
    // bytes + 60. Should that fail, the caller still finds 60 in written.
    while (done < size) {
        const ssize_t n = ::write(handle, bytes + done, static_cast<std::size_t>(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : ENOSPC;
        done += n;
    }
    return 0;
}

int cutTo(int handle, std::int64_t size)
{
    return ::ftruncate(handle, static_cast<off_t>(size)) == 0 ? 0 : errno;
}

void closeFile(int handle)
{
    if (handle >= 0)
        ::close(handle);
}

int openToRead(const QString& path, int& error, bool& notRegular)
{
    error = 0;
    notRegular = false;
    // O_NONBLOCK opens a FIFO without a writer at once, so that the fstat below can refuse it.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        notRegular = true;
        return -1;
    }
    return fd;
}

int mayReplace(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0)
        return 0;
    return ::access(name.constData(), W_OK) == 0 ? 0 : errno;
}

int mayCreateIn(const QString& folder)
{
    // Adding an entry to a folder takes both write and search permission.
    return ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0 ? 0 : errno;
}

void keepGoingPastSizeLimit()
{
    // Without the signal, a write past the limit (ulimit -f) fails with EFBIG like any other.
    static const bool once = [] {
        // The setting holds for the whole process, so the static initialiser makes it once,
        // however often this is called.
        std::signal(SIGXFSZ, SIG_IGN);
        return true;
    }();
    (void)once;
}

QString errorText(int error)
{
    return QString::fromStdString(osErrorText(error));
}

} // namespace platform
