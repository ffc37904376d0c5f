#include "line_file.h"

#include "record_texts.h"

#include <QCoreApplication>
#include <algorithm>
#include <cstdio>

namespace {

QString utf8(const char* text)
{
    return QString::fromUtf8(text);
}

void toStandardError(const QString& notice)
{
    std::fputs(
        (QCoreApplication::applicationName() + QStringLiteral("：") + notice + QLatin1Char('\n'))
            .toUtf8()
            .constData(),
        stderr);
    std::fflush(stderr);
}

LineFile::NoticeSink& sink()
{
    static LineFile::NoticeSink s = toStandardError;
    return s;
}

} // namespace

void LineFile::setNoticeSink(NoticeSink s)
{
    sink() = s ? std::move(s) : NoticeSink(toStandardError);
}

bool LineFile::open(const QString& path, Mode mode, const QByteArray& lineEnd)
{
    close();
    m_path = path;
    m_lineEnd = lineEnd;
    m_size = 0;
    m_error.clear();
    if (path.isEmpty()) {
        m_error = utf8(record::texts::kNoFileName);
        return false;
    }
    return begin(path, mode);
}

bool LineFile::begin(const QString& path, Mode mode)
{
    platform::keepGoingPastSizeLimit();
    int error = 0;
    bool notRegular = false;
    const int fd = platform::openForLines(path, error, notRegular);
    if (fd < 0)
        return fail(notRegular ? utf8(record::texts::kNotRegularFile) : platform::errorText(error));
    m_fd = fd;
    if (mode == Mode::Replace) {
        if (const int cause = platform::cutTo(m_fd, 0))
            return fail(platform::errorText(cause));
    }
    const platform::OpenState state = platform::lookAtFile(m_fd);
    if (!state.ok)
        return fail(platform::errorText(state.error));
    m_identity = state.identity;
    m_size = state.size;
    if (m_size == 0)
        return put(m_header);
    return endLastLine();
}

void LineFile::close()
{
    platform::closeFile(m_fd);
    m_fd = -1;
}

bool LineFile::endLastLine()
{
    if (m_size == 0)
        return true;
    char last = 0;
    int error = 0;
    if (!platform::readByteAt(m_fd, m_size - 1, last, error))
        return fail(platform::errorText(error));
    return last == '\n' || put(m_lineEnd);
}

bool LineFile::follow(bool& changed)
{
    changed = false;
    if (m_fd < 0)
        return false;
    const platform::OpenState state = platform::lookAtFile(m_fd);
    if (!state.ok)
        return fail(platform::errorText(state.error));
    const platform::NameState name = platform::lookAtName(m_path);
    if (name.kind == platform::NameKind::Link || name.kind == platform::NameKind::Other)
        return fail(utf8(record::texts::kNotRegularFile));
    // A file renamed over ours leaves ours without a name too: that is a replacement.
    const bool replaced = name.kind == platform::NameKind::Regular && name.identity != m_identity;
    const bool gone = !replaced && (state.unnamed || name.kind == platform::NameKind::Missing);
    if (gone || replaced) {
        // Renamed away (logrotate's create), deleted, or another file put in its place: the
        // lines go where the name leads, as they would after a restart of the program.
        changed = true;
        close();
        if (!begin(m_path, Mode::Append))
            return false;
        tell(utf8(gone ? record::texts::kNoticeGone : record::texts::kNoticeReplaced).arg(m_path));
        return true;
    }
    if (state.size < m_size) {
        // Emptied or shortened (logrotate's copytruncate): on from where it really ends.
        changed = true;
        const qint64 before = m_size;
        m_size = state.size;
        if (!(m_size == 0 ? put(m_header) : endLastLine()))
            return false;
        tell(utf8(record::texts::kNoticeShortened).arg(m_path).arg(state.size).arg(before));
        return true;
    }
    if (state.size > m_size) {
        // Someone else wrote to it as well: their lines stay, ours follow them.
        changed = true;
        m_size = state.size;
        return endLastLine();
    }
    return true;
}

bool LineFile::put(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return true;
    std::int64_t written = 0;
    if (const int cause = platform::appendAll(m_fd, bytes.constData(), bytes.size(), written)) {
        // Whatever part of the bytes got there goes again: the file ends with a whole line. Cut
        // from where the part begins as the file is now, never to a size it no longer has: a
        // cut must not make a file emptied from outside meanwhile longer.
        const platform::OpenState now = platform::lookAtFile(m_fd);
        const qint64 end =
            now.ok ? std::min<qint64>(m_size, std::max<qint64>(0, now.size - written)) : m_size;
        if (now.ok && now.size > end) {
            if (const int second = platform::cutTo(m_fd, end))
                return fail(platform::errorText(cause) + QStringLiteral(" / ") +
                            platform::errorText(second));
        }
        return fail(platform::errorText(cause));
    }
    m_size += bytes.size();
    return true;
}

bool LineFile::write(const QByteArray& lines)
{
    bool changed = false;
    return follow(changed) && put(lines);
}

bool LineFile::rewriteFrom(qint64 offset, const QByteArray& lines)
{
    if (m_fd < 0 || offset < 0)
        return false;
    bool changed = false;
    if (!follow(changed))
        return false;
    if (changed || offset > m_size)
        return put(lines);
    if (const int cause = platform::cutTo(m_fd, offset))
        return fail(platform::errorText(cause));
    m_size = offset;
    return put(lines);
}

bool LineFile::stillThere()
{
    bool changed = false;
    return follow(changed);
}

bool LineFile::fail(const QString& cause)
{
    m_error = cause;
    close();
    return false;
}

void LineFile::tell(const QString& notice)
{
    sink()(notice);
}
