// Lines the operator types on standard input, as events of the program's loop: a verb that asks
// for a word ("稳定后按回车") goes on serving its line meanwhile. POSIX: console_lines_posix.cpp;
// another system supplies its own.
#pragma once

#include <QObject>
#include <QString>
#include <memory>

namespace platform {

class ConsoleLines : public QObject {
    Q_OBJECT
public:
    explicit ConsoleLines(QObject* parent = nullptr);
    ~ConsoleLines() override;

signals:
    // One whole line, without its end.
    void line(const QString& text);
    // Standard input has ended (closed, or never there): no line will come.
    void ended();

private:
    struct Reader;
    std::unique_ptr<Reader> m_reader;
};

} // namespace platform
