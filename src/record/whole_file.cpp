#include "whole_file.h"

#include "record_texts.h"

#include <QFile>
#include <QSaveFile>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/stat.h>

namespace record {

QString writeWholeFile(const QString& path, const QByteArray& bytes)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode))
        return QString::fromUtf8(texts::kNotRegularFile);
    // A file-size limit must fail the write (and leave the old file), not end the program.
    std::signal(SIGXFSZ, SIG_IGN);
    QSaveFile file(path);
    // Never in place: a failed write would leave the old file cut.
    file.setDirectWriteFallback(false);
    // Unbuffered: a write cut short must show here. Buffered, a short write at commit goes
    // unnoticed and a cut file replaces the good one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return file.errorString();
    if (file.write(bytes) != bytes.size() || file.size() != bytes.size()) {
        const QString cause = file.error() != QFileDevice::NoError
                                  ? file.errorString()
                                  : QString::fromLocal8Bit(std::strerror(EFBIG));
        file.cancelWriting();
        return cause;
    }
    if (!file.commit())
        return file.errorString();
    return {};
}

} // namespace record
