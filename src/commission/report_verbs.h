// The unit record on the command line: the options apply and verify take for it (--unit-id,
// --require-unit-id, --operator, --bench), and the verb that checks and sums up a report's JSON
// Lines file:
//   qx39m06 report verify FILE.jsonl     exit 0 intact, 5 broken (naming the first line)
//   qx39m06 report summary FILE.jsonl    per unit its last result; the run's figures
#pragma once

#include "unit_record.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>
#include <optional>

namespace commission {

struct RecordOptions {
    QCommandLineOption unitId{
        QStringLiteral("unit-id"),
        QStringLiteral("本台的编号（通常扫描其条码），写入报告与记录；同一编号再次出现时记为"
                       "“复测 第 N 次”，并注明上次的时间与结果。"),
        QStringLiteral("TEXT")};
    QCommandLineOption requireUnitId{
        QStringLiteral("require-unit-id"),
        QStringLiteral("没有 --unit-id（或为空）时拒绝运行（退出码 2）。")};
    QCommandLineOption operatorName{QStringLiteral("operator"),
                                    QStringLiteral("操作员，写入报告与记录。"),
                                    QStringLiteral("NAME")};
    QCommandLineOption bench{QStringLiteral("bench"),
                             QStringLiteral("工位，写入报告与记录（默认：本机的主机名）。"),
                             QStringLiteral("NAME")};

    QList<QCommandLineOption> all() const { return {unitId, requireUnitId, operatorName, bench}; }
    // Who, where and which unit, checked; the exit code of a refusal (its line told).
    std::optional<int> read(const QCommandLineParser& parser, UnitFacts& facts) const;
};

// qx39m06 report verify|summary FILE.jsonl [--json]
int reportVerb(const QStringList& arguments);

} // namespace commission
