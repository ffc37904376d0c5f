// The system's errors in the tool's own language: every line the tool prints or shows is
// Chinese, the cause of a failed open, write or connect included. Pure code, no Qt.
#pragma once

#include <string>

namespace platform {

// The words for a system error number (errno): the common ones in Chinese, any other as
// "系统错误 N". UTF-8.
std::string osErrorText(int error);

// The same for the system's own text of an error (strerror's words, which Qt's file classes
// hand on): the Chinese words when it is the text of an error known above, else the text as
// given.
std::string osErrorTextOf(const std::string& systemText);

} // namespace platform

#ifdef QT_CORE_LIB
#include <QString>

namespace platform {

// The Chinese words for the error text of a Qt file (QFile::errorString() and the like).
inline QString errorWords(const QString& systemText)
{
    return QString::fromStdString(osErrorTextOf(systemText.toStdString()));
}

} // namespace platform
#endif
