// A CSV file as the tool writes it (recording, trend export, commissioning report): UTF-8 with
// a byte order mark, CRLF line ends. Read back whole for the tests' checks.
#pragma once

#include <QFile>
#include <QStringList>

struct CsvText {
    bool opened = false;
    bool byteOrderMark = false;
    QStringList lines; // after the byte order mark, without empty lines
};

inline CsvText readCsv(const QString& path)
{
    CsvText csv;
    QFile f(path);
    csv.opened = f.open(QIODevice::ReadOnly);
    QByteArray raw = f.readAll();
    csv.byteOrderMark = raw.startsWith("\xEF\xBB\xBF");
    if (csv.byteOrderMark)
        raw.remove(0, 3);
    csv.lines = QString::fromUtf8(raw).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    return csv;
}
