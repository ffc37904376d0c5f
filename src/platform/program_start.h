// What a program of the tool does first on one system and not on the other. On Linux nothing:
// the terminal speaks UTF-8 and fontconfig finds the Ming face the window is laid out for.
// Windows: program_start_win.cpp.
#pragma once

#include <QStandardPaths>
#include <QString>

namespace platform {

#ifdef _WIN32
// The console's output code page to UTF-8, so that the verbs' Chinese lines read as they are
// in cmd.exe (a pipe or a file takes the bytes unchanged either way).
void prepareConsole();
// With a QGuiApplication: when the system has no SimSun, the Ming face shipped beside the
// program (fonts/uming.ttc) is added for this run. The family that the window then finds.
QString addShippedFonts();
// The name of COM port `n` as the system opens it (\\.\COM10 from 10 up).
QString comPortPath(int n);
// Where the locks of one run go (the window's place among the open windows): the user's
// temporary folder, not the home folder, which is Qt's runtime location on Windows.
QString lockFolder();
#else
// The session's runtime folder ($XDG_RUNTIME_DIR), gone at log-out with any lock left in it.
inline QString lockFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}
inline void prepareConsole() {}
inline QString addShippedFonts()
{
    return {};
}
#endif

} // namespace platform
