// An independent MODBUS RTU slave for the end-to-end tests, built on libmodbus: it checks our
// framing against someone else's. It makes a pseudo-terminal pair, prints the device path on
// its first line, serves holding registers 0 to 14 and the parameter registers 0x0A00 to
// 0x0A0B at the address given as its first argument, and prints "write RRRR=VVVV" (hex) for
// every register written. With "--mbtcp" as its second argument it is a MODBUS TCP server on a
// free loopback port instead, and prints "mbtcp://127.0.0.1:PORT" first: an independent gateway.

#include "pty_line.h"

#include <modbus/modbus.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>

namespace {
constexpr int kParameterBase = 0x0A00;
constexpr int kParameterCount = 12;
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
            std::printf("write %04X=%04X\n", reg, parameters->tab_registers[reg - kParameterBase]);
            std::fflush(stdout);
        }
    }
}
