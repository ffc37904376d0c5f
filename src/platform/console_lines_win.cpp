#include "console_lines.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

namespace platform {

// A console's standard input cannot be watched by the loop on Windows: a reader thread of its
// own takes whole lines and hands each to the loop. It blocks in the read for good once the
// verb is done with it, so it is let go, not joined; what it hands on after that finds no one.
struct ConsoleLines::Reader {
    std::thread thread;
};

ConsoleLines::ConsoleLines(QObject* parent) : QObject(parent), m_reader(std::make_unique<Reader>())
{
    const QPointer<ConsoleLines> self(this);
    m_reader->thread = std::thread([self] {
        std::string pending;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, stdin)) {
            pending += buffer;
            if (pending.empty() || pending.back() != '\n')
                continue;
            pending.pop_back();
            if (!pending.empty() && pending.back() == '\r')
                pending.pop_back();
            const QString text = QString::fromUtf8(pending.data(), qsizetype(pending.size()));
            pending.clear();
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [self, text] {
                    if (self)
                        emit self->line(text);
                },
                Qt::QueuedConnection);
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [self] {
                if (self)
                    emit self->ended();
            },
            Qt::QueuedConnection);
    });
    m_reader->thread.detach();
}

ConsoleLines::~ConsoleLines() = default;

} // namespace platform
