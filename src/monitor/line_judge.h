// Judging what goes over the line, as the traffic monitor shows it. Pure code: no Qt.
//
// The judge is fed every byte the tool sends and receives, in order and with its time, and turns
// them into rows: one per request sent and one per block received. A block is what arrives
// without a pause of `silenceMs` and without a whole frame being complete, so a reply that the
// controller sends in two pieces shows as two rows, the second one joined to the first.
// Each received row carries a verdict: CRC, station, function code, exception and its meaning,
// and the time since the request went out. A request that got not one byte back before the
// next request, or before its time was up, is marked afterwards, through Step::amended; and the
// pieces of a reply that a later piece completed take the whole reply's verdict, through
// Step::pieces.
#pragma once

#include "reply_verdict.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace monitor {

using Bytes = std::vector<std::uint8_t>;

enum class Direction { Sent, Received };

// The longest frame MODBUS RTU allows: no block grows beyond it.
constexpr std::size_t kLongestFrame = 256;

// What a row found, worst last (a row with several frames takes the worst).
enum class Finding {
    Request,    // a request went out
    Unanswered, // a request that got nothing back before the next one
    Good,       // a whole reply with a good CRC, from the station and function asked
    Partial,    // not (yet) a whole frame
    Exception,  // a whole exception reply
    Problem,    // bad CRC, another station or another function code
};

struct Row {
    Direction direction = Direction::Sent;
    std::int64_t timeMs = 0; // when the first byte of the row was seen, ms since the epoch
    Bytes bytes;
    std::string verdict;
    Finding finding = Finding::Request;
    // The request this row is (sent) or answers (received), counted from 1; 0 before any request.
    // The judge's own count, since it began listening: what the rows are found by.
    std::uint64_t request = 0;
    // The number of the request whose exchange this row is part of, as the port counts them;
    // 0 until an exchange told of it.
    std::uint64_t exchange = 0;
};

// A whole register reply as the line carried it, with what its request asked for: the values
// that the recording and the trend take, straight from the controller's bytes.
struct RegisterReply {
    std::int64_t timeMs = 0; // when the block that completed it began, ms since the epoch
    std::uint8_t station = 0;
    std::uint16_t start = 0; // the address of the first register, from the request
    Bytes frame;             // the whole reply, CRC included
};

// The register reply that `frame` carries for `request`, when the request is a read of holding
// or input registers from one station (not a broadcast, not the address query to 250) and the
// frame is its sound reply: station, function and number of registers as asked. `timeMs` is
// when the reply began. The recording and the trend take only what this gives for a reply that
// its exchange calls sound and in time.
std::optional<RegisterReply> registerReplyOf(std::span<const std::uint8_t> request,
                                             std::span<const std::uint8_t> frame,
                                             std::int64_t timeMs);

// What one event on the line completed.
struct Step {
    std::vector<Row> rows;
    // A request row shown earlier, now with its final verdict (same `request` number).
    std::optional<Row> amended;
    // Received rows shown earlier (same `request` and `timeMs`), the pieces of a reply that this
    // step completed, now with the whole reply's verdict and finding.
    std::vector<Row> pieces;
    // Every sound reply to a register read in those rows, in line order.
    std::vector<RegisterReply> registerReplies;
};

// How a row files the judge's verdict on a reply.
Finding findingOf(const Verdict& verdict);

// The meaning of a MODBUS exception code, e.g. 2 -> "非法数据地址".
std::string exceptionMeaning(std::uint8_t code);

// The length a reply frame must have, told from its first bytes. `known` is false when the
// function code does not tell (the block then ends with a pause on the line); `needMore` when
// too few bytes have come to tell.
struct FrameLength {
    bool known = false;
    bool needMore = false;
    std::size_t length = 0;
};
FrameLength replyLength(std::span<const std::uint8_t> bytes);

// A whole frame with a good CRC that is no exception reply and has the length its function
// code and byte count give.
bool isSoundReply(std::span<const std::uint8_t> frame);

// What a whole received frame says, against the request it answers (empty: none known). The
// monitor's rows and the status line's verdicts both come from here.
struct FrameCheck {
    bool crcGood = false;
    bool otherStation = false;  // not the station asked (a request to 250 may be answered by any)
    bool otherFunction = false; // not the function asked
    bool exception = false;
    std::uint8_t function = 0; // without the exception bit
    std::uint8_t exceptionCode = 0;
};
FrameCheck checkFrame(std::span<const std::uint8_t> frame, std::span<const std::uint8_t> request);

