/*
 * Translates between RTU frames and MODBUS TCP ones. requestToTcp() wraps a request, while
 * ReplyReader gathers stream bytes into one buffered response at a time and turns the accepted
 * ones back into RTU. A request must be announced through expect() before its response is fed,
 * because feed() matches responses by transaction id and drops the rest. The previous transaction
 * stays open until its late response passes, the current reply arrives or another request follows.
 */
#include "mbtcp_frame.h"

#include "modbus/request_frame.h"
#include "monitor/reply_verdict.h"

#include <algorithm>

namespace mbtcp {

namespace {

std::uint16_t word(const std::vector<std::uint8_t>& b, std::size_t at)
{
    // High byte first: 0x01 0x02 gives 0x0102 = 258. The caller makes sure that at + 1 lies within
    // b.
    return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

} // namespace

std::vector<std::uint8_t> requestToTcp(std::span<const std::uint8_t> rtu,
                                       std::uint16_t transactionId)
{
    // Station, function code, CRC (2).
    if (rtu.size() < 4)
        return {};
    const std::size_t length = rtu.size() - 2; // unit id and PDU: the CRC goes
    if (length > kMaxLength)
        return {};
    std::vector<std::uint8_t> adu;
    // The length field counts the unit id, which kMbapSize counts as well, hence the - 1: an
    // 8-byte RTU frame gives length 6 and a 12-byte ADU.
    adu.reserve(kMbapSize - 1 + length);
    adu.push_back(static_cast<std::uint8_t>(transactionId >> 8));
    adu.push_back(static_cast<std::uint8_t>(transactionId & 0xFF));
    adu.push_back(0);
    adu.push_back(0);
    adu.push_back(static_cast<std::uint8_t>(length >> 8));
    adu.push_back(static_cast<std::uint8_t>(length & 0xFF));
    adu.insert(adu.end(), rtu.begin(), rtu.end() - 2);
    return adu;
}

void ReplyReader::expect(std::uint16_t transactionId, std::span<const std::uint8_t> request)
{
    dropPartial();
    // Must come before m_waiting is set again: it is still true here only if the last request went
    // unanswered, and just then may a late response to it pass.
    m_previousOpen = m_waiting;
    m_previous = m_expected;
    m_previousRequest = std::move(m_request);
    m_expected = transactionId;
    m_waiting = true;
    m_request.assign(request.begin(), request.end());
}

void ReplyReader::reset()
{
    m_buffer.clear();
    m_waiting = false;
    m_previousOpen = false;
}

void ReplyReader::dropPartial()
{
    m_counts.droppedBytes += m_buffer.size();
    m_buffer.clear();
}

void ReplyReader::feed(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& rtu)
{
    while (!bytes.empty()) {
        // Never hold more than one ADU: take only what the response being read still needs.
        std::size_t wanted = kMbapSize;
        if (m_buffer.size() >= kMbapSize)
            wanted = kMbapSize - 1 + word(m_buffer, 4);
        // With length 6 the response ends at 7 - 1 + 6 = 12 bytes, so a buffer of 7 takes at most
        // 5 more and the next response stays in bytes. The inner min keeps the unsigned
        // subtraction from wrapping.
        const std::size_t take = std::min(bytes.size(), wanted - std::min(wanted, m_buffer.size()));
        m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.begin() + take);
        bytes = bytes.subspan(take);
        if (m_buffer.size() < kMbapSize)
            continue;

        const std::size_t length = word(m_buffer, 4);
        if (word(m_buffer, 2) != 0 || length < kMinLength || length > kMaxLength) {
            // Nothing tells where the next response would start: drop what has come.
            ++m_counts.badHeaders;
            m_counts.droppedBytes += m_buffer.size() + bytes.size();
            m_buffer.clear();
            bytes = {};
            break;
        }
        if (m_buffer.size() < kMbapSize - 1 + length)
            continue;

        const std::uint16_t id = word(m_buffer, 0);
        // Settled before the branches below, which clear the flags it reads.
        const bool made = m_waiting && (id == m_expected ||
                                        (m_previousOpen && id == m_previous && passesAsLate()));
        if (!made)
            m_counts.droppedBytes += m_buffer.size();
        if (!m_waiting) {
            ++m_counts.unexpected;
        } else if (id == m_expected) {
            ++m_counts.replies;
            m_waiting = false; // a second response with the same id is a stray
            m_previousOpen = false;
            appendRtu(rtu);
        } else if (m_previousOpen && id == m_previous && passesAsLate()) {
            ++m_counts.lateReplies;
            m_previousOpen = false; // one response per transaction
            appendRtu(rtu);
        } else {
            ++m_counts.otherIds;
        }
        m_buffer.clear();
    }
}

std::vector<std::uint8_t> ReplyReader::rtuOf() const
{
    std::vector<std::uint8_t> frame(m_buffer.begin() + (kMbapSize - 1), m_buffer.end());
    const std::uint16_t crc = modbus::crc16(frame);
    // RTU sends the CRC low byte first, unlike the big-endian fields of the TCP header.
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    return frame;
}

void ReplyReader::appendRtu(std::vector<std::uint8_t>& rtu) const
{
    const std::vector<std::uint8_t> frame = rtuOf();
    rtu.insert(rtu.end(), frame.begin(), frame.end());
}

bool ReplyReader::passesAsLate() const
{
    const std::vector<std::uint8_t> frame = rtuOf();
    return monitor::lateReplyLength(m_previousRequest, m_request, frame) == frame.size();
}

} // namespace mbtcp
