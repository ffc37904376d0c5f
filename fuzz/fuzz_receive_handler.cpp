// The receive handler under arbitrary programs: pieces of bytes from the line, reply-mode
// switches, receive thresholds, start-address texts and line errors, on the window with the fake
// port. Whatever arrives, a reply only ever writes well-formed texts, only from a sound reply
// (green in front), and never makes the window send a frame or open a box. A reply in pieces is
// judged once whole, so what a field shows may come from bytes of earlier events too.

#include "fuzz_support.h"

#include <QRegularExpression>
#include <array>
#include <limits>

namespace {

using fuzz::show;

// Modes the operations set, and then anything a 16-bit number can hold.
std::int16_t modeFrom(fuzz::Program& p)
{
    static constexpr std::array<std::int16_t, 8> kModes = {
        ModeNone, ModeRegisters, ModeAddressChange, ModeAddress, ModeDeviceInfo, 2, 3, 4};
    const std::uint8_t pick = p.byte();
    if (pick < 0xF0)
        return kModes[pick % kModes.size()];
    return static_cast<std::int16_t>(p.word());
}

struct Snapshot {
    QStringList values;
    QString station;
    QString setId0;
    QString type;
    QString state;
    QLabel* front;
    qsizetype written;
    qsizetype boxes;

    explicit Snapshot(const fuzz::Bench& b)
        : station(b.w->txtStationID->text()), setId0(b.w->txtSetID[0]->text()),
          type(b.w->TXTtype->text()), state(b.w->txtState->toPlainText()),
          front(b.w->frontIndicator()), written(b.port.written.size()),
          boxes(b.notifier.boxes.size())
    {
        for (const QLineEdit* v : b.w->txtValue)
            values << v->text();
    }
};

// The text a register decoder may leave in value field i: hundredths in the humidity field and
// the four signed parameters, a plain register number elsewhere.
bool isValueText(int i, const QString& text)
{
    static const QRegularExpression hundredths(QStringLiteral("^(-?)(\\d+)\\.(\\d\\d)$"));
    static const QRegularExpression whole(QStringLiteral("^\\d+$"));
    if (i == 0 || (i >= 3 && i <= 6)) {
        const QRegularExpressionMatch m = hundredths.match(text);
        if (!m.hasMatch())
            return false;
        // No leading zeros, no "-0.00".
        if (m.captured(2).size() > 1 && m.captured(2).startsWith(QLatin1Char('0')))
            return false;
        const long long cents = m.captured(2).toLongLong() * 100 + m.captured(3).toLongLong();
        if (m.captured(1).isEmpty())
            return cents <= (i == 0 ? 20000 : 32768);
        // Humidity above 20000 is negative down to 20001 - 65536; parameters above 32768 down
        // to 32769 - 65536.
        return cents > 0 && cents <= (i == 0 ? 45535 : 32767);
    }
    if (!whole.match(text).hasMatch() || (text.size() > 1 && text.startsWith(QLatin1Char('0'))))
        return false;
    return text.toLongLong() <= 65534; // FFFF reads as 0
}

// One receive event has happened with this block: check what it left.
void checkReceive(const fuzz::Bench& b, const Snapshot& before, const QByteArray& block,
                  std::int16_t mode)
{
    const frmMain& w = *b.w;
    FUZZ_CHECK(b.port.written.size() == before.written, "a reply made the window send");
    FUZZ_CHECK(b.notifier.boxes.size() == before.boxes, "a reply opened a box: %s",
               show(b.notifier.boxes.last().text).c_str());
    FUZZ_CHECK(w.txtState->toPlainText() == fuzz::dumpOf(block), "dump %s for block%s",
               show(w.txtState->toPlainText()).c_str(), show(fuzz::dumpOf(block)).c_str());
    // Green for a sound reply, red for one that is none, as it was while the rest is awaited.
    QLabel* front = w.frontIndicator();
    FUZZ_CHECK(front == w.imgConnected || front == w.imgNotConnected || front == before.front,
               "the light changed to neither green nor red after a reply");

    bool decoded = false;
    for (int i = 0; i < int(w.txtValue.size()); ++i) {
        const QString now = w.txtValue[i]->text();
        if (now == before.values[i])
            continue;
        decoded = true;
        FUZZ_CHECK(mode == ModeRegisters, "mode %d wrote value field %d", mode, i);
        FUZZ_CHECK(isValueText(i, now), "value field %d holds \"%s\"", i, show(now).c_str());
    }

    const QString station = w.txtStationID->text();
    const QString setId0 = w.txtSetID[0]->text();
    if (station != before.station || setId0 != before.setId0) {
        decoded = true;
        FUZZ_CHECK(station == setId0, "address fields differ: \"%s\", \"%s\"",
                   show(station).c_str(), show(setId0).c_str());
        FUZZ_CHECK(mode == ModeAddress || mode == ModeAddressChange,
                   "mode %d wrote the address fields", mode);
        // A byte of the reply: a plain number up to 255; a changed address is never taken as 0.
        bool number = false;
        const int address = station.toInt(&number);
        FUZZ_CHECK(number && address >= (mode == ModeAddress ? 0 : 1) && address <= 255 &&
                       station == QString::number(address),
                   "address reply wrote \"%s\"", show(station).c_str());
    }

    const QString type = w.TXTtype->text();
    if (type != before.type) {
        decoded = true;
        FUZZ_CHECK(mode == ModeDeviceInfo, "mode %d wrote TXTtype", mode);
        FUZZ_CHECK(type.size() == 11, "TXTtype \"%s\" is no 11 characters", show(type).c_str());
    }
    FUZZ_CHECK(!decoded || w.frontIndicator() == w.imgConnected,
               "a reply that was decoded left the light other than green");
}

void checkQuiet(const fuzz::Bench& b, const Snapshot& before)
{
    const frmMain& w = *b.w;
    FUZZ_CHECK(b.port.written.size() == before.written, "the line made the window send");
    FUZZ_CHECK(b.notifier.boxes.size() == before.boxes, "the line opened a box");
    FUZZ_CHECK(w.txtState->toPlainText() == before.state, "dump changed without a receive event");
    FUZZ_CHECK(w.TXTtype->text() == before.type, "TXTtype changed without a receive event");
    FUZZ_CHECK(w.txtStationID->text() == before.station, "station changed without a receive event");
    for (int i = 0; i < int(w.txtValue.size()); ++i)
        FUZZ_CHECK(w.txtValue[i]->text() == before.values[i], "value %d changed without an event",
                   i);
}

fuzz::Bench* bench = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::startApplication();
    bench = new fuzz::Bench; // lives for the whole run
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Bench& b = *bench;
    frmMain& w = *b.w;
    b.reset();

