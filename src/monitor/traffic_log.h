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

#include <optional>
#include <vector>

class TrafficLog {
public:
    // False when the file cannot be opened for appending; errorString() says why.
    bool open(const QString& path);
    // At most this many bytes in a file before it rotates; 0: no limit.
    void setMaxBytes(qint64 bytes) { m_maxBytes = bytes; }
    static constexpr int kKeptFiles = 5;
    // Writes what the step completed. False when a write failed; the log is closed then.
    bool write(const monitor::Step& step);
    // Looks at the file as before a write (begun anew when deleted or renamed away); false (and
    // closed) when it can no longer be written.
    bool stillThere() { return m_file.stillThere(); }
    void close() { m_file.close(); }

    bool isOpen() const { return m_file.isOpen(); }
    QString path() const { return m_file.path(); }
    QString errorString() const { return m_file.errorString(); }

private:
    bool rotate();

    LineFile m_file;
    qint64 m_maxBytes = 0;
    // A line written that may be written again with a later verdict: where it starts, its row,
    // and the time of the row before it (its Δt).
    struct Written {
        qint64 at = 0;
        monitor::Row row;
        std::optional<std::int64_t> previousMs;
    };
    // The latest request's line (its request number 0: none that may change).
    Written m_request;
    // Each received line since the latest request.
    std::vector<Written> m_received;
    // The time of the last row written, for the next one's Δt.
    std::optional<std::int64_t> m_lastMs;
};
