#include "whole_file.h"
#include "platform/os_error_text.h"

#include "platform/file_calls.h"
#include "record_texts.h"

#include <QFile>
#include <QSaveFile>
#include <cerrno>
#include <cstring>

namespace record {

QString writeWholeFile(const QString& path, const QByteArray& bytes)
{
    const platform::NameKind kind = platform::lookAtName(path).kind;
    if (kind != platform::NameKind::Regular && kind != platform::NameKind::Missing &&
        kind != platform::NameKind::Unknown)
        return QString::fromUtf8(texts::kNotRegularFile);
    // A file-size limit must fail the write (and leave the old file), not end the program.
    platform::keepGoingPastSizeLimit();
    QSaveFile file(path);
    // Never in place: a failed write would leave the old file cut.
    file.setDirectWriteFallback(false);
    // Unbuffered: a write cut short must show here. Buffered, a short write at commit goes
    // unnoticed and a cut file replaces the good one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return platform::errorWords(file.errorString());
    if (file.write(bytes) != bytes.size() || file.size() != bytes.size()) {
        const QString cause = file.error() != QFileDevice::NoError
                                  ? platform::errorWords(file.errorString())
                                  : QString::fromStdString(platform::osErrorText(EFBIG));
        file.cancelWriting();
        return cause;
    }
    if (!file.commit())
        return platform::errorWords(file.errorString());
    return {};
}

} // namespace record
