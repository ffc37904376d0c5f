#include "line_judge.h"

#include "modbus/request_frame.h"
#include "monitor_texts.h"

#include <algorithm>
#include <utility>

namespace monitor {

namespace {

// 250 asks whichever controller is on the line for its address: any station may answer it.
constexpr std::uint8_t kAnyController = 250;

std::string hex(std::uint8_t b)
{
    return modbus::FormatHex(b);
}

// Rests on the order of Finding's enumerators: moving one changes which finding a row with several
// frames takes.
Finding worse(Finding a, Finding b)
{
    return std::max(a, b);
}

// Empty parts are skipped, so a text that does not apply, such as sinceRequest() before any
// request, leaves no stray separator.
std::string join(const std::vector<std::string>& parts, const char* separator)
{
    std::string out;
    for (const std::string& p : parts) {
        if (p.empty())
            continue;
        if (!out.empty())
            out += separator;
        out += p;
    }
    return out;
}

std::string requestVerdict(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 2)
        return {};
    std::string station = texts::kStation + std::to_string(bytes[0]);
    if (bytes[0] == 0)
        station += texts::kBroadcast;
    return join({station, texts::kFunction + hex(bytes[1])}, texts::kJoin);
}

} // namespace

std::string exceptionMeaning(std::uint8_t code)
{
    switch (code) {
    case 0x01:
        return texts::kIllegalFunction;
    case 0x02:
        return texts::kIllegalDataAddress;
    case 0x03:
        return texts::kIllegalDataValue;
    case 0x04:
        return texts::kServerDeviceFailure;
    case 0x05:
        return texts::kAcknowledge;
    case 0x06:
        return texts::kServerDeviceBusy;
    case 0x08:
        return texts::kMemoryParityError;
    case 0x0A:
        return texts::kGatewayPathUnavailable;
    case 0x0B:
        return texts::kGatewayTargetFailed;
    default:
        return texts::kUnknownException;
    }
}

FrameLength replyLength(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 2)
        return {.needMore = true};
    const std::uint8_t function = bytes[1];
    // Tested before the switch, whose cases all have the top bit clear: an exception such as 0x83
    // would otherwise end in the default, with no known length.
    if (function & 0x80)
        return {.known = true, .length = 5}; // station, function, code, CRC
    switch (function) {
    case 0x01: // read coils, inputs, holding and input registers, and the other functions
    case 0x02: // whose reply carries its own byte count in byte 2
    case 0x03:
    case 0x04:
    case 0x26: // the controller's own: its device information
    case 0x0C:
    case 0x11:
    case 0x14:
    case 0x15:
    case 0x17:
        if (bytes.size() < 3)
            return {.needMore = true};
        // Station, function, byte count and the two CRC bytes make 5. A reply with two registers
        // has 4 in byte 2, so 5 + 4 = 9 bytes.
        return {.known = true, .length = 5u + bytes[2]};
    case 0x05: // writes answered with an echo of address and value
    case 0x06:
    case 0x08:
    case 0x0B:
    case 0x0F:
    case 0x10:
        return {.known = true, .length = 8};
    case 0x07:
        return {.known = true, .length = 5};
    case 0x16:
        return {.known = true, .length = 10};
    default:
        return {};
    }
}

bool isSoundReply(std::span<const std::uint8_t> frame)
{
    // The CRC is run over the frame with its own CRC bytes included: when those match, low-order
    // byte first, the result is 0, so they need not be split off and compared.
    const FrameLength length = replyLength(frame);
    return frame.size() >= 4 && length.known && length.length == frame.size() &&
           (frame[1] & 0x80) == 0 && modbus::crc16(frame) == 0;
}

FrameCheck checkFrame(std::span<const std::uint8_t> frame, std::span<const std::uint8_t> request)
{
    FrameCheck c;
    c.crcGood = frame.size() >= 4 && modbus::crc16(frame) == 0;
    if (!frame.empty() && !request.empty())
        c.otherStation = request[0] != frame[0] && request[0] != kAnyController;
    if (frame.size() >= 2) {
        c.function = frame[1] & 0x7F;
        c.exception = (frame[1] & 0x80) != 0;
        // Compared without the exception bit, so that 0x83 in answer to a request for 0x03 counts
        // as an exception, not as another function.
        c.otherFunction = request.size() >= 2 && request[1] != c.function;
        if (c.exception && frame.size() >= 3)
            c.exceptionCode = frame[2];
    }
    return c;
}

