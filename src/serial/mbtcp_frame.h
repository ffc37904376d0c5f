// A MODBUS TCP gateway behind the port: the RTU request the window built becomes a MODBUS TCP
// request, and the gateway's responses become the RTU replies the controller would have sent,
// so that everything above the port sees RTU frames. Pure code: no Qt, so that the tests and a
// fuzzer can drive it with any bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace mbtcp {

// Transaction id (2), protocol id (2, always 0), length (2), unit id (1).
constexpr std::size_t kMbapSize = 7;
// An ADU is at most 260 bytes: the MBAP header and a PDU of at most 253 bytes.
constexpr std::size_t kMaxAdu = 260;
// The length field counts the unit id and the PDU: at least unit id and function code.
constexpr std::size_t kMinLength = 2;
constexpr std::size_t kMaxLength = kMaxAdu - kMbapSize + 1;

// The MODBUS TCP request for one RTU request: station as unit id, the PDU without the CRC. The
// CRC is not checked: the window built it, and a gateway computes its own on the line. Empty
// when the frame is too short to hold a station, a function code and a CRC, or too long to fit
// one ADU.
std::vector<std::uint8_t> requestToTcp(std::span<const std::uint8_t> rtu,
                                       std::uint16_t transactionId);

// What the reader did with the bytes it was given, for whoever counts the line's troubles.
struct ReadCounts {
    std::size_t replies = 0;     // responses to the expected transaction, turned into RTU
    std::size_t lateReplies = 0; // responses to the unanswered transaction before, passed on
    std::size_t otherIds = 0;    // whole responses to another transaction (late ones), dropped
    std::size_t unexpected = 0;  // whole responses while no request was waiting, dropped
    std::size_t badHeaders = 0;  // headers that cannot be a MODBUS TCP one: the rest dropped
    std::size_t droppedBytes = 0; // every byte dropped, for whatever cause, no reply made of it
};

// Reads the byte stream of one connection and gives back RTU replies. Bytes come in any cut:
// a header split across segments waits for its rest, two responses in one segment come out as
// two replies. A header whose protocol id is not 0 or whose length lies outside 2..254 cannot
// be trusted to say where the next response starts: everything received so far is dropped and
// reading starts afresh with the next bytes. A length longer than what has come waits for the
// rest until the next request or receive reset, and never for more than one ADU.
//
// A response to the transaction before the expected one, while that one went unanswered and the
// expected one is still awaited, is a late reply: on a serial line it would come just the same,
// ahead of the reply awaited, and above the port it is judged late to its own request. It is
// passed on only where its RTU frame cannot be taken for the awaited request's reply (another
// station or function code, as monitor::lateReplyLength tells); where it could, it is dropped,
// because nothing in the RTU bytes would then keep it from being read as the wrong reply.
class ReplyReader {
public:
    // The request just sent: only a response with this transaction id is a reply. request is
    // its RTU frame, kept to tell a late response to it from the next request's reply.
    void expect(std::uint16_t transactionId, std::span<const std::uint8_t> request = {});
    // Forgets the bytes of a response not yet complete and the request waited for.
    void reset();
    // Forgets the bytes of a response not yet complete, and only those: a header whose length
    // promised more than came would otherwise take the next response in as its own rest. Done
    // at each new request (expect) and at a receive reset.
    void dropPartial();

    // Appends to rtu the RTU reply (unit id, PDU, CRC computed afresh) of each complete
    // response to the expected transaction found in bytes.
    void feed(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& rtu);

    // Bytes held back as the start of a response not yet complete.
    std::size_t pending() const { return m_buffer.size(); }
    const ReadCounts& counts() const { return m_counts; }

private:
    // The RTU frame of the whole response in m_buffer: unit id, PDU, CRC computed afresh.
    std::vector<std::uint8_t> rtuOf() const;
    void appendRtu(std::vector<std::uint8_t>& rtu) const;
    // Whether the response in m_buffer, to the transaction before, reads as late above the port.
    bool passesAsLate() const;

    std::vector<std::uint8_t> m_buffer;
    std::uint16_t m_expected = 0;
    bool m_waiting = false;
    std::vector<std::uint8_t> m_request;
    // The transaction before, while it went unanswered: its response may still come.
    std::uint16_t m_previous = 0;
    bool m_previousOpen = false;
    std::vector<std::uint8_t> m_previousRequest;
    ReadCounts m_counts;
};

} // namespace mbtcp
