// An independent MODBUS RTU slave for the end-to-end tests, built on libmodbus: it checks our
// framing against someone else's. It makes a pseudo-terminal pair, prints the device path on
// its first line, serves holding registers 0 to 14 and the parameter registers 0x0A00 to
// 0x0A0B at the address given as its first argument, and prints "write RRRR=VVVV" (hex) for
// every register written; a parameter row written reads back from register 3 + row, as on the
// controller; the controller's device information (function 0x26) gives the type LIBMODBUS-1.
// With "--mbtcp" as its second argument it is a MODBUS TCP server on a
// free loopback port instead, and prints "mbtcp://127.0.0.1:PORT" first: an independent gateway.

#include "pty_line.h"

#include <modbus/modbus.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>
#include <sys/socket.h>

namespace {
constexpr int kParameterBase = 0x0A00;
constexpr int kParameterCount = 12;
constexpr uint8_t kDeviceInfo = 0x26;
// The unit's type, 11 characters as the controller gives it.
constexpr char kType[] = "LIBMODBUS-1";

uint16_t crc16(const uint8_t* bytes, std::size_t size)
{
    uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

// Reads exactly size bytes, waiting a little for each.
bool readRest(int fd, uint8_t* into, std::size_t size)
{
    while (size > 0) {
        pollfd in{fd, POLLIN, 0};
        if (::poll(&in, 1, 1000) <= 0)
            return false;
        const ssize_t n = ::read(fd, into, size);
        if (n <= 0)
            return false;
        into += n;
        size -= std::size_t(n);
    }
    return true;
}

// The controller's own function 0x26 (device information), which libmodbus cannot know: it
// reads such a request only up to 4 bytes past its header (on a serial line it then finds the
// CRC wrong), so the remaining 4 (the count, and the CRC on a serial line) are read here, and
// the reply written as the controller frames it.
void answerDeviceInfo(modbus_t* ctx, const uint8_t* query, bool tcp)
{
    const int fd = modbus_get_socket(ctx);
    uint8_t rest[4];
    if (!readRest(fd, rest, sizeof rest))
        return;
    if (!tcp) {
        const uint8_t whole[6] = {query[0], query[1], query[2], query[3], rest[0], rest[1]};
        const uint16_t crc = crc16(whole, sizeof whole);
        if (rest[2] != (crc & 0xFF) || rest[3] != (crc >> 8))
            return;
    }
    std::vector<uint8_t> reply;
    if (tcp)
        reply = {query[0], query[1], 0, 0, 0, 3 + 11, query[6]};
    else
        reply = {query[0]};
    reply.push_back(kDeviceInfo);
    reply.push_back(11);
    reply.insert(reply.end(), kType, kType + 11);
    if (!tcp) {
        const uint16_t crc = crc16(reply.data(), reply.size());
        reply.push_back(static_cast<uint8_t>(crc & 0xFF));
        reply.push_back(static_cast<uint8_t>(crc >> 8));
    }
    if (::write(fd, reply.data(), reply.size()) != ssize_t(reply.size()))
        std::perror("modbus_test_server: device information");
}
} // namespace

int main(int argc, char** argv)
{
    const int address = argc > 1 ? std::atoi(argv[1]) : 1;
    const bool tcp = argc > 2 && std::strcmp(argv[2], "--mbtcp") == 0;

    PtyLine line;
    modbus_t* ctx = nullptr;
    int listening = -1;
    std::string shown;
    if (tcp) {
        // Port 0: the system picks a free one, read back from the socket.
        ctx = modbus_new_tcp("127.0.0.1", 0);
        if (!ctx)
            return 1;
        listening = modbus_tcp_listen(ctx, 1);
        sockaddr_in bound{};
        socklen_t size = sizeof bound;
        if (listening < 0 ||
            ::getsockname(listening, reinterpret_cast<sockaddr*>(&bound), &size) != 0) {
            std::perror("modbus_test_server: listen");
            return 1;
        }
        shown = "mbtcp://127.0.0.1:" + std::to_string(ntohs(bound.sin_port));
    } else {
        if (!line.create()) {
            std::perror("modbus_test_server: pty");
            return 1;
        }
        // The context never opens a device: it talks over our end of the pair.
        ctx = modbus_new_rtu("/dev/null", 9600, 'N', 8, 1);
        if (!ctx)
            return 1;
        modbus_set_socket(ctx, line.fd);
        shown = line.devicePath;
    }
    modbus_set_slave(ctx, address);

    modbus_mapping_t* registers = modbus_mapping_new_start_address(0, 0, 0, 0, 0, 15, 0, 0);
    modbus_mapping_t* parameters =
        modbus_mapping_new_start_address(0, 0, 0, 0, kParameterBase, kParameterCount, 0, 0);
    const uint16_t values[15] = {5678, 3000, 1, 8000, 2000, 150, 0xFF06, 1,
                                 9600, 1,    4000, 4095, 10000, 0, 2};
    for (int i = 0; i < 15; ++i)
        registers->tab_registers[i] = values[i];

    std::printf("%s\n", shown.c_str());
    std::fflush(stdout);

    if (tcp && modbus_tcp_accept(ctx, &listening) < 0)
        return 1;
    const int header = modbus_get_header_length(ctx);
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    for (;;) {
        const int length = modbus_receive(ctx, query);
        const bool deviceInfo = tcp ? length > 0 && query[header] == kDeviceInfo
                                    : length < 0 && errno == EMBBADCRC &&
                                          query[0] == address && query[1] == kDeviceInfo;
        if (deviceInfo) {
            answerDeviceInfo(ctx, query, tcp);
            continue;
        }
        if (length == 0)
            continue; // for another slave
        if (length < 0) {
            if (errno == EMBBADCRC || errno == ETIMEDOUT || errno == EMBBADDATA)
                continue;
            if (tcp) {
                // The tool closed the connection: wait for the next one.
                modbus_close(ctx);
                if (modbus_tcp_accept(ctx, &listening) < 0)
                    return 1;
                continue;
            }
            std::fprintf(stderr, "modbus_test_server: %s\n", modbus_strerror(errno));
            continue;
        }
        const int reg = query[header + 1] << 8 | query[header + 2];
        modbus_mapping_t* mapping = reg >= kParameterBase ? parameters : registers;
        modbus_reply(ctx, query, length, mapping);
        if (query[header] == 0x06 && mapping == parameters) {
            const uint16_t value = parameters->tab_registers[reg - kParameterBase];
            // As the controller does: a parameter row written at 0x0A00 + 2 x row reads back
            // from register 3 + row, so that a tool can check what it wrote.
            if ((reg - kParameterBase) % 2 == 0)
                registers->tab_registers[3 + (reg - kParameterBase) / 2] = value;
            std::printf("write %04X=%04X\n", reg, value);
            std::fflush(stdout);
        }
    }
}
