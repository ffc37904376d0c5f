// The MODBUS TCP reader on any byte stream a gateway or anything posing as one may send, cut
// anywhere. Oracles: it never holds more than one ADU, never gives more bytes than it was fed,
// gives at most one reply per request, and every reply is a whole RTU frame with a sound CRC.
//
// The input as a program: two bytes, the first transaction id awaited; then pieces, each a length
// byte and that many bytes fed as one segment. A length byte of 0 awaits a new transaction, its
// id in the next two bytes; 0xFF resets the reader, as a receive reset does.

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

    mbtcp::ReplyReader reader;
    reader.expect(id());
    std::size_t requests = 1;
    std::size_t fed = 0;
    std::vector<std::uint8_t> out;
    while (!in.empty()) {
        const std::uint8_t length = take(1)[0];
        if (length == 0) {
            reader.expect(id());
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
        reader.feed(segment, out);
        FUZZ_CHECK(reader.pending() < mbtcp::kMaxAdu, "holds %zu bytes", reader.pending());
        if (out.size() > before) {
            // One segment may hold several responses, but only one can answer the request.
            const std::span<const std::uint8_t> reply(out.data() + before, out.size() - before);
            FUZZ_CHECK(reply.size() >= 4, "a reply of %zu bytes", reply.size());
            FUZZ_CHECK(modbus::crc16(reply) == 0, "a reply whose CRC does not close it");
        }
    }
    FUZZ_CHECK(out.size() <= fed, "gave %zu bytes for %zu fed", out.size(), fed);
    FUZZ_CHECK(reader.counts().replies <= requests, "%zu replies to %zu requests",
               reader.counts().replies, requests);
    return 0;
}