// What one exchange tells of the received row that is, or completes, its reply: the reply's
// frame as it answers the request that exchange pairs it with, and that exchange's verdict and
// reply time (`replyMs`), late included; `afterLater`: a later request went out before it came.
struct Telling {
    Bytes reply;
    std::string text;
    Finding finding = Finding::Good;
};
Telling replyTelling(std::span<const std::uint8_t> request, std::span<const std::uint8_t> reply,
                     const Verdict& verdict, std::int64_t replyMs, bool afterLater);
// The words of a received row (`rowBytes`) that the exchanges told of: their words, frame by
// frame, where their replies make up the row (or end with it); otherwise the judge's words from
// the bytes alone (`judgeText`), with the last exchange's reply time.
std::string toldRowText(std::span<const std::uint8_t> rowBytes, const std::string& judgeText,
                        const std::vector<Telling>& tellings, std::int64_t lastReplyMs);
// The words of piece `piece` of `pieces` in which the reply that `telling` tells of came, the
// reply to request `request` (the exchange's number).
std::string pieceRowText(int piece, int pieces, std::uint64_t request, const Telling& telling);
// The words of a request row whose exchange got no reply in its time.
std::string unansweredRowText(std::span<const std::uint8_t> request, const Verdict& verdict);
// The judge's words without the time it counts from the request's first byte.
std::string withoutSinceRequest(const std::string& judgeText);

class LineJudge {
public:
    explicit LineJudge(int silenceMs = 20) : m_silenceMs(silenceMs) {}

    Step sent(std::span<const std::uint8_t> bytes, std::int64_t timeMs);
    Step received(std::span<const std::uint8_t> bytes, std::int64_t timeMs);
    // `count` bytes came right after the last ones received and were dropped unseen (a device
    // flooding the line beyond anything a reply can use): one row tells them, and further
    // drops with nothing else in between add to it (Step::pieces) rather than making rows.
    Step dropped(std::uint64_t count, std::int64_t timeMs);
    // Ends a block after a pause on the line of at least silenceMs.
    Step idle(std::int64_t nowMs);
    // Ends whatever block is open, as if the line had gone quiet.
    Step finish();
    // The time for request number `request` (`timeoutMs`) is up: when it is still the latest and
    // not one byte came back, its row is marked unanswered now. Bytes that come after all are
    // a late reply: the request stays marked, and their row says they came late.
    Step expire(std::uint64_t request, int timeoutMs = 0);
    // The number of the latest request; 0 before any.
    std::uint64_t latestRequest() const { return m_request ? m_request->number : 0; }

    // When idle() will end the open block; nothing when no block is open.
    std::optional<std::int64_t> blockDeadline() const;

private:
    struct Request {
        std::uint64_t number = 0;
        std::int64_t timeMs = 0;
        Bytes bytes;
        bool answered = false;
        bool expired = false; // marked unanswered when its time was up
        int timeoutMs = 0;    // the time it had, once expired
        std::string verdict;
    };

    void closeBlock(Step& step);
    // Verdict of one frame (or whatever bytes could not be told apart) and what it found.
    std::string frameVerdict(std::span<const std::uint8_t> frame,
                             std::span<const std::uint8_t> request, Finding& finding,
                             bool late) const;
    std::string sinceRequest(std::int64_t timeMs) const;
    // A register reply when the frame is a sound answer to the pending register read.
    std::optional<RegisterReply> registerReply(std::span<const std::uint8_t> frame) const;
    bool blockComplete() const;

    int m_silenceMs;
    std::optional<Request> m_request;
    // The request before, while it went unanswered: its reply may still come.
    Bytes m_previous;
    std::uint64_t m_requests = 0;

    // The block being received.
    bool m_open = false;
    Bytes m_block;
    std::int64_t m_blockStart = 0;
    bool m_blockLate = false; // began after its request's time was up
    std::int64_t m_lastByte = 0;

    // Bytes of a frame begun in earlier blocks, for the same request.
    Bytes m_carry;
    int m_carryPieces = 0;
    // The rows of those earlier blocks, as shown.
    std::vector<Row> m_carryRows;

    // The row of the bytes dropped lately, while it is the last row, and their count.
    std::optional<Row> m_dropRow;
    std::uint64_t m_dropped = 0;
};

} // namespace monitor
