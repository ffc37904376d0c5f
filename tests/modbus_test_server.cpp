// An independent MODBUS RTU slave for the end-to-end tests, built on libmodbus: it checks our
// framing against someone else's. It makes a pseudo-terminal pair, prints the device path on
// its first line, serves holding registers 0 to 14 and the parameter registers 0x0A00 to
// 0x0A0B at the address given as its first argument, and prints "write RRRR=VVVV" (hex) for
// every register written.

#include "pty_line.h"

#include <modbus/modbus.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {
constexpr int kParameterBase = 0x0A00;
constexpr int kParameterCount = 12;
} // namespace

int main(int argc, char** argv)
{
    const int address = argc > 1 ? std::atoi(argv[1]) : 1;

    PtyLine line;
    if (!line.create()) {
        std::perror("modbus_test_server: pty");
        return 1;
    }

    // The context never opens a device: it talks over our end of the pair.
    modbus_t* ctx = modbus_new_rtu("/dev/null", 9600, 'N', 8, 1);
    if (!ctx)
        return 1;
    modbus_set_slave(ctx, address);
    modbus_set_socket(ctx, line.fd);

    modbus_mapping_t* registers = modbus_mapping_new_start_address(0, 0, 0, 0, 0, 15, 0, 0);
    modbus_mapping_t* parameters =
        modbus_mapping_new_start_address(0, 0, 0, 0, kParameterBase, kParameterCount, 0, 0);
    const uint16_t values[15] = {5678, 3000, 1, 8000, 2000, 150, 0xFF06, 1,
                                 9600, 1,    4000, 4095, 10000, 0, 2};
    for (int i = 0; i < 15; ++i)
        registers->tab_registers[i] = values[i];

    std::printf("%s\n", line.devicePath.c_str());
    std::fflush(stdout);

    uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
    for (;;) {
        const int length = modbus_receive(ctx, query);
        if (length == 0)
            continue; // for another slave
        if (length < 0) {
            if (errno == EMBBADCRC || errno == ETIMEDOUT || errno == EMBBADDATA)
                continue;
            std::fprintf(stderr, "modbus_test_server: %s\n", modbus_strerror(errno));
            continue;
        }
        const int reg = query[2] << 8 | query[3];
        modbus_mapping_t* mapping = reg >= kParameterBase ? parameters : registers;
        modbus_reply(ctx, query, length, mapping);
        if (query[1] == 0x06 && mapping == parameters) {
            std::printf("write %04X=%04X\n", reg, parameters->tab_registers[reg - kParameterBase]);
            std::fflush(stdout);
        }
    }
}