Step LineJudge::sent(std::span<const std::uint8_t> bytes, std::int64_t timeMs)
{
    Step step;
    m_dropRow.reset();
    closeBlock(step); // whatever came so far answers the request before
    m_carry.clear();
    m_carryPieces = 0;
    m_carryRows.clear();

    if (m_request && !m_request->answered && !m_request->expired &&
        !(m_request->bytes.size() >= 1 && m_request->bytes[0] == 0)) {
        Row row{Direction::Sent,     m_request->timeMs,
                m_request->bytes,    join({m_request->verdict, texts::kUnanswered}, texts::kJoin),
                Finding::Unanswered, m_request->number};
        step.amended = std::move(row);
    }

    m_previous.clear();
    if (m_request && (!m_request->answered || m_request->expired))
        m_previous = m_request->bytes;
    Request r;
    r.number = ++m_requests;
    r.timeMs = timeMs;
    r.bytes.assign(bytes.begin(), bytes.end());
    r.verdict = requestVerdict(bytes);
    step.rows.push_back({Direction::Sent, timeMs, r.bytes, r.verdict, Finding::Request, r.number});
    m_request = std::move(r);
    return step;
}

Step LineJudge::received(std::span<const std::uint8_t> bytes, std::int64_t timeMs)
{
    Step step;
    if (bytes.empty())
        return step;
    m_dropRow.reset();
    if (m_open && timeMs - m_lastByte >= m_silenceMs)
        closeBlock(step);
    if (!m_open) {
        m_open = true;
        m_block.clear();
        m_blockStart = timeMs;
        // After the request's time: it stays unanswered, and this is no reply in time.
        m_blockLate = m_request && m_request->expired;
    }
    m_block.insert(m_block.end(), bytes.begin(), bytes.end());
    m_lastByte = timeMs;
    if (m_request)
        m_request->answered = true;
    // A line that never falls quiet (noise, another master) still gives rows, one per longest
    // frame that MODBUS RTU allows.
    if (blockComplete() || m_carry.size() + m_block.size() >= kLongestFrame)
        closeBlock(step);
    return step;
}

Step LineJudge::dropped(std::uint64_t count, std::int64_t timeMs)
{
    Step step;
    if (count == 0)
        return step;
    if (m_dropRow) {
        // The same burst: its row counts these too.
        m_dropped += count;
        m_dropRow->verdict = texts::kDropped + std::to_string(m_dropped) + texts::kDroppedEnd;
        step.pieces.push_back(*m_dropRow);
        return step;
    }
    // What came before them ends with them; nothing after the gap joins it.
    closeBlock(step);
    m_carry.clear();
    m_carryPieces = 0;
    m_carryRows.clear();
    if (m_request)
        m_request->answered = true;
    m_dropped = count;
    m_dropRow = Row{Direction::Received,
                    timeMs,
                    {},
                    texts::kDropped + std::to_string(count) + texts::kDroppedEnd,
                    Finding::Problem,
                    m_request ? m_request->number : 0};
    step.rows.push_back(*m_dropRow);
    return step;
}

Step LineJudge::idle(std::int64_t nowMs)
{
    Step step;
    if (m_open && nowMs - m_lastByte >= m_silenceMs)
        closeBlock(step);
    return step;
}

// A cut-off frame still goes into m_carry, so bytes received later can complete it if no request
// goes out first.
Step LineJudge::finish()
{
    Step step;
    closeBlock(step);
    return step;
}

Step LineJudge::expire(std::uint64_t request, int timeoutMs)
{
    Step step;
    // A call for an older request does nothing, so the caller need not cancel its timeouts. The
    // request stays in m_request after this: later bytes are still judged against it, and
    // received() marks their block late.
    if (!m_request || m_request->number != request || m_request->answered || m_request->expired ||
        (!m_request->bytes.empty() && m_request->bytes[0] == 0))
        return step;
    m_request->expired = true;
    m_request->timeoutMs = timeoutMs;
    step.amended =
        Row{Direction::Sent,     m_request->timeMs,
            m_request->bytes,    join({m_request->verdict, texts::kUnanswered}, texts::kJoin),
            Finding::Unanswered, m_request->number};
    return step;
}

std::optional<std::int64_t> LineJudge::blockDeadline() const
{
    if (!m_open)
        return std::nullopt;
    // idle() closes at exactly this time, as it tests with >=. Each received() that leaves the
    // block open moves it on, so a timer must be set anew after it.
    return m_lastByte + m_silenceMs;
}

