// Starts a peer program that prints its device path on its first line, and points COM1 at it.
#pragma once

#include <QProcess>
#include <QtTest>

class PeerProcess {
public:
    explicit PeerProcess(const QString& program, const QStringList& arguments = {})
    {
        m_process.setProgram(program);
        m_process.setArguments(arguments);
        m_process.start();
        if (!m_process.waitForStarted(5000))
            return;
        while (!m_process.canReadLine() && m_process.waitForReadyRead(5000)) {
        }
        m_path = QString::fromLocal8Bit(m_process.readLine()).trimmed();
        if (!m_path.isEmpty())
            qputenv("QX39M06_COM1", m_path.toLocal8Bit());
    }
    ~PeerProcess()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished(3000);
    }

    bool ok() const { return !m_path.isEmpty(); }
    QString path() const { return m_path; }
    // What the peer wrote to its standard error since the last call.
    QByteArray takeStandardError() { return m_process.readAllStandardError(); }
    // Lines the peer printed after the path, once they are complete.
    QStringList lines()
    {
        m_process.waitForReadyRead(0);
        while (m_process.canReadLine())
            m_lines << QString::fromLocal8Bit(m_process.readLine()).trimmed();
        return m_lines;
    }

private:
    QProcess m_process;
    QString m_path;
    QStringList m_lines;
};
