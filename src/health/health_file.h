// The line's health as a CSV file: one row per minute as each minute ends (and the minute still
// filling when the program ends), with the line window's columns, the exception codes last. As
// every CSV file of the tool: UTF-8 with a byte-order mark, local time as ISO 8601 with the "T"
// (or the form with a space that 记录方式 chose), units in the header, whole lines, appended to a
// regular file only.
#pragma once

#include "line_stats.h"
#include "record/line_file.h"

#include <QString>
#include <cstdint>
#include <limits>

namespace health {

class HealthFile {
public:
    // False when the file cannot be opened; errorString() says why.
    bool open(const QString& path);
    bool isOpen() const { return m_file.isOpen(); }
    QString path() const { return m_file.path(); }
    QString errorString() const { return m_file.errorString(); }
    void close() { m_file.close(); }

    // The minute's row; false (and closed) when it could not be written.
    bool write(const Minute& minute);
    // The minutes of `stats` not yet written that have ended (or all of them, the one still
    // filling too, with `all`); false (and closed) when one could not be written.
    bool writeEnded(const LineStats& stats, bool all = false);
    // Starts from now: the minutes that have ended are taken as written.
    void skipEnded(const LineStats& stats);

    // The row of a minute, without its line end.
    static QByteArray row(const Minute& minute, bool spaced);
    static QByteArray header();

private:
    LineFile m_file;
    std::int64_t m_written = std::numeric_limits<std::int64_t>::min(); // the last minute's start
};

} // namespace health
