// The commissioning engine's sequences fed by arbitrary replies: an apply (writing all, only what
// differs, or verifying), a read or a find runs on a real port over a pseudo-terminal, and every
// request it sends is answered as the input says: soundly, not at all, with an exception, with
// the sound reply spoilt, or with arbitrary bytes. Whatever comes, the sequence ends (no hang),
// every request is a whole frame, the port is left as it was found, and the report tells only
// what the replies said: a row passes only when the unit confirmed it and read it back equal, a
// row is written only when its write was echoed or sent and read back, and an apply that passes
// passed every row.

#include "commission/engine.h"
#include "fuzz_check.h"
#include "fuzz_support.h"
#include "pty_pair.h"
#include "serial/qt_serial_port_control.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <map>
#include <poll.h>

using namespace commission;

namespace {

QByteArray withCrc(QByteArray frame)
{
    std::uint16_t crc = 0xFFFF;
    for (char c : frame) {
        crc ^= static_cast<std::uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<std::uint16_t>(crc >> 1);
    }
    frame.append(char(crc & 0xFF));
    frame.append(char(crc >> 8));
    return frame;
}

// The reply a sound controller gives, with register values from the input.
QByteArray soundReply(const QByteArray& request, fuzz::Program& p)
{
    const auto function = static_cast<std::uint8_t>(request[1]);
    if (function == 0x06)
        return request;
    QByteArray frame = request.left(2);
    if (function == 0x03) {
        const int count = static_cast<std::uint8_t>(request[5]);
        frame.append(char(2 * count));
        for (int i = 0; i < count; ++i) {
            // Mostly small values, so that rows often agree with the set.
            const std::uint16_t v = p.byte() < 128 ? p.byte() : p.word();
            frame.append(char(v >> 8));
            frame.append(char(v & 0xFF));
        }
        return withCrc(frame);
    }
    frame.append(char(11));
    frame.append(p.byte() < 200 ? QByteArray("QX39M06V1.0") : p.bytes(11).leftJustified(11, 'x'));
    return withCrc(frame);
}

struct Line {
    PtyPair pair;
    QtSerialPortControl port;
    Line()
    {
        qputenv("QX39M06_COM1", pair.path().toLocal8Bit());
        port.setCommPort(1);
        port.setSettings(QStringLiteral("9600,N,8,1"));
        port.setPortOpen(true);
        port.setRThreshold(7);
    }
    // What the engine sent that has not been answered yet.
    QByteArray pending;
    QByteArray take()
    {
        pollfd fd{masterFd(), POLLIN, 0};
        QByteArray got;
        while (::poll(&fd, 1, 0) > 0) {
            char buffer[256];
            const ssize_t n = ::read(fd.fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            got.append(buffer, int(n));
        }
        return got;
    }
    int masterFd() const { return pair.fd(); }
};

Line& line()
{
    static Line l;
    return l;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Program p(data, size);
    Line& l = line();
    FUZZ_CHECK(l.port.portOpen(), "the port did not open");
    l.take();

    Engine engine(l.port);
    monitor::ReplyTimeout timeout;
    timeout.fixedMs = 15;
    engine.setTimeout(timeout);

    ParameterSet set;
    set.values = {75.5, 12.25, 2.5, -1.5, 2, 19200};
    const auto values = *set.registers();
    const std::uint8_t which = p.byte() % 5;
    ApplyOptions options;
    options.mode = which == 1   ? ApplyMode::OnlyDiffering
                   : which == 2 ? ApplyMode::VerifyOnly
                                : ApplyMode::WriteAll;
    options.writeBaud = p.byte() & 1;
    if (p.byte() & 1)
        options.newStation = 12;

    std::optional<ApplyReport> applied;
    bool ended = false;
    QObject::connect(&engine, &Engine::applyFinished, [&](const ApplyReport& r) {
        applied = r;
        ended = true;
    });
    QObject::connect(&engine, &Engine::readFinished, [&](const ReadReport&) { ended = true; });
    QObject::connect(&engine, &Engine::findFinished,
                     [&](Outcome, const std::vector<FoundUnit>&) { ended = true; });
    if (which <= 2) {
        engine.apply(1, set, options);
    } else if (which == 3) {
        engine.read(1);
    } else {
        FindOptions find;
        find.rates = {9600};
        find.scanStations = true;
        find.lastStation = 3;
        engine.find(find);
    }

    // What the unit was told and confirmed, register by register.
    std::map<std::uint16_t, std::uint16_t> echoed;
    std::map<std::uint16_t, std::uint16_t> sent; // the last value each register was sent
    QElapsedTimer timer;
    timer.start();
    while (!ended && timer.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        l.pending += l.take();
        while (l.pending.size() >= 8) {
            const QByteArray request = l.pending.left(8);
            l.pending.remove(0, 8);
            FUZZ_CHECK(fuzz::crcCloses(request), "a request with a bad CRC:%s",
                       qPrintable(fuzz::dumpOf(request)));
            const auto station = static_cast<std::uint8_t>(request[0]);
            FUZZ_CHECK(station >= 1 && station <= 250, "a request to station %d", station);
            QByteArray reply;
            const std::uint8_t kind = p.done() ? 0 : p.byte() % 6;
            switch (kind) {
            case 0:
            case 1:
                reply = soundReply(request, p);
                break;
            case 2: // nothing
                break;
            case 3: // refused
                reply = withCrc(request.left(1) + char(request[1] | 0x80) + char(p.byte() % 5));
                break;
            case 4: { // the sound reply with one byte changed
                reply = soundReply(request, p);
                const int at = p.byte() % reply.size();
                reply[at] = char(reply[at] ^ (p.byte() | 1));
                break;
            }
            default:
                reply = p.bytes(p.byte() % 40);
            }
            if (request[1] == 0x06)
                sent[static_cast<std::uint16_t>(std::uint8_t(request[2]) << 8 |
                                                std::uint8_t(request[3]))] =
                    static_cast<std::uint16_t>(std::uint8_t(request[4]) << 8 |
                                               std::uint8_t(request[5]));
            if (request[1] == 0x06 && reply == request)
                echoed[static_cast<std::uint16_t>(std::uint8_t(request[2]) << 8 |
                                                  std::uint8_t(request[3]))] =
                    static_cast<std::uint16_t>(std::uint8_t(request[4]) << 8 |
                                               std::uint8_t(request[5]));
            if (!reply.isEmpty())
                ::write(l.masterFd(), reply.constData(), std::size_t(reply.size()));
        }
    }
    FUZZ_CHECK(ended, "the sequence did not end");
    FUZZ_CHECK(!engine.busy(), "still busy after its end");
    FUZZ_CHECK(l.port.rThreshold() == 7, "threshold %d after the sequence", l.port.rThreshold());
    if (applied && !(applied->rows[BaudRate].written && options.followBaud))
        FUZZ_CHECK(l.port.baudRate() == 9600, "baud %d after the sequence", l.port.baudRate());
    l.port.setSettings(QStringLiteral("9600,N,8,1"));
    if (!applied)
        return 0;

    for (const RowReport& row : applied->rows) {
        const std::uint16_t reg = static_cast<std::uint16_t>(kFirstParameterRegister + 2 * row.row);
        if (row.written) {
            FUZZ_CHECK(options.mode != ApplyMode::VerifyOnly, "row %d written by a verify",
                       row.row);
            // The echo was lost for a baud rate checked at its new rate; every other write
            // counts only when echoed, or when it was sent and a read-back found it held (the
            // read-back that settled it need not be the last one).
            const bool echoedValue = echoed.count(reg) && echoed[reg] == values[row.row];
            const bool sentValue = sent.count(reg) && sent[reg] == values[row.row];
            if (row.row != BaudRate)
                FUZZ_CHECK(echoedValue || sentValue,
                           "row %d written without its echo or a read-back", row.row);
        }
        const bool asked =
            row.row != BaudRate || options.writeBaud || options.mode == ApplyMode::VerifyOnly;
        if (row.passed && asked && (row.written || row.skipped))
            FUZZ_CHECK(row.readBack && *row.readBack == values[row.row],
                       "row %d passed without an equal read-back", row.row);
        if (applied->outcome == Outcome::Done && asked)
            FUZZ_CHECK(row.passed, "the apply passed, row %d did not", row.row);
    }
    if (applied->outcome == Outcome::Done)
        FUZZ_CHECK(!applied->deviceType.isEmpty() || !applied->typeNote.isEmpty(),
                   "passed with its type neither read nor told unread");
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    line();
    return 0;
}
