#include "traffic_log.h"

#include "traffic_model.h"

#include <QFile>

namespace {

QByteArray line(const monitor::Row& row, std::optional<std::int64_t> previousMs)
{
    return (TrafficModel::lineText(row, previousMs) + QLatin1Char('\n')).toUtf8();
}

} // namespace

bool TrafficLog::open(const QString& path)
{
    m_request = {};
    m_received.clear();
    m_lastMs.reset();
    return m_file.open(path, LineFile::Mode::Append, "\n");
}

bool TrafficLog::write(const monitor::Step& step)
{
    if (!m_file.isOpen())
        return false;
    if (step.amended && m_request.row.request != 0 &&
        step.amended->request == m_request.row.request) {
        m_request.row = *step.amended;
        const QByteArray text = line(m_request.row, m_request.previousMs);
        if (!m_file.rewriteFrom(m_request.at, text))
            return false;
        m_request.at = m_file.size() - text.size(); // elsewhere when changed from outside
    }
    if (!step.pieces.empty()) {
        // The pieces are the last lines written: those lines again, with the pieces' verdicts.
        // The newest such line: a row of dropped bytes may share its millisecond with the
        // block before it.
        std::size_t first = m_received.size();
        for (std::size_t i = m_received.size(); i-- > 0;) {
            const monitor::Row& r = m_received[i].row;
            if (r.request == step.pieces.front().request &&
                r.timeMs == step.pieces.front().timeMs) {
                first = i;
                break;
            }
        }
        if (first + step.pieces.size() == m_received.size()) {
            QByteArray lines;
            for (std::size_t i = 0; i < step.pieces.size(); ++i) {
                Written& w = m_received[first + i];
                w.row = step.pieces[i];
                lines += line(w.row, w.previousMs);
            }
            if (!m_file.rewriteFrom(m_received[first].at, lines))
                return false;
            // The lines end the file, wherever it ended when changed from outside.
            qint64 at = m_file.size() - lines.size();
            for (std::size_t i = 0; i < step.pieces.size(); ++i) {
                Written& w = m_received[first + i];
                w.at = at;
                at += line(w.row, w.previousMs).size();
            }
        }
    }
    for (const monitor::Row& row : step.rows) {
        if (m_maxBytes > 0 && m_file.size() > 0 &&
            m_file.size() + line(row, m_lastMs).size() > m_maxBytes && !rotate())
            return false;
        const QByteArray text = line(row, m_lastMs);
        if (!m_file.write(text))
            return false;
        // Where the line really went: a file emptied or begun anew from outside ends elsewhere
        // than it did before the write.
        const Written written{m_file.size() - text.size(), row, m_lastMs};
        if (row.direction == monitor::Direction::Sent) {
            m_request = written;
            m_received.clear();
        } else {
            // A reply behind it: the request's line is final.
            m_request = {};
            m_received.push_back(written);
            // A line where nobody asks (another master) must not grow this without end; a
            // reply has no more pieces than its longest frame has bytes.
            if (m_received.size() > monitor::kLongestFrame)
                m_received.erase(m_received.begin());
        }
        m_lastMs = row.timeMs;
    }
    return true;
}

bool TrafficLog::rotate()
{
    const QString path = m_file.path();
    m_file.close();
    const auto name = [&](int i) {
        return i == 0 ? path : path + QLatin1Char('.') + QString::number(i);
    };
    QFile::remove(name(kKeptFiles - 1));
    for (int i = kKeptFiles - 2; i >= 0; --i) {
        if (QFile::exists(name(i)))
            QFile::rename(name(i), name(i + 1));
    }
    // Lines of the file before are final: nothing in it is written again.
    m_request = {};
    m_received.clear();
    return m_file.open(path, LineFile::Mode::Append, "\n");
}
