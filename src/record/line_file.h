// A text file that the tool writes line by line: a recording, a traffic log, the line's health,
// a report. It holds nothing but whole lines. A line is written whole or not at all: when a
// write fails the file is cut back to its last whole line (never past what the file really
// holds: a cut never makes a file longer) and closed, and errorString() names the cause. Only a
// regular file is taken, never through a symbolic link, and opening never waits (a FIFO or a
// device is refused, not waited on).
//
// Someone else may touch the file while it is written: logrotate empties it (copytruncate) or
// renames it away, an operator deletes or replaces it. Before each write (and at stillThere())
// the file is looked at, its size and which file the name leads to: written on where it
// really ends, or begun anew at the name with its header, and the notice sink is told.
#pragma once

#include "platform/file_calls.h"

#include <QByteArray>
#include <QString>
#include <functional>

class LineFile {
public:
    enum class Mode { Append, Replace };

    LineFile() = default;
    LineFile(const LineFile&) = delete;
    LineFile& operator=(const LineFile&) = delete;
    ~LineFile() { close(); }

    // What a new or emptied file begins with (a byte-order mark and a header row, line end
    // included): written by open() on an empty file and again whenever the file is begun anew.
    void setHeader(const QByteArray& header) { m_header = header; }

    // Opens or creates `path`. Appending to a file whose last line lacks its end first ends that
    // line with `lineEnd`, so that the next line starts on a line of its own. False when the
    // name is empty, the target is no regular file (a link included) or cannot be opened;
    // errorString() says why.
    bool open(const QString& path, Mode mode, const QByteArray& lineEnd);
    void close();

    bool isOpen() const { return m_fd >= 0; }
    QString path() const { return m_path; }
    // Bytes in the file, all of them whole lines.
    qint64 size() const { return m_size; }
    QString errorString() const { return m_error; }

    // Appends whole lines; false (and closed) when they could not be written.
    bool write(const QByteArray& lines);
    // Cuts the file back to `offset` (the start of one of its last lines) and writes `lines`
    // there. When the file has changed from outside since, those lines are gone: `lines` are
    // appended instead.
    bool rewriteFrom(qint64 offset, const QByteArray& lines);

    // Looks at the file as before a write (begun anew when it was removed or replaced); false
    // (and closed) only when it can no longer be written.
    bool stillThere();

    // Where the notices go of files changed from outside ("the file was emptied, written on
    // from its end"): standard error by default, the window's boxes in the window.
    using NoticeSink = std::function<void(const QString&)>;
    static void setNoticeSink(NoticeSink sink);

private:
    bool begin(const QString& path, Mode mode);
    bool follow(bool& changed);
    bool endLastLine();
    bool put(const QByteArray& bytes);
    bool fail(const QString& cause);
    void tell(const QString& notice);

    int m_fd = -1;
    QString m_path;
    QByteArray m_lineEnd;
    QByteArray m_header;
    platform::FileIdentity m_identity;
    qint64 m_size = 0;
    QString m_error;
};
