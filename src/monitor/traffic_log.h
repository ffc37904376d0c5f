// The monitor's rows in a text file, one line per row (TrafficModel::lineText), UTF-8, each
// written whole as it comes (record/line_file.h), so that a program killed at any moment loses at
// most the row it was writing. A request's line goes out at once; when the next request finds
// it unanswered, that line (still the last one, since nothing came back) is written again with
// its final verdict, and so are the lines of a reply's first pieces once a later piece has
// completed it (they are the last lines then too).
#pragma once

#include "line_judge.h"
#include "record/line_file.h"

#include <vector>

class TrafficLog {
public:
    // False when the file cannot be opened for appending; errorString() says why.
    bool open(const QString& path);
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
    LineFile m_file;
    // Where the line of the latest request starts, and its number (0: none written yet).
    qint64 m_requestAt = 0;
    std::uint64_t m_request = 0;
    // Where each received line since the latest request starts, and its row.
    std::vector<std::pair<qint64, monitor::Row>> m_received;
};
