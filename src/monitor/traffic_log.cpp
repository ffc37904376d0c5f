#include "traffic_log.h"

#include "traffic_model.h"

bool TrafficLog::open(const QString& path)
{
    close();
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        m_error = m_file.errorString();
        return false;
    }
    m_error.clear();
    return true;
}

bool TrafficLog::write(const monitor::Step& step)
{
    if (!m_file.isOpen())
        return false;
    if (step.amended && m_held && m_held->request == step.amended->request)
        m_held = step.amended;
    for (const monitor::Row& row : step.rows) {
        if (!writeHeld())
            return false;
        if (row.direction == monitor::Direction::Sent)
            m_held = row;
        else if (!writeLine(row))
            return false;
    }
    return true;
}

void TrafficLog::close()
{
    if (m_file.isOpen())
        writeHeld();
    m_held.reset();
    m_file.close();
}

bool TrafficLog::writeHeld()
{
    if (!m_held)
        return true;
    const monitor::Row row = std::move(*m_held);
    m_held.reset();
    return writeLine(row);
}

bool TrafficLog::writeLine(const monitor::Row& row)
{
    const QByteArray line = (TrafficModel::lineText(row) + QLatin1Char('\n')).toUtf8();
    if (m_file.write(line) != line.size() || !m_file.flush()) {
        m_error = m_file.errorString();
        m_file.close();
        return false;
    }
    return true;
}
