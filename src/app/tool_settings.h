// The tool's settings file (~/.config/qx39m06/qx39m06.conf on Linux), where every choice that is
// kept between runs lives: the COM mapping, the status line, the reply timeout, the tool windows'
// places, the last folder saved to. Tests point it at a temporary folder.
#pragma once

#include <QSettings>

inline QSettings toolSettings()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("qx39m06"),
                     QStringLiteral("qx39m06"));
}
