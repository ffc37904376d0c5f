/*
 * Turns standard input into signals on the event loop: a notifier wakes the lambda, which appends
 * what one read brings to a buffer and emits each complete line found there.
 */
#include "console_lines.h"

#include <QSocketNotifier>
#include <cerrno>
#include <unistd.h>

namespace platform {

struct ConsoleLines::Reader {
    QSocketNotifier notifier{STDIN_FILENO, QSocketNotifier::Read};
    QByteArray pending;
};

ConsoleLines::ConsoleLines(QObject* parent) : QObject(parent), m_reader(std::make_unique<Reader>())
{
    connect(&m_reader->notifier, &QSocketNotifier::activated, this, [this] {
        char buffer[512];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return;
        if (n <= 0) {
            // At end of input the descriptor stays readable, so an enabled notifier would fire
            // without end.
            m_reader->notifier.setEnabled(false);
            emit ended();
            return;
        }
        m_reader->pending.append(buffer, n);
        for (qsizetype end; (end = m_reader->pending.indexOf('\n')) >= 0;) {
            // Decoded only as a whole line, so a UTF-8 character split between two reads stays
            // intact.
            QByteArray text = m_reader->pending.left(end);
            m_reader->pending.remove(0, end + 1);
            if (text.endsWith('\r'))
                text.chop(1);
            emit line(QString::fromUtf8(text));
        }
    });
}

ConsoleLines::~ConsoleLines() = default;

} // namespace platform
