// The verdict on one request, from the bytes that came back after it: what the status line
// shows. Pure code: no Qt. It shares the frame rules of the line judge (lengths, CRC, station,
// exception), so that the monitor and the status line never disagree about a reply.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace monitor {

enum class Outcome {
    Waiting,        // nothing whole yet, and the request's time is not up
    Good,           // a whole sound reply from the station and function asked
    WriteConfirmed, // a write's echo, equal to the request
    EchoDiffers,    // a write's echo that differs from the request
    Exception,      // the controller refused: an exception reply
    CrcError,       // a whole frame with a bad CRC
    OtherStation,   // a whole frame from another station
    OtherFunction,  // a whole frame with another function code
    WrongLength,    // a whole frame from the station and function asked, of another length
    Partial,        // part of a frame, and the time is up (or the next request went out)
    NoReply,        // nothing at all, and the time is up (or the next request went out)
};

struct Verdict {
    Outcome outcome = Outcome::Waiting;
    std::uint8_t askedStation = 0;
    std::uint8_t askedFunction = 0;
    std::uint8_t station = 0;       // of the reply (OtherStation)
    std::uint8_t function = 0;      // of the reply without the exception bit
    std::uint8_t exceptionCode = 0; // Exception
    std::size_t received = 0;       // bytes come back (Partial), or the frame's length
    std::size_t expected = 0;       // the length the request asks for (WrongLength)
    int timeoutMs = 0;              // the request's time (late)
    // The reply came after the request's time was up (or after the next request went out):
    // the request had already been judged unanswered, and this is what came of it after all.
    bool late = false;
    std::int64_t elapsedMs = 0; // the reply time, or the time waited, where the caller knows
    // The new bus address an address change's reply carries, as the window reads it.
    std::optional<std::uint8_t> newAddress;
    // The text a sound device-information reply (0x26) carries, in its safe printable form.
    std::optional<std::string> deviceType;
    // The request's own bytes came back before the reply (an RS-485 adapter that hears itself):
    // the outcome is that of what came after them, but the block as the port gives it is no
    // clean reply.
    bool adapterEcho = false;

    bool final() const { return outcome != Outcome::Waiting; }
    // A request that went without a whole reply, or a reply the controller refused.
    bool unanswered() const
    {
        return late || outcome == Outcome::NoReply || outcome == Outcome::Partial;
    }
    bool refused() const { return outcome == Outcome::Exception; }
    // A whole reply, in time, that answers the request as asked.
    bool sound() const
    {
        return !late && !adapterEcho &&
               (outcome == Outcome::Good || outcome == Outcome::WriteConfirmed);
    }
};

// Judges `reply` (everything received since `request` went out). `timeUp`: the request's time is
// up or the next request went out, so that what has come is all there will be.
Verdict judgeReply(std::span<const std::uint8_t> request, std::span<const std::uint8_t> reply,
                   bool timeUp);

// A write of one coil or register (05, 06): answered by its echo.
bool isWrite(std::span<const std::uint8_t> request);

// When `reply` begins with `request` itself, sent back by an adapter that hears its own
// transmission: the length of that echo, else 0. A write's echo is its answer too, so a write is
// taken as echoed only when it came back twice.
std::size_t adapterEchoLength(std::span<const std::uint8_t> request,
                              std::span<const std::uint8_t> reply);

// When the bytes that came after `request` went out begin with a whole frame with a good CRC
// from the station and function of `previous` (the request before, which got no reply in its
// time), and not from those of `request`: the length of that frame, a late reply to the
// request before, never this one's. 0 otherwise.
std::size_t lateReplyLength(std::span<const std::uint8_t> previous,
                            std::span<const std::uint8_t> request,
                            std::span<const std::uint8_t> reply);

// As lateReplyLength, and also where the frame comes from the station and function of both but
// `request` could never get it (another length, the echo of another write) while `previous`
// could. Where both could get it, only the time it came at tells (the exchanges judge that).
std::size_t lateReplyLengthByBytes(std::span<const std::uint8_t> previous,
                                   std::span<const std::uint8_t> request,
                                   std::span<const std::uint8_t> reply);

// The number of bytes the reply to `request` has when all goes well; 256 (the longest frame)
// when the request does not tell.
std::size_t expectedReplyLength(std::span<const std::uint8_t> request);

// How long to wait for the reply to `request` at `baud`: the time the request and its reply
// take on the line (10 bits a byte) plus `marginMs` for the controller.
int replyTimeoutMs(std::span<const std::uint8_t> request, int baud, int marginMs);

// The one reply timeout of the tool: the status line, the monitor, the commissioning sequences
// and the command-line verbs all wait this long before a request counts as unanswered.
struct ReplyTimeout {
    // The time a controller may take beyond the line time of request and reply.
    static constexpr int kDefaultMarginMs = 500;

    // The time a request and its reply may spend on the network, to and from a device server,
    // beyond the line's own time.
    static constexpr int kDefaultNetworkMs = 100;

    std::optional<int> fixedMs; // a fixed timeout, or the line time plus marginMs
    int marginMs = kDefaultMarginMs;
    int networkMs = 0; // added to the line time rule when the port is on the network

    int forRequest(std::span<const std::uint8_t> request, int baud) const
    {
        return fixedMs ? *fixedMs : replyTimeoutMs(request, baud, marginMs + networkMs);
    }
};

// The status line's text for a verdict; `elapsedMs` is the reply time (whole replies) or the
// time waited (no reply).
std::string verdictText(const Verdict& verdict, std::int64_t elapsedMs);

} // namespace monitor
