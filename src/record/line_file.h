// A text file that the watching tools write line by line: a recording or a traffic log. It holds
// nothing but whole lines. A line is written whole or not at all: when a write fails the file is
// cut back to its last whole line and closed, and errorString() names the cause. Only a regular
// file is taken, and opening never waits (a FIFO or a device is refused, not waited on).
#pragma once

#include <QByteArray>
#include <QString>

class LineFile {
public:
    enum class Mode { Append, Replace };

    LineFile() = default;
    LineFile(const LineFile&) = delete;
    LineFile& operator=(const LineFile&) = delete;
    ~LineFile() { close(); }

    // Opens or creates `path`. Appending to a file whose last line lacks its end first ends that
    // line with `lineEnd`, so that the next line starts on a line of its own. False when the
    // name is empty, the target is no regular file or cannot be opened; errorString() says why.
    bool open(const QString& path, Mode mode, const QByteArray& lineEnd);
    void close();

    bool isOpen() const { return m_fd >= 0; }
    QString path() const { return m_path; }
    // Bytes in the file, all of them whole lines.
    qint64 size() const { return m_size; }
    QString errorString() const { return m_error; }

    // Appends whole lines; false (and closed) when they could not be written.
    bool write(const QByteArray& lines);
    // Cuts the file back to `offset` (the start of one of its lines) and writes `lines` there.
    bool rewriteFrom(qint64 offset, const QByteArray& lines);

    // False (and closed) when the file has lost its name since it was opened: someone deleted
    // it, and every further line would go nowhere.
    bool stillThere();

private:
    bool fail(const QString& cause);

    int m_fd = -1;
    QString m_path;
    qint64 m_size = 0;
    QString m_error;
};
