// Points the tool's settings at a fresh temporary folder for as long as it lives: this process
// through QSettings::setPath, child processes through XDG_CONFIG_HOME. The operator's own settings
// are never read or written.
#pragma once

#include <QMap>
#include <QSettings>
#include <QTemporaryDir>

class TempSettings {
public:
    TempSettings()
        : m_wasSet(qEnvironmentVariableIsSet("XDG_CONFIG_HOME")),
          m_previous(qgetenv("XDG_CONFIG_HOME"))
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path());
        qputenv("XDG_CONFIG_HOME", m_dir.path().toLocal8Bit());
    }
    // QSettings keeps pointing at the folder that is gone, never back at the operator's own.
    ~TempSettings()
    {
        if (!m_wasSet)
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", m_previous);
    }
    TempSettings(const TempSettings&) = delete;
    TempSettings& operator=(const TempSettings&) = delete;

    bool ok() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    // Every key saved, with its value.
    QMap<QString, QString> saved() const
    {
        QSettings s(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("qx39m06"),
                    QStringLiteral("qx39m06"));
        QMap<QString, QString> all;
        for (const QString& key : s.allKeys())
            all.insert(key, s.value(key).toString());
        return all;
    }

private:
    bool m_wasSet;
    QByteArray m_previous;
    QTemporaryDir m_dir;
};
