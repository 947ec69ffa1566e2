#include "stm8prog/stm8.h"

#include "board/spi.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int kPort = SPI_PORT_SLOTS;
constexpr uint16_t kByteDelayUs = 6;

struct routine_file {
    uint8_t version;
    const char *path; // null: the version is not supported
};

constexpr routine_file kRoutineFiles[] = {
    {0x10, "stm8_loader/E_W_ROUTINEs_32K_ver_1.0.s19"},
    {0x11, nullptr},
    {0x12, "stm8_loader/E_W_ROUTINEs_32K_ver_1.2.s19"},
    {0x13, "stm8_loader/E_W_ROUTINEs_32K_ver_1.3.s19"},
    {0x14, "stm8_loader/E_W_ROUTINEs_32K_ver_1.4.s19"},
};

void set_delays(uint16_t us)
{
    spi_set_delay(kPort, 0, us);
    spi_set_delay(kPort, 1, us);
}

} // namespace

void stm8_address_frame(uint32_t address, uint8_t frame[5])
{
    frame[0] = static_cast<uint8_t>(address >> 24);
    frame[1] = static_cast<uint8_t>(address >> 16);
    frame[2] = static_cast<uint8_t>(address >> 8);
    frame[3] = static_cast<uint8_t>(address);
    frame[4] = static_cast<uint8_t>(frame[0] ^ frame[1] ^ frame[2] ^ frame[3]);
}

int stm8_connect()
{
    uint8_t reply = 0xFF;
    const uint8_t sync = STM8_SYNC;
    spi_set_delay(kPort, 0, kByteDelayUs);
    spi_write_read(kPort, &sync, 1, &reply, 1);
    spi_set_delay(kPort, 0, 0);
    if (reply != STM8_ACK) {
        printf("Failed to connect to Boot Loader. (Is SWIM debug port connected?)Reply=%#x\n", reply);
        return 0;
    }
    return -1;
}

const char *stm8_get_version()
{
    const uint8_t command[2] = {STM8_CMD_GET, static_cast<uint8_t>(STM8_CMD_GET ^ 0xFF)};
    uint8_t reply[9] = {};
    spi_set_delay(kPort, 0, kByteDelayUs);
    spi_write_read(kPort, command, 2, reply, 9);
    spi_set_delay(kPort, 0, 0);

    const uint8_t v = reply[2];
    printf("boot loader version=%x.%x\n", v >> 4, v & 0xF);
    const auto row = static_cast<uint8_t>(v - 0x10);
    if (row < sizeof kRoutineFiles / sizeof kRoutineFiles[0] && kRoutineFiles[row].path != nullptr)
        return kRoutineFiles[row].path;
    printf("ERROR: unsuported bootloader version\n");
    return nullptr;
}

void stm8_read_memory(uint32_t address, uint8_t *dest, int n)
{
    if (static_cast<uint16_t>(n - 1) > 255) {
        printf("Invalid length: %d\n", n);
        return;
    }
    const uint8_t command[2] = {STM8_CMD_READ, static_cast<uint8_t>(STM8_CMD_READ ^ 0xFF)};
    uint8_t frame[5];
    stm8_address_frame(address, frame);
    const auto count = static_cast<uint8_t>(n - 1);
    const uint8_t count_frame[2] = {count, static_cast<uint8_t>(count ^ 0xFF)};

    set_delays(kByteDelayUs);
    uint8_t ack = 0;
    spi_write_read(kPort, command, 2, &ack, 1);
    if (ack != STM8_ACK) {
        printf("Command ERROR (%#x)\n", ack);
    } else {
        spi_write_read(kPort, frame, 5, &ack, 1);
        if (ack != STM8_ACK)
            printf("Address ERROR (%#x)\n", ack);
        else
            spi_write_ack_read(kPort, count_frame, 2, dest, n, kByteDelayUs);
    }
    set_delays(0);
}

int stm8_write_memory(uint32_t address, uint8_t *data, int n)
{
    static uint8_t readback[STM8_WRITE_MAX];
    if (n < 1 || n > STM8_WRITE_MAX) {
        printf("Invalid length: %d\n", n);
        return 0;
    }
    const uint8_t command[2] = {STM8_CMD_WRITE, static_cast<uint8_t>(STM8_CMD_WRITE ^ 0xFF)};
    uint8_t frame[5];
    stm8_address_frame(address, frame);
    const auto count = static_cast<uint8_t>(n - 1);
    const unsigned wait_us = static_cast<unsigned>(n) * STM8_PROGRAM_US_PER_BYTE;

    for (int attempt = 0; attempt < STM8_WRITE_ATTEMPTS; ++attempt) {
        uint8_t ack = 0;
        spi_write_read(kPort, command, 2, &ack, 1);
        if (ack != STM8_ACK) {
            printf("Command Error: %x\n", ack);
            continue;
        }
        spi_write_read(kPort, frame, 5, &ack, 1);
        if (ack != STM8_ACK) {
            printf("Address Error: %x\n", ack);
            continue;
        }
        // The bootloader checks the XOR of the count byte and every data byte.
        uint8_t check = count;
        for (int i = 0; i < n; ++i)
            check = static_cast<uint8_t>(check ^ data[i]);
        data[n] = check;
        spi_write_write(kPort, &count, 1, data, n + 1);
        if (address >= STM8_PROGRAM_WAIT_FROM)
            platform::sleep_us(wait_us);

        // Clock out the write acknowledge; the read-back alone decides.
        ack = 0;
        spi_write_read(kPort, nullptr, 0, &ack, 1);
        stm8_read_memory(address, readback, n);
        if (memcmp(readback, data, static_cast<size_t>(n)) == 0)
            return -1;
        // Good writes are acknowledged, so an acknowledge cannot stand for a
        // write that does not read back: try again.
        printf("Verify @%x FAILED\n", address);
    }
    printf("Failed to write memory@%#x retries=%d\n", address, STM8_WRITE_ATTEMPTS);
    return 0;
}
