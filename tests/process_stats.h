// What this process costs: its resident memory and the processor time it has used, for the
// tests that bound them.
#pragma once

#include <QByteArray>
#include <QFile>
#include <malloc.h>
#include <time.h>

// Under the address sanitizer freed memory is held in quarantine (a quarter of a GiB by default)
// and every allocation is padded, so the resident size tells nothing of what a program keeps:
// memory bounds are checked in the normal build only.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentSizeTells = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kResidentSizeTells = false;
#else
constexpr bool kResidentSizeTells = true;
#endif
#else
constexpr bool kResidentSizeTells = true;
#endif

// Resident memory in KiB, after the allocator has handed back what it holds free, so that the
// figure follows what the program keeps rather than where malloc's arenas happen to stand.
inline qint64 residentKiB()
{
    malloc_trim(0);
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Processor time this process has used, user and system, in seconds.
inline double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}
