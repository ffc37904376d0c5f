// The monitor's rows in a text file, one line per row (TrafficModel::lineText), UTF-8, each
// written whole as it comes (record/line_file.h), so that a program killed at any moment loses at
// most the row it was writing. A request's line goes out at once; when the next request finds
// it unanswered, that line (still the last one, since nothing came back) is written again with
// its final verdict, and so are the lines of a reply's first pieces once a later piece has
// completed it (they are the last lines then too). With a size limit, a file that would grow
// past it is renamed FILE.1 (FILE.1 to FILE.2, and so on) and a new FILE begun, keeping five
// files in all: FILE and FILE.1 to FILE.4.
#pragma once

#include "line_judge.h"
#include "record/line_file.h"

#include <vector>

class TrafficLog {
public:
    // False when the file cannot be opened for appending; errorString() says why.
    bool open(const QString& path);
    // At most this many bytes in a file before it rotates; 0: no limit.
    void setMaxBytes(qint64 bytes) { m_maxBytes = bytes; }
    static constexpr int kKeptFiles = 5;
    // Writes what the step completed. False when a write failed or the file was deleted; the
    // log is closed then.
    bool write(const monitor::Step& step);
    // False (and closed) when the file has been deleted.
    bool stillThere() { return m_file.stillThere(); }
    void close() { m_file.close(); }

    bool isOpen() const { return m_file.isOpen(); }
    QString path() const { return m_file.path(); }
    QString errorString() const { return m_file.errorString(); }

private:
    bool rotate();

    LineFile m_file;
    qint64 m_maxBytes = 0;
    // Where the line of the latest request starts, and its number (0: none written yet).
    qint64 m_requestAt = 0;
    std::uint64_t m_request = 0;
    // Where each received line since the latest request starts, and its row.
    std::vector<std::pair<qint64, monitor::Row>> m_received;
};