// Whether the carried bytes and the block divide exactly into frames of known length. Only lengths
// count, not CRCs. A 9-byte read reply followed by an 8-byte echo is complete at 17 bytes; with
// one byte more it waits for the rest or for a pause.
bool LineJudge::blockComplete() const
{
    Bytes data = m_carry;
    data.insert(data.end(), m_block.begin(), m_block.end());
    std::size_t at = 0;
    while (at < data.size()) {
        const FrameLength length = replyLength(std::span(data).subspan(at));
        if (!length.known || data.size() - at < length.length)
            return false;
        at += length.length;
    }
    return !data.empty();
}

// Adds one row for the open block, or does nothing without one, so callers need not check. The row
// holds this block's bytes alone, while its verdict covers them joined to the carried ones.
void LineJudge::closeBlock(Step& step)
{
    if (!m_open)
        return;
    m_open = false;

    Bytes data = std::move(m_carry);
    data.insert(data.end(), m_block.begin(), m_block.end());
    const bool continued = m_carryPieces > 0;
    const int piece = m_carryPieces + 1;
    std::vector<Row> earlier = std::move(m_carryRows);
    // Emptied before the loop below, which may fill the carry again with a new cut-off frame; a
    // vector that was moved from has no promised contents.
    m_carry.clear();
    m_carryPieces = 0;
    m_carryRows.clear();

    const std::span<const std::uint8_t> request =
        m_request ? std::span<const std::uint8_t>(m_request->bytes)
                  : std::span<const std::uint8_t>();
    // A reply of the request before, come after this one went out: late, and not this one's.
    const Bytes previous = std::exchange(m_previous, {});
    // A continued block goes on with a frame already begun, so its front cannot be a late reply.
    const std::size_t late = continued ? 0 : lateReplyLength(previous, request, data);
    // Without a late reply the request before is put back, for a later block to be tried against;
    // once found, it is used up. When the late reply was the whole block, the current request is
    // still waiting, and expire() or sent() must be able to mark it unanswered.
    if (late == 0)
        m_previous = previous;
    else if (late == data.size() && m_request)
        m_request->answered = false;

    std::vector<std::string> parts;
    Finding finding = Finding::Good;
    std::size_t at = 0;
    while (at < data.size()) {
        const std::span<const std::uint8_t> rest = std::span(data).subspan(at);
        const FrameLength length = replyLength(rest);
        // Judged against the request before, not the current one, and never passed to
        // registerReply(), which would pair its values with the wrong addresses. The row is a
        // Problem even when the frame itself is good.
        if (at == 0 && late > 0) {
            Finding f = Finding::Good;
            parts.push_back(frameVerdict(rest.first(late), previous, f, false) + texts::kJoin +
                            texts::kLatePrevious);
            finding = Finding::Problem;
            at += late;
            continue;
        }
        if (length.known && rest.size() >= length.length) {
            Finding f = Finding::Good;
            parts.push_back(frameVerdict(rest.first(length.length), request, f, m_blockLate));
            if (std::optional<RegisterReply> r = registerReply(rest.first(length.length)))
                step.registerReplies.push_back(std::move(*r));
            finding = worse(finding, f);
            at += length.length;
            continue;
        }
        if (length.known || length.needMore || rest.size() < 4) {
            // The start of a frame: the next block may bring the rest.
            std::string text = texts::kIncomplete + std::to_string(rest.size());
            // The expected length is known once the byte count has come: of a 9-byte read reply, 2
            // bytes show as "2", 5 bytes as "5 / 9".
            if (length.known)
                text += texts::kOf + std::to_string(length.length);
            parts.push_back(text + texts::kBytes);
            finding = worse(finding, Finding::Partial);
            // Only the unfinished tail is carried, not the whole frames before it, which are
            // judged already.
            m_carry.assign(rest.begin(), rest.end());
            m_carryPieces = piece;
            break;
        }
        // Nothing tells where this one ends: all that is left, as one frame.
        Finding f = Finding::Good;
        parts.push_back(frameVerdict(rest, request, f, m_blockLate));
        finding = worse(finding, f);
        at = data.size();
    }

    if (parts.size() > 1) {
        for (std::size_t i = 0; i < parts.size(); ++i)
            parts[i] = texts::kFrameNumber + std::to_string(i + 1) + texts::kColon + parts[i];
    }
    std::string verdict;
    // For a 9-byte reply that came as 5 and then 4 bytes, the second row says piece 2 and 9 bytes
    // in total.
    if (continued) {
        verdict = texts::kContinued + std::to_string(piece) + texts::kPieceTotal +
                  std::to_string(data.size()) + texts::kContinuedEnd;
    }
    verdict += join({join(parts, texts::kFrameJoin), sinceRequest(m_blockStart)}, texts::kJoin);

    Row row{Direction::Received, m_blockStart, std::move(m_block),
            std::move(verdict),  finding,      m_request ? m_request->number : 0};
    if (!m_carry.empty()) {
        // Still not whole: this piece waits for the next with the ones before.
        m_carryRows = std::move(earlier);
        // A copy, since the row itself still goes into the step below.
        m_carryRows.push_back(row);
    } else if (continued) {
        // This piece completed the reply: the pieces before take its verdict, each with its
        // own place among them and its own time since the request.
        const std::string frames = join(parts, texts::kFrameJoin);
        // One received() can close two blocks: the old one after a pause, then the new one at once
        // if it completes the frame. The first piece is then corrected in step.rows; pieces from
        // earlier calls go to step.pieces, to be matched by request and time.
        for (std::size_t i = 0; i < earlier.size(); ++i) {
            Row amended = earlier[i];
            amended.verdict = texts::kPiece + std::to_string(i + 1) + texts::kPieceOf +
                              std::to_string(piece) + texts::kPieceClose +
                              join({frames, sinceRequest(amended.timeMs)}, texts::kJoin);
            amended.finding = finding;
            // A piece closed in this very step is still among its rows.
            auto same = std::find_if(step.rows.begin(), step.rows.end(), [&](const Row& r) {
                return r.direction == Direction::Received && r.request == amended.request &&
                       r.timeMs == amended.timeMs;
            });
            if (same != step.rows.end())
                *same = std::move(amended);
            else
                step.pieces.push_back(std::move(amended));
        }
    }
    // Added after the search above, so that a piece cannot be mistaken for this row.
    step.rows.push_back(std::move(row));
    m_block.clear();
}

