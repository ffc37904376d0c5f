// Nanoseconds per call of the pure code that every poll cycle runs: the CRC that closes a request,
// the CRC over a whole 35-byte reply, the decoding of that reply's 15 registers into field texts,
// and its hex dump.

#include "modbus/request_frame.h"
#include "replies/decoders.h"

#include <array>
#include <benchmark/benchmark.h>
#include <cstdint>

namespace {

// The request after start-up and the controller's reply to it (15 registers from address 0).
constexpr std::array<std::uint8_t, 8> kRequest = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0F, 0x05, 0xCE};
constexpr std::array<std::uint8_t, 35> kReply = {
    0x01, 0x03, 0x1E, 0x16, 0x2E, 0x0B, 0xB8, 0x00, 0x01, 0x1F, 0x40, 0x07,
    0xD0, 0x00, 0x96, 0xFF, 0x06, 0x00, 0x01, 0x25, 0x80, 0x00, 0x01, 0x0F,
    0xA0, 0x0F, 0xFF, 0x27, 0x10, 0x00, 0x00, 0x00, 0x02, 0x22, 0xB1};

void crc16OfRequestFrame(benchmark::State& state)
{
    std::array<std::uint8_t, 8> frame = kRequest;
    for (auto _ : state) {
        benchmark::DoNotOptimize(frame.data());
        const modbus::CrcBytes crc = modbus::Crc16(frame, 5);
        benchmark::DoNotOptimize(crc);
    }
}
BENCHMARK(crc16OfRequestFrame);

void crc16OfReply(benchmark::State& state)
{
    std::array<std::uint8_t, 35> block = kReply;
    for (auto _ : state) {
        benchmark::DoNotOptimize(block.data());
        benchmark::DoNotOptimize(modbus::crc16(block));
    }
}
BENCHMARK(crc16OfReply);

void decodeRegisterBlock(benchmark::State& state)
{
    std::array<std::uint8_t, 35> block = kReply;
    for (auto _ : state) {
        benchmark::DoNotOptimize(block.data());
        replies::RegisterTexts texts = replies::decodeRegisters(block, 0);
        benchmark::DoNotOptimize(texts);
    }
}
BENCHMARK(decodeRegisterBlock);

void dumpReply(benchmark::State& state)
{
    std::array<std::uint8_t, 35> block = kReply;
    for (auto _ : state) {
        benchmark::DoNotOptimize(block.data());
        std::string dump = modbus::dumpHex(block);
        benchmark::DoNotOptimize(dump);
    }
}
BENCHMARK(dumpReply);

} // namespace

BENCHMARK_MAIN();
