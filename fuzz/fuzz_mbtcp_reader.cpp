// The MODBUS TCP reader on any byte stream a gateway or anything posing as one may send, cut
// anywhere. Oracles: it never holds more than one ADU, never gives more bytes than it was fed,
// gives at most one reply per request (in time, or late while the next request waits), and every
// reply is a whole RTU frame with a sound CRC.
//
// The input as a program: two bytes, the first transaction id awaited, and a byte choosing its
// request; then pieces, each a length byte and that many bytes fed as one segment. A length byte
// of 0 awaits a new transaction, its id and request in the next three bytes; 0xFF resets the
// reader, as a receive reset does.

#include "fuzz_check.h"
#include "modbus/request_frame.h"
#include "serial/mbtcp_frame.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::span<const std::uint8_t> in(data, size);
    auto take = [&in](std::size_t n) {
        n = std::min(n, in.size());
        const std::span<const std::uint8_t> piece = in.first(n);
        in = in.subspan(n);
        return piece;
    };
    auto id = [&take] {
        const auto b = take(2);
        return static_cast<std::uint16_t>((b.size() > 0 ? b[0] << 8 : 0) |
                                          (b.size() > 1 ? b[1] : 0));
    };

    // Requests a tool sends: a late response is passed on only where its frame cannot be taken
    // for the next request's reply, which depends on the two requests.
    static const std::vector<std::uint8_t> kRequests[] = {
        {0x01, 0x03, 0x00, 0x00, 0x00, 0x0F, 0x05, 0xCE},
        {0x01, 0x26, 0x00, 0x00, 0x00, 0x05, 0xC8, 0x0E},
        {0x01, 0x06, 0x0A, 0x00, 0x1D, 0x7E, 0x03, 0x62},
        {0x02, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x39},
    };
    auto request = [&take] {
        const auto b = take(1);
        return std::span<const std::uint8_t>(kRequests[b.empty() ? 0 : b[0] % 4]);
    };

    mbtcp::ReplyReader reader;
    {
        const std::uint16_t first = id();
        reader.expect(first, request());
    }
    std::size_t requests = 1;
    std::size_t fed = 0;
    std::vector<std::uint8_t> out;
    while (!in.empty()) {
        const std::uint8_t length = take(1)[0];
        if (length == 0) {
            const std::uint16_t next = id();
            reader.expect(next, request());
            // Half a response before never becomes the start of the next one's.
            FUZZ_CHECK(reader.pending() == 0, "a new request kept %zu bytes", reader.pending());
            ++requests;
            continue;
        }
        if (length == 0xFF) {
            reader.reset();
            FUZZ_CHECK(reader.pending() == 0, "a reset kept %zu bytes", reader.pending());
            continue;
        }
        const auto segment = take(length);
        fed += segment.size();
        const std::size_t before = out.size();
        const std::size_t givenBefore = reader.counts().replies + reader.counts().lateReplies;
        reader.feed(segment, out);
        FUZZ_CHECK(reader.pending() < mbtcp::kMaxAdu, "holds %zu bytes", reader.pending());
        const std::size_t given =
            reader.counts().replies + reader.counts().lateReplies - givenBefore;
        FUZZ_CHECK((given == 0) == (out.size() == before), "%zu replies in %zu bytes", given,
                   out.size() - before);
        if (given == 1) {
            // One segment may hold several responses, but only the request's (or a late one to
            // the request before) comes out.
            const std::span<const std::uint8_t> reply(out.data() + before, out.size() - before);
            FUZZ_CHECK(reply.size() >= 4, "a reply of %zu bytes", reply.size());
            FUZZ_CHECK(modbus::crc16(reply) == 0, "a reply whose CRC does not close it");
        }
    }
    FUZZ_CHECK(out.size() <= fed, "gave %zu bytes for %zu fed", out.size(), fed);
    FUZZ_CHECK(reader.counts().replies + reader.counts().lateReplies <= requests,
               "%zu replies and %zu late ones to %zu requests", reader.counts().replies,
               reader.counts().lateReplies, requests);
    return 0;
}
