#include "line_file.h"

#include "record_texts.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

void ignoreFileSizeSignal()
{
    // A file size limit (ulimit -f) must stop a recording with a message, not end the program:
    // without the signal, a write past the limit fails with EFBIG like any other.
    static const bool once = [] {
        std::signal(SIGXFSZ, SIG_IGN);
        return true;
    }();
    (void)once;
}

} // namespace

bool LineFile::open(const QString& path, Mode mode, const QByteArray& lineEnd)
{
    close();
    m_path = path;
    m_size = 0;
    m_error.clear();
    if (path.isEmpty()) {
        m_error = QString::fromUtf8(record::texts::kNoFileName);
        return false;
    }
    ignoreFileSizeSignal();
    const QByteArray name = path.toLocal8Bit();

    // A FIFO opened for writing waits for a reader, a device may wait for a carrier: look first,
    // and open without waiting in case the name changed in between.
    struct stat st {};
    if (::stat(name.constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
        m_error = QString::fromUtf8(record::texts::kNotRegularFile);
        return false;
    }
    // Read as well: the last byte tells whether the file ends with a whole line.
    const int flags = O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    const int fd = ::open(name.constData(), flags, 0666);
    if (fd < 0) {
        m_error = errno == ENXIO ? QString::fromUtf8(record::texts::kNotRegularFile)
                                 : systemError(errno);
        return false;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        m_error = QString::fromUtf8(record::texts::kNotRegularFile);
        ::close(fd);
        return false;
    }
    ::fcntl(fd, F_SETFL, O_APPEND);
    if (mode == Mode::Replace && ::ftruncate(fd, 0) != 0) {
        m_error = systemError(errno);
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_size = mode == Mode::Replace ? 0 : st.st_size;
    if (m_size > 0) {
        char last = 0;
        if (::pread(m_fd, &last, 1, m_size - 1) != 1)
            return fail(systemError(errno));
        if (last != '\n')
            return write(lineEnd);
    }
    return true;
}

void LineFile::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool LineFile::write(const QByteArray& lines)
{
    if (m_fd < 0)
        return false;
    qsizetype done = 0;
    while (done < lines.size()) {
        const ssize_t n = ::write(m_fd, lines.constData() + done,
                                  static_cast<std::size_t>(lines.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            // Whatever part of the line got there goes again: the file ends with a whole line.
            if (::ftruncate(m_fd, m_size) != 0)
                return fail(systemError(error) + QStringLiteral(" / ") + systemError(errno));
            return fail(systemError(error));
        }
        done += n;
    }
    m_size += lines.size();
    return stillThere();
}

bool LineFile::rewriteFrom(qint64 offset, const QByteArray& lines)
{
    if (m_fd < 0 || offset < 0 || offset > m_size)
        return false;
    if (::ftruncate(m_fd, offset) != 0)
        return fail(systemError(errno));
    m_size = offset;
    return write(lines);
}

bool LineFile::stillThere()
{
    if (m_fd < 0)
        return false;
    struct stat st {};
    if (::fstat(m_fd, &st) != 0)
        return fail(systemError(errno));
    if (st.st_nlink == 0)
        return fail(QString::fromUtf8(record::texts::kFileRemoved));
    return true;
}

bool LineFile::fail(const QString& cause)
{
    m_error = cause;
    close();
    return false;
}
