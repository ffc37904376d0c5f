#include "program_start.h"

#include <QCoreApplication>
#include <QDir>
#include <QFontDatabase>
#include <windows.h>

namespace platform {

void prepareConsole()
{
    if (GetConsoleWindow() || GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR)
        SetConsoleOutputCP(CP_UTF8);
}

QString addShippedFonts()
{
    // A Chinese Windows has SimSun, the face the window's captions were measured in. Elsewhere
    // (an English Windows without the East Asian fonts) AR PL UMing has the same widths.
    if (QFontDatabase::families().contains(QStringLiteral("SimSun")))
        return QStringLiteral("SimSun");
    const QString file =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("fonts/uming.ttc"));
    const int id = QFontDatabase::addApplicationFont(file);
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    return families.isEmpty() ? QString() : families.constFirst();
}

QString comPortPath(int n)
{
    // COM1 to COM9 are names the system knows at its root; from COM10 on, only in the device
    // namespace.
    return n >= 10 ? QStringLiteral("\\\\.\\COM%1").arg(n) : QStringLiteral("COM%1").arg(n);
}

QString lockFolder()
{
    return QDir::tempPath();
}

} // namespace platform