namespace {

// What one frame (or whatever bytes could not be told apart) says against the request it
// answers, and what it found.
std::string frameText(std::span<const std::uint8_t> frame, std::span<const std::uint8_t> request,
                      Finding& finding)
{
    const FrameCheck c = checkFrame(frame, request);
    std::vector<std::string> parts{c.crcGood ? texts::kCrcGood : texts::kCrcBad};

    std::string station = texts::kStation + std::to_string(frame[0]);
    if (c.otherStation)
        station += texts::kAskedStation + std::to_string(request[0]) + texts::kClose;
    parts.push_back(station);

    if (frame.size() >= 2) {
        std::string text = (c.exception ? texts::kException : texts::kFunction) + hex(c.function);
        if (c.otherFunction)
            text += texts::kAskedFunction + hex(request[1]) + texts::kClose;
        parts.push_back(text);
        if (c.exception && frame.size() >= 3) {
            parts.push_back(texts::kExceptionCode + hex(c.exceptionCode) + ' ' +
                            exceptionMeaning(c.exceptionCode));
        }
    }

    if (request.empty()) {
        // Nothing asked: only what the frame says of itself.
        finding = !c.crcGood ? Finding::Problem : c.exception ? Finding::Exception : Finding::Good;
    } else {
        // The status line's judge: what it finds beyond the parts above is named here too.
        const Verdict v = judgeReply(request, frame, true);
        finding = findingOf(v);
        switch (v.outcome) {
        case Outcome::WriteConfirmed:
        case Outcome::EchoDiffers:
        case Outcome::WrongLength:
            parts.push_back(verdictText(v, 0));
            break;
        default:
            break;
        }
    }
    return join(parts, texts::kJoin);
}

bool endsWith(std::span<const std::uint8_t> whole, std::span<const std::uint8_t> tail)
{
    return !tail.empty() && tail.size() <= whole.size() &&
           std::equal(tail.begin(), tail.end(), whole.end() - std::ptrdiff_t(tail.size()));
}

} // namespace

std::string LineJudge::frameVerdict(std::span<const std::uint8_t> frame,
                                    std::span<const std::uint8_t> request, Finding& finding,
                                    bool late) const
{
    std::string text = frameText(frame, request, finding);
    if (late && m_request) {
        text += std::string(texts::kJoin) + texts::kLateRow + std::to_string(m_request->timeoutMs) +
                texts::kMsClose;
        finding = Finding::Problem;
    }
    return text;
}

std::string withoutSinceRequest(const std::string& judgeText)
{
    const std::size_t at = judgeText.rfind(texts::kSinceRequest);
    if (at == std::string::npos)
        return judgeText;
    const std::string joint = texts::kJoin;
    if (at >= joint.size() && judgeText.compare(at - joint.size(), joint.size(), joint) == 0)
        return judgeText.substr(0, at - joint.size());
    return judgeText.substr(0, at);
}

