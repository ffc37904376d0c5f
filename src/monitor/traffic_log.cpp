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
    return m_file.open(path, LineFile::Mode::Append, "\n");
}

bool TrafficLog::write(const monitor::Step& step)
{
    if (!m_file.isOpen())
        return false;
    if (step.amended && m_request != 0 && step.amended->request == m_request &&
        !m_file.rewriteFrom(m_requestAt, line(*step.amended)))
        return false;
    for (const monitor::Row& row : step.rows) {
        if (row.direction == monitor::Direction::Sent) {
            m_requestAt = m_file.size();
            m_request = row.request;
        } else {
            // A reply behind it: the request's line is final.
            m_request = 0;
        }
        if (!m_file.write(line(row)))
            return false;
    }
    return true;
}
