/*
 * Looks system errors up in one table, kWords, from two sides: osErrorText() by number,
 * osErrorTextOf() by the text the C library gives for that number. Both scan from the top and stop
 * at the first match, so one new row serves both.
 */
#include "os_error_text.h"

#include <cerrno>
#include <cstring>
#include <iterator>

namespace platform {

namespace {

struct ErrorWords {
    int error;
    const char* words;
};

// The causes an operator meets with files, serial devices and device servers.
constexpr ErrorWords kWords[] = {
    {EPERM, "不允许的操作"},
    {ENOENT, "没有那个文件或目录"},
    {EINTR, "被信号中断"},
    {EIO, "输入/输出错误"},
    {ENXIO, "没有那个设备或地址"},
    {EBADF, "无效的文件描述符"},
    {EAGAIN, "资源暂时不可用"},
    {ENOMEM, "内存不足"},
    {EACCES, "权限不够"},
    {EBUSY, "设备或资源忙"},
    {EEXIST, "文件已存在"},
    {EXDEV, "不能跨文件系统链接"},
    {ENODEV, "没有那个设备"},
    {ENOTDIR, "不是目录"},
    {EISDIR, "是一个目录"},
    {EINVAL, "无效的参数"},
    {ENFILE, "系统中打开的文件过多"},
    {EMFILE, "打开的文件过多"},
    {ENOTTY, "不是终端设备"},
    {EFBIG, "文件过大（超过文件大小限制）"},
    {ENOSPC, "设备上没有空间（磁盘已满）"},
    {EROFS, "只读文件系统"},
    {EPIPE, "管道已断开（读取的一方已关闭）"},
    {ENAMETOOLONG, "文件名过长"},
    {ELOOP, "符号链接的层数过多"},
    {EADDRINUSE, "地址已被使用"},
    {EADDRNOTAVAIL, "无法使用所请求的地址"},
    {ENETDOWN, "网络已断开"},
    {ENETUNREACH, "网络不可达"},
    {ECONNABORTED, "连接被中止"},
    {ECONNRESET, "连接被重置"},
    {ETIMEDOUT, "连接超时"},
    {ECONNREFUSED, "连接被拒绝"},
#ifdef EHOSTDOWN
    {EHOSTDOWN, "主机已关闭"},
#endif
    {EHOSTUNREACH, "主机不可达"},
#ifdef EDQUOT
    {EDQUOT, "超出磁盘配额"},
#endif
};

} // namespace

std::string osErrorText(int error)
{
    for (const ErrorWords& w : kWords)
        if (w.error == error)
            return w.words;
    return "系统错误 " + std::to_string(error);
}

std::string osErrorTextOf(const std::string& systemText)
{
    // The table holds no system text: strerror() words each row's number at the time of the call,
    // in the locale then set. Text worded in another locale matches no row and goes through
    // unchanged.
    for (const ErrorWords& w : kWords)
        if (systemText == std::strerror(w.error))
            return w.words;
    return systemText;
}

} // namespace platform