Telling replyTelling(std::span<const std::uint8_t> request, std::span<const std::uint8_t> reply,
                     const Verdict& verdict, std::int64_t replyMs, bool afterLater)
{
    Telling t;
    t.reply.assign(reply.begin(), reply.end());
    std::string frames;
    if (!reply.empty())
        frames = frameText(reply, request, t.finding);
    // A late reply says so, with its own request's time (and, where a later request went out
    // meanwhile, that it is the one before's); every reply gives its time.
    std::string told;
    if (verdict.adapterEcho)
        told = verdictText(verdict, replyMs);
    if (verdict.late) {
        told = join({told, afterLater ? texts::kLatePrevious : "",
                     texts::kLateRow + std::to_string(verdict.timeoutMs) + texts::kMsClose},
                    texts::kJoin);
    }
    told = join({told, texts::kReplyTime + std::to_string(replyMs) + texts::kMs}, texts::kJoin);
    if (verdict.final())
        t.finding = findingOf(verdict);
    t.text = join({frames, told}, texts::kJoin);
    return t;
}

std::string toldRowText(std::span<const std::uint8_t> rowBytes, const std::string& judgeText,
                        const std::vector<Telling>& tellings, std::int64_t lastReplyMs)
{
    if (tellings.size() == 1 && endsWith(tellings.front().reply, rowBytes))
        return tellings.front().text; // the reply, or its last piece
    // Several replies in one block (a late one and the next one's): in the order they came.
    std::vector<std::pair<std::ptrdiff_t, const Telling*>> placed;
    std::size_t covered = 0;
    for (const Telling& t : tellings) {
        const auto at =
            std::search(rowBytes.begin(), rowBytes.end(), t.reply.begin(), t.reply.end());
        if (at == rowBytes.end() || t.reply.empty())
            continue;
        placed.emplace_back(at - rowBytes.begin(), &t);
        covered += t.reply.size();
    }
    if (covered == rowBytes.size() && !placed.empty()) {
        std::sort(placed.begin(), placed.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<std::string> parts;
        for (const auto& [at, t] : placed)
            parts.push_back(t->text);
        if (parts.size() > 1) {
            for (std::size_t i = 0; i < parts.size(); ++i)
                parts[i] = texts::kFrameNumber + std::to_string(i + 1) + texts::kColon + parts[i];
        }
        return join(parts, texts::kFrameJoin);
    }
    // More than the replies in it (an adapter's echo of the request, noise): the judge's words
    // stay, with the reply's time as its exchange tells it.
    return join({withoutSinceRequest(judgeText),
                 texts::kReplyTime + std::to_string(lastReplyMs) + texts::kMs},
                texts::kJoin);
}

std::string pieceRowText(int piece, int pieces, std::uint64_t request, const Telling& telling)
{
    return texts::kPiece + std::to_string(piece) + texts::kPieceOf + std::to_string(pieces) +
           texts::kPieceOfRequest + std::to_string(request) + texts::kPieceOfRequestEnd +
           telling.text;
}

std::string unansweredRowText(std::span<const std::uint8_t> request, const Verdict& verdict)
{
    return join({requestVerdict(request), verdictText(verdict, verdict.elapsedMs)}, texts::kJoin);
}

std::optional<RegisterReply> registerReplyOf(std::span<const std::uint8_t> asked,
                                             std::span<const std::uint8_t> frame,
                                             std::int64_t timeMs)
{
    if (asked.size() < 6)
        return std::nullopt;
    // Holding and input registers. A broadcast gets no reply, and what answers the address
    // query (sent to 250) is the address, not a value of the controller.
    const bool registerRead = asked[1] == 0x03 || asked[1] == 0x04;
    if (!registerRead || asked[0] == 0 || asked[0] == kAnyController)
        return std::nullopt;
    const unsigned count = asked[4] * 256u + asked[5];
    // Only what answers this very request: its station, its function, its number of registers.
    if (frame.size() < 3 || !isSoundReply(frame) || frame[0] != asked[0] || frame[1] != asked[1] ||
        frame[2] != 2 * count)
        return std::nullopt;
    return RegisterReply{timeMs, frame[0], static_cast<std::uint16_t>(asked[2] * 256u + asked[3]),
                         Bytes(frame.begin(), frame.end())};
}

std::optional<RegisterReply> LineJudge::registerReply(std::span<const std::uint8_t> frame) const
{
    if (!m_request)
        return std::nullopt;
    return registerReplyOf(m_request->bytes, frame, m_blockStart);
}

std::string LineJudge::sinceRequest(std::int64_t timeMs) const
{
    if (!m_request)
        return {};
    return texts::kSinceRequest + std::to_string(timeMs - m_request->timeMs) + texts::kMs;
}

} // namespace monitor
