/*
 * Judges the bytes that follow a request and puts the result into words. judgeReply strips an
 * adapter's echo, finds where the first frame ends, then tests that frame in a fixed order, so
 * that the first thing wrong decides the outcome. The late-reply functions weigh one frame against
 * two requests to tell whose it is. The expected length serves both the length test and the
 * timeout. The texts and findings are drawn from a Verdict alone, and nothing here keeps state
 * between calls.
 */
#include "reply_verdict.h"

#include "line_judge.h"
#include "modbus/request_frame.h"
#include "monitor_texts.h"
#include "replies/decoders.h"

#include <algorithm>

namespace monitor {

namespace {

constexpr std::uint8_t kWriteCoil = 0x05;
constexpr std::uint8_t kWriteRegister = 0x06;
// The register that holds the controller's bus address.
constexpr std::uint8_t kAddressRegisterHi = 0x0B;
constexpr std::uint8_t kAddressRegisterLo = 0x00;
constexpr std::uint8_t kDeviceInfo = 0x26;

bool isAddressChange(std::span<const std::uint8_t> request)
{
    // Byte 1 is the function, 2 and 3 the register, 4 and 5 the value. Six bytes are required
    // because judgeReply reads the new address from request[5] on the strength of this test.
    return request.size() >= 6 && request[1] == kWriteRegister &&
           request[2] == kAddressRegisterHi && request[3] == kAddressRegisterLo;
}

} // namespace

bool isWrite(std::span<const std::uint8_t> request)
{
    return request.size() >= 2 && (request[1] == kWriteCoil || request[1] == kWriteRegister);
}

std::size_t adapterEchoLength(std::span<const std::uint8_t> request,
                              std::span<const std::uint8_t> reply)
{
    const std::size_t n = request.size();
    if (n < 4 || reply.size() < n || !std::equal(request.begin(), request.end(), reply.begin()))
        return 0;
    // A single copy of a write is the controller's own answer. For an 8-byte write, 8 matching
    // bytes give 0 here, while 16 give 8 and leave the second copy to be judged as the reply.
    if (isWrite(request) && (reply.size() < 2 * n ||
                             !std::equal(request.begin(), request.end(), reply.begin() + long(n))))
        return 0;
    return n;
}

Verdict judgeReply(std::span<const std::uint8_t> request, std::span<const std::uint8_t> reply,
                   bool timeUp)
{
    // An echo is at least four bytes long, so each nested call has less to judge and the recursion
    // ends.
    if (const std::size_t echo = adapterEchoLength(request, reply); echo > 0) {
        // What the controller said is what came after the echo.
        Verdict v = judgeReply(request, reply.subspan(echo), timeUp);
        v.adapterEcho = true;
        // An unfinished reply counts all that came, echo included: 8 bytes of echo and 3 of reply
        // make 11. A WrongLength verdict keeps the length of its frame alone.
        if (v.outcome == Outcome::Partial || v.outcome == Outcome::Waiting)
            v.received = reply.size();
        return v;
    }

    Verdict v;
    if (request.size() >= 2) {
        v.askedStation = request[0];
        v.askedFunction = request[1];
    }
    v.received = reply.size();
    if (reply.empty()) {
        v.outcome = timeUp ? Outcome::NoReply : Outcome::Waiting;
        return v;
    }

    // Where the first frame ends: told by its function code, or, where that does not tell,
    // everything that has come once the time is up.
    const FrameLength length = replyLength(reply);
    std::size_t frameSize = reply.size();
    // A known length lets a whole frame be judged before the time is up. Bytes beyond it stay out
    // of the verdict.
    if (length.known) {
        if (reply.size() < length.length) {
            v.outcome = timeUp ? Outcome::Partial : Outcome::Waiting;
            return v;
        }
        frameSize = length.length;
    } else if (length.needMore || !timeUp || reply.size() < 4) {
        // The end of the frame cannot be told yet. Where the function code gives no length, only
        // the end of the time closes the frame, and then it still needs four bytes for station,
        // function and CRC.
        v.outcome = timeUp ? Outcome::Partial : Outcome::Waiting;
        return v;
    }
    const std::span<const std::uint8_t> frame = reply.first(frameSize);

    const FrameCheck c = checkFrame(frame, request);
    v.station = frame[0];
    v.function = c.function;
    // The order matters: with a bad CRC, neither station nor function can be believed. An
    // exception reply is shorter than a normal one, so it must be taken out before the length
    // test.
    if (!c.crcGood) {
        v.outcome = Outcome::CrcError;
    } else if (c.otherStation) {
        v.outcome = Outcome::OtherStation;
    } else if (c.exception) {
        v.outcome = Outcome::Exception;
        v.exceptionCode = c.exceptionCode;
    } else if (c.otherFunction) {
        v.outcome = Outcome::OtherFunction;
    } else if (const std::size_t expected = expectedReplyLength(request);
               expected != kLongestFrame && frame.size() != expected) {
        // Not the number of registers or bits asked for: nothing in it can be placed.
        v.outcome = Outcome::WrongLength;
        // Here received becomes the frame's length, without whatever followed it. Two registers
        // asked for and one sent give received 7 and expected 9.
        v.received = frame.size();
        v.expected = expected;
    } else if (isWrite(request)) {
        // This form of std::equal compares the lengths too, so a frame longer or shorter than the
        // request counts as a differing echo.
        const bool echo = std::equal(frame.begin(), frame.end(), request.begin(), request.end());
        v.outcome = echo ? Outcome::WriteConfirmed : Outcome::EchoDiffers;
        if (isAddressChange(request)) {
            // Some controllers answer an address change with the new address at byte 3
            // instead of the echo; the window takes the address from either.
            if (const auto address = replies::changedAddressFrom(frame)) {
                v.newAddress = static_cast<std::uint8_t>(std::stoi(*address));
                // The low byte of the value written is the address asked for. Any other address
                // leaves the outcome as the echo test set it, but stays in newAddress.
                if (*v.newAddress == request[5])
                    v.outcome = Outcome::WriteConfirmed;
            }
        }
    } else {
        v.outcome = Outcome::Good;
        // A reply that cannot be decoded is still Good; deviceType just stays unset.
        if (request.size() >= 2 && request[1] == kDeviceInfo)
            if (const auto info = replies::deviceInfoFrom(frame))
                v.deviceType = replies::deviceInfoText(*info);
    }
    return v;
}

std::size_t lateReplyLength(std::span<const std::uint8_t> previous,
                            std::span<const std::uint8_t> request,
                            std::span<const std::uint8_t> reply)
{
    if (previous.empty())
        return 0;
    const FrameLength length = replyLength(reply);
    if (!length.known || reply.size() < length.length)
        return 0;
    const std::span<const std::uint8_t> frame = reply.first(length.length);
    const FrameCheck before = checkFrame(frame, previous);
    const FrameCheck now = checkFrame(frame, request);
    // The frame must fit the earlier request and also miss this one. Two requests to the same
    // station with the same function therefore give 0 here, which is the case
    // lateReplyLengthByBytes goes on to examine.
    if (!before.crcGood || before.otherStation || before.otherFunction ||
        !(now.otherStation || now.otherFunction))
        return 0;
    return frame.size();
}

std::size_t lateReplyLengthByBytes(std::span<const std::uint8_t> previous,
                                   std::span<const std::uint8_t> request,
                                   std::span<const std::uint8_t> reply)
{
    if (const std::size_t n = lateReplyLength(previous, request, reply); n > 0)
        return n;
    if (previous.empty())
        return 0;
    const FrameLength length = replyLength(reply);
    if (!length.known || reply.size() < length.length)
        return 0;
    const std::span<const std::uint8_t> frame = reply.first(length.length);
    // The same station and function: still not this request's where it could never get these
    // bytes (another length, or the echo of another write) while the one before could. A
    // refusal looks the same to both: only the time it came at can tell.
    const Outcome forPrevious = judgeReply(previous, frame, true).outcome;
    const Outcome forRequest = judgeReply(request, frame, true).outcome;
    // If the earlier request asked for one register and this one for two, a 7-byte frame is Good
    // for the first and WrongLength for the second, so 7 is returned. Two identical requests get
    // the same verdict, and the result is 0.
    const bool answersPrevious =
        forPrevious == Outcome::Good || forPrevious == Outcome::WriteConfirmed;
    const bool cannotAnswerRequest =
        forRequest == Outcome::WrongLength || forRequest == Outcome::EchoDiffers;
    return answersPrevious && cannotAnswerRequest ? frame.size() : 0;
}

std::size_t expectedReplyLength(std::span<const std::uint8_t> request)
{
    // kLongestFrame also stands for "not known": judgeReply then skips its length test, and
    // replyTimeoutMs allows for the longest reply.
    if (request.size() < 6)
        return kLongestFrame;
    const std::size_t count = std::size_t(request[4]) << 8 | request[5];
    switch (request[1]) {
    case 0x01:
    case 0x02:
        // Station, function, byte count and CRC take 5 bytes. Bits are packed eight to a byte,
        // rounded up: 10 bits need 2 bytes, 7 in all.
        return std::min(kLongestFrame, 5 + (count + 7) / 8);
    case 0x03:
    case 0x04:
        // Ten registers give 25 bytes. From 126 on, the cap applies and the length counts as not
        // known.
        return std::min(kLongestFrame, 5 + 2 * count);
    case kWriteCoil:
    case kWriteRegister:
        return 8;
    default:
        return kLongestFrame;
    }
}

int replyTimeoutMs(std::span<const std::uint8_t> request, int baud, int marginMs)
{
    const std::size_t bits = 10 * (request.size() + expectedReplyLength(request));
    // Rounded up, so that the wait never falls short of the line time. An 8-byte request for 10
    // registers makes 10 * (8 + 25) = 330 bits, 34.4 ms at 9600 baud, taken as 35. Without a
    // usable rate only the margin is left.
    const int lineMs =
        baud > 0 ? int((bits * 1000 + std::size_t(baud) - 1) / std::size_t(baud)) : 0;
    return lineMs + marginMs;
}

namespace {

std::string outcomeText(const Verdict& v, std::int64_t elapsedMs);

} // namespace

std::string verdictText(const Verdict& v, std::int64_t elapsedMs)
{
    if (v.adapterEcho && v.final()) {
        // Named first: it explains whatever the window makes of the block.
        Verdict rest = v;
        // With the flag cleared, sound() can judge what followed the echo, and the nested call
        // cannot come back to this branch.
        rest.adapterEcho = false;
        return rest.sound() ? std::string(texts::kAdapterEcho)
                            : texts::kAdapterEcho + std::string(texts::kFrameJoin) +
                                  verdictText(rest, elapsedMs);
    }
    // judgeReply sets neither late nor timeoutMs; whoever marks a verdict late must fill in both
    // for this text.
    if (!v.late)
        return outcomeText(v, elapsedMs);
    // What came after all, after the time it came at.
    return texts::kLate + std::to_string(v.askedStation) + texts::kJoin +
           std::to_string(elapsedMs) + texts::kLateTimeout + std::to_string(v.timeoutMs) +
           texts::kMsClose + texts::kColon + outcomeText(v, elapsedMs);
}

namespace {

std::string outcomeText(const Verdict& v, std::int64_t elapsedMs)
{
    const auto hex = [](std::uint8_t b) { return modbus::FormatHex(b); };
    switch (v.outcome) {
    case Outcome::Waiting:
        return texts::kWaiting;
    case Outcome::Good:
        // A decoded but empty text gets its own wording, apart from a reply with no deviceType at
        // all.
        if (v.deviceType)
            return texts::kDeviceType +
                   (v.deviceType->empty() ? std::string(texts::kDeviceTypeEmpty) : *v.deviceType) +
                   texts::kOpenTime + std::to_string(elapsedMs) + texts::kMsClose;
        return texts::kReplyGood + std::to_string(elapsedMs) + texts::kMsClose;
    case Outcome::WriteConfirmed:
        return std::string(texts::kWriteConfirmed) +
               (v.newAddress ? texts::kNewAddress + std::to_string(*v.newAddress) : "");
    case Outcome::EchoDiffers:
        return texts::kEchoDiffers;
    case Outcome::Exception:
        return texts::kException + hex(v.function) + texts::kJoin + texts::kExceptionCode +
               hex(v.exceptionCode) + ' ' + exceptionMeaning(v.exceptionCode);
    case Outcome::CrcError:
        return texts::kCrcBad;
    case Outcome::OtherStation:
        return texts::kReplyFrom + std::to_string(v.station) + texts::kAskedStation +
               std::to_string(v.askedStation) + texts::kClose;
    case Outcome::OtherFunction:
        return texts::kReplyFunction + hex(v.function) + texts::kAskedFunction +
               hex(v.askedFunction) + texts::kClose;
    case Outcome::WrongLength:
        return texts::kWrongLength + std::to_string(v.received) + texts::kExpectedLength +
               std::to_string(v.expected) + texts::kBytesClose;
    case Outcome::Partial:
        return texts::kReplyIncomplete + std::to_string(v.received) + texts::kBytesClose;
    case Outcome::NoReply:
        return texts::kNoReply + std::to_string(v.askedStation) + texts::kJoin +
               std::to_string(elapsedMs) + texts::kMsClose;
    }
    // Every outcome returns above, so only a value outside the enum gets here.
    return {};
}

} // namespace

Finding findingOf(const Verdict& v)
{
    // Tested before the outcome, because a late or echoed reply may well be Good in itself.
    if (v.late || v.adapterEcho)
        return Finding::Problem;
    switch (v.outcome) {
    case Outcome::Good:
    case Outcome::WriteConfirmed:
        return Finding::Good;
    case Outcome::Exception:
        return Finding::Exception;
    case Outcome::Waiting:
    case Outcome::Partial:
        return Finding::Partial;
    case Outcome::NoReply:
        return Finding::Unanswered;
    case Outcome::EchoDiffers:
    case Outcome::CrcError:
    case Outcome::OtherStation:
    case Outcome::OtherFunction:
    case Outcome::WrongLength:
        // What came does not answer the request as asked, so these share the Problem returned
        // below.
        break;
    }
    return Finding::Problem;
}

} // namespace monitor
