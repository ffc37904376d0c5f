// The verbs of the command line, one a row: what each does and every exit code it can end with.
// The top-level help, the line the window prints without a display, the refusal of an unknown
// verb and each verb's own help are made from this one table, so that none of them forgets a
// verb or promises a code the verb does not give. A new verb is a row here (and its function in
// commission::runVerb). UTF-8.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

namespace app {

struct VerbExit {
    int code;
    const char* meaning;
};

struct VerbInfo {
    const char* name;
    const char* usage;   // the verb's main options, for the top-level help
    const char* summary; // what it does, in a few words
    std::vector<VerbExit> exits;
};

namespace exits {
inline constexpr char kDone[] = "完成";
inline constexpr char kUsage[] = "命令行有误（选项、参数或命令未知）";
inline constexpr char kNoReply[] = "无应答";
inline constexpr char kPort[] =
    "无法打开串口（设备不存在、已被其他程序占用或无权访问）或连接网络设备，"
    "或连接中途断开（对方已断开、连接被重置）";
inline constexpr char kStopped[] = "被 SIGINT、SIGTERM 或 SIGHUP 停止，或标准输出、标准错误输出被"
                                   "关闭（都在当前请求结束后）";
inline constexpr char kLost[] = "控制器应答后中途失去联系（不再应答，或串口设备消失）";
inline constexpr char kSetFile[] = "参数文件有误（无法读取、不是有效的参数集或违反参数规则）";
} // namespace exits

inline const std::vector<VerbInfo>& verbList()
{
    using namespace exits;
    static const std::vector<VerbInfo> verbs{
        {"find",
         "[--port COMn] [--baud RATE] [--scan] [--all]",
         "在各波特率下查找控制器（--scan：逐个站号）",
         {{0, "找到控制器"},
          {2, kUsage},
          {3, "未找到控制器"},
          {7, kPort},
          {8, kStopped},
          {9, kLost}}},
        {"read",
         "[--port COMn] [--baud RATE] [--station N] [--save FILE.json]",
         "读取控制器的参数与设备信息，可保存为参数文件",
         {{0, kDone},
          {2, kUsage},
          {3, kNoReply},
          {4, "控制器拒绝读取（异常应答）"},
          {6, "参数文件（--save）无法写入"},
          {7, kPort},
          {8, kStopped},
          {9, kLost}}},
        {"verify",
         "FILE.json [--port COMn] [--baud RATE] [--station N]",
         "把控制器的参数与参数文件逐行比较，不写入",
         {{0, "设备与参数集一致"},
          {2, kUsage},
          {3, kNoReply},
          {4, "控制器拒绝请求（异常应答），或设备型号不是 --expect-type 给出的"},
          {5, "设备与参数集不一致"},
          {6, "参数文件有误（无法读取、不是有效的参数集或违反参数规则），或报告文件无法写入"},
          {7, kPort},
          {8, kStopped},
          {9, kLost}}},
        {"apply",
         "FILE.json [--port COMn] [--baud RATE] [--station N] [--report FILE.csv]",
         "把参数文件写入控制器并读回校验",
         {{0, "全部写入并校验通过"},
          {2, kUsage},
          {3, kNoReply},
          {4, "控制器拒绝写入（异常应答），或设备型号不是 --expect-type 给出的"},
          {5, "读回值与写入值不一致"},
          {6, "参数文件有误（无法读取、不是有效的参数集或违反参数规则），或报告文件无法写入"},
          {7, kPort},
          {8, kStopped},
          {9, kLost}}},
        {"watch",
         "--stations LIST [--interval MS] [--record FILE.csv] [--health FILE.csv]",
         "轮流读取一条线路上的多台控制器并记录，直到收到停止信号",
         {{0, "收到 SIGINT、SIGTERM 或 SIGHUP 后结束，文件完整"},
          {2, kUsage},
          {6, "记录文件或线路状态文件无法写入"},
          {7, kPort},
          {8, "标准输出或标准错误输出被关闭"},
          {9, kLost}}},
        {"calibrate",
         "--stations LIST (--reference RH | --reference-station N) [--report FILE.csv]",
         "按参考值校准各站的校正值，写入并读回，再测量",
         {{0, "各站校准合格"},
          {2, kUsage},
          {3, kNoReply},
          {4, "控制器拒绝写入，或新的校正值超出 -10.00 到 10.00"},
          {5, "读数不稳定、读回的校正值不符，或校准后均值超出容差"},
          {6, "报告文件或其旁的记录文件无法写入，或记录文件已被改动"},
          {7, kPort},
          {8, kStopped},
          {9, kLost}}},
        {"report",
         "verify|summary FILE.jsonl | history UNIT-ID FILE.jsonl [--json]",
         "检查报告旁的记录文件是否被改动，汇总各台结果，或列出一个单元的校准历史与漂移",
         {{0, "记录完整（verify），已汇总（summary），或已列出（history）"},
          {2, kUsage},
          {3, "记录中没有该单元编号的校准（history）"},
          {5, "记录已被改动：改动、删除或插入的第一行已指出（history 因此不列出）"},
          {6, "记录文件无法读取或不是普通文件"}}},
        // (another verb: one row here)
    };
    return verbs;
}

// The verbs' names: "find、read、…、calibrate", or with `lastWord` before the last one.
inline QString verbNames(const QString& lastWord = QString())
{
    QStringList names;
    for (const VerbInfo& v : verbList())
        names << QString::fromLatin1(v.name);
    if (lastWord.isEmpty() || names.size() < 2)
        return names.join(QStringLiteral("、"));
    const QString last = names.takeLast();
    return names.join(QStringLiteral("、")) + QLatin1Char(' ') + lastWord + QLatin1Char(' ') + last;
}

inline const VerbInfo* verbInfo(const QString& name)
{
    for (const VerbInfo& v : verbList())
        if (name == QLatin1String(v.name))
            return &v;
    return nullptr;
}

// A verb's exit codes as its help prints them: "退出码：0 完成；2 …。"
inline QString exitCodesText(const QString& verb)
{
    const VerbInfo* info = verbInfo(verb);
    if (!info)
        return {};
    QStringList parts;
    for (const VerbExit& e : info->exits)
        parts << QString::number(e.code) + QLatin1Char(' ') + QString::fromUtf8(e.meaning);
    return QStringLiteral("\n\n退出码：") + parts.join(QStringLiteral("；")) + QStringLiteral("。");
}

// The window cannot open: no display to open it on (printed after the program's name).
inline QString noDisplayText()
{
    return QStringLiteral("没有可用的图形显示（未设置 DISPLAY 或无法连接），窗口无法打开；"
                          "不开窗口的命令（%1）不需要显示")
        .arg(verbNames());
}

// The verbs as the top-level help lists them, a line each.
inline QString verbListText()
{
    QString text;
    for (const VerbInfo& v : verbList())
        text += QStringLiteral("  qx39m06 %1 %2\n      %3\n")
                    .arg(QString::fromLatin1(v.name), QString::fromLatin1(v.usage),
                         QString::fromUtf8(v.summary));
    return text;
}

} // namespace app
