#include "device_path.h"

#include "port_texts.h"

#include <QFile>
#include <cerrno>
#include <cstdio>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#endif

PathCheck checkDevicePath(const QString& path)
{
#ifdef Q_OS_UNIX
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    if (path.isEmpty())
        return PathCheck::Missing;
    if (::stat(name.constData(), &info) != 0)
        // A loop of links is there, and leads to no device at all.
        return errno == ELOOP ? PathCheck::NotSerial : PathCheck::Missing;
    if (!S_ISCHR(info.st_mode))
        return PathCheck::NotSerial;
    // Non-blocking, so that a port waiting for its carrier does not hold the dialog, and no
    // controlling terminal is taken on the way.
    const int fd = ::open(name.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (errno == EACCES || errno == EPERM)
            return PathCheck::NoPermission;
        // A node with no device behind it (a built-in port without its chip, a pseudo-terminal
        // whose other end is gone).
        if (errno == ENXIO || errno == ENODEV || errno == EIO)
            return PathCheck::Missing;
        // Held by another program (EBUSY) or by us: it exists and is a character device, and
        // the open will tell the rest.
        return errno == EBUSY ? PathCheck::Serial : PathCheck::NotSerial;
    }
    termios t{};
    const bool terminal = ::tcgetattr(fd, &t) == 0;
    ::close(fd);
    return terminal ? PathCheck::Serial : PathCheck::NotSerial;
#else
    return path.isEmpty() ? PathCheck::Missing : PathCheck::Serial;
#endif
}

bool mayOpen(const QString& path)
{
#ifdef Q_OS_UNIX
    const QByteArray name = QFile::encodeName(path);
    return ::access(name.constData(), R_OK | W_OK) == 0 || errno != EACCES;
#else
    Q_UNUSED(path);
    return true;
#endif
}

QString permissionAdvice(const QString& path)
{
    return porttext::kPermissionAdvice.arg(path);
}

void reportOpenProblem(const QString& path)
{
    if (!mayOpen(path)) {
        reportPermissionProblem(path);
        return;
    }
    if (checkDevicePath(path) != PathCheck::NotSerial)
        return;
    std::fprintf(stderr, "%s\n", porttext::kNotSerialAdvice.arg(path).toLocal8Bit().constData());
    std::fflush(stderr);
}

void reportPermissionProblem(const QString& path)
{
    if (mayOpen(path))
        return;
    std::fprintf(stderr, "%s\n", permissionAdvice(path).toLocal8Bit().constData());
    std::fflush(stderr);
}
