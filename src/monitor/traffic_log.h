// The monitor's rows in a text file, one line per row (TrafficModel::lineText), UTF-8, appended
// and flushed line by line. A request's line waits until its fate is known (a reply, or the next
// request, which may mark it unanswered), so that each line is written once and final.
#pragma once

#include "line_judge.h"

#include <QFile>
#include <optional>

class TrafficLog {
public:
    ~TrafficLog() { close(); }

    // False when the file cannot be opened for appending; errorString() says why.
    bool open(const QString& path);
    // Writes what the step completed. False when a write failed; the log is closed then.
    bool write(const monitor::Step& step);
    // Writes the request line still held back and closes the file.
    void close();

    bool isOpen() const { return m_file.isOpen(); }
    QString path() const { return m_file.fileName(); }
    QString errorString() const { return m_error; }

private:
    bool writeLine(const monitor::Row& row);
    bool writeHeld();

    QFile m_file;
    QString m_error;
    std::optional<monitor::Row> m_held;
};