    fuzz::Program p(data, size);
    QByteArray waiting; // bytes on the fake port that no event has taken yet
    int threshold = 1;  // what start-up leaves
    while (!p.done()) {
        const Snapshot before(b);
        const std::int32_t eventsBefore = w.RxEventCount;
        switch (p.byte() % 8) {
        case 0:
            w.ReplyMode = modeFrom(p);
            break;
        case 1:
            threshold = p.byte() % 48;
            b.port.setRThreshold(threshold);
            break;
        case 2:
            w.txtStartID->setText(p.text());
            break;
        case 3:
            // Whatever the operator left in the fields the decoders write.
            switch (p.byte() % 3) {
            case 0:
                w.txtStationID->setText(p.text());
                w.txtSetID[0]->setText(w.txtStationID->text());
                break;
            case 1:
                w.TXTtype->setText(p.text());
                break;
            default:
                w.txtValue[p.byte() % w.txtValue.size()]->setText(p.text());
                break;
            }
            break;
        case 4:
            // The event count near its end, where it stops counting.
            w.RxEventCount = std::numeric_limits<std::int32_t>::max() - p.byte();
            w.lblErrCounter->setText(QString::number(w.RxEventCount));
            break;
        case 5: {
            // A line error, with the device gone or still there.
            const bool lost = p.byte() & 1;
            if (lost)
                b.port.drop();
            b.port.raiseError();
            FUZZ_CHECK(w.RxEventCount ==
                           std::min<std::int64_t>(std::int64_t{eventsBefore} + 1,
                                                  std::numeric_limits<std::int32_t>::max()),
                       "error event counted to %d from %d", w.RxEventCount, eventsBefore);
            checkQuiet(b, before);
            if (lost)
                b.port.setPortOpen(true);
            break;
        }
        default: {
            const QByteArray piece = p.bytes(p.byte());
            const std::int16_t mode = w.ReplyMode;
            // The handler lowers the threshold itself while the rest of a reply is awaited.
            threshold = b.port.rThreshold;
            waiting += piece;
            const bool event = threshold > 0 && waiting.size() >= threshold;
            b.port.receive(piece);
            if (event) {
                FUZZ_CHECK(w.RxEventCount ==
                               std::min<std::int64_t>(std::int64_t{eventsBefore} + 1,
                                                      std::numeric_limits<std::int32_t>::max()),
                           "receive event counted to %d from %d", w.RxEventCount, eventsBefore);
                checkReceive(b, before, waiting, mode);
                waiting.clear();
            } else {
                FUZZ_CHECK(w.RxEventCount == eventsBefore, "no event, yet counted");
                checkQuiet(b, before);
            }
            break;
        }
        }
        FUZZ_CHECK(w.lblErrCounter->text() == QString::number(w.RxEventCount),
                   "lblErrCounter \"%s\" for %d", show(w.lblErrCounter->text()).c_str(),
                   w.RxEventCount);
        FUZZ_CHECK(b.port.written.isEmpty(), "the window sent a frame");
        FUZZ_CHECK(b.notifier.boxes.isEmpty(), "the window opened a box");
    }
    fuzz::settle();
    return 0;
}
