#include "traffic_log.h"

#include "traffic_model.h"

namespace {

QByteArray line(const monitor::Row& row)
{
    return (TrafficModel::lineText(row) + QLatin1Char('\n')).toUtf8();
}

} // namespace

bool TrafficLog::open(const QString& path)
{
    m_request = 0;
    m_received.clear();
    return m_file.open(path, LineFile::Mode::Append, "\n");
}

bool TrafficLog::write(const monitor::Step& step)
{
    if (!m_file.isOpen())
        return false;
    if (step.amended && m_request != 0 && step.amended->request == m_request &&
        !m_file.rewriteFrom(m_requestAt, line(*step.amended)))
        return false;
    if (!step.pieces.empty()) {
        // The pieces are the last lines written: those lines again, with the pieces' verdicts.
        std::size_t first = m_received.size();
        for (std::size_t i = 0; i < m_received.size(); ++i) {
            const monitor::Row& r = m_received[i].second;
            if (r.request == step.pieces.front().request && r.timeMs == step.pieces.front().timeMs) {
                first = i;
                break;
            }
        }
        if (first + step.pieces.size() == m_received.size()) {
            QByteArray lines;
            for (std::size_t i = 0; i < step.pieces.size(); ++i) {
                m_received[first + i].second = step.pieces[i];
                lines += line(step.pieces[i]);
            }
            if (!m_file.rewriteFrom(m_received[first].first, lines))
                return false;
        }
    }
    for (const monitor::Row& row : step.rows) {
        if (row.direction == monitor::Direction::Sent) {
            m_requestAt = m_file.size();
            m_request = row.request;
            m_received.clear();
        } else {
            // A reply behind it: the request's line is final.
            m_request = 0;
            m_received.emplace_back(m_file.size(), row);
            // A line where nobody asks (another master) must not grow this without end; a
            // reply has no more pieces than its longest frame has bytes.
            if (m_received.size() > monitor::kLongestFrame)
                m_received.erase(m_received.begin());
        }
        if (!m_file.write(line(row)))
            return false;
    }
    return true;
}
