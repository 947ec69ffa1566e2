#include "stm8prog/stm8.h"

#include "board/spi.h"
#include "board/stop_signal.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int kPort = SPI_PORT_SLOTS;
// The bootloader needs this pause after each byte of a frame before the byte
// that carries its answer (the pause of a transfer's descriptor).
constexpr uint16_t kByteDelayUs = 6;

} // namespace

stm8_byte_pause::stm8_byte_pause(stm8_pause_on on) : descriptors_(on == stm8_pause_on::both_transfers ? 2 : 1)
{
    for (int d = 0; d < descriptors_; ++d)
        spi_set_delay(kPort, d, kByteDelayUs);
}

stm8_byte_pause::~stm8_byte_pause()
{
    for (int d = 0; d < descriptors_; ++d)
        spi_set_delay(kPort, d, 0);
}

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
    {
        const stm8_byte_pause pause(stm8_pause_on::first_transfer);
        spi_write_read(kPort, &sync, 1, &reply, 1);
    }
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
    {
        const stm8_byte_pause pause(stm8_pause_on::first_transfer);
        spi_write_read(kPort, command, 2, reply, 9);
    }

    const uint8_t v = reply[2];
    printf("boot loader version=%x.%x\n", v >> 4, v & 0xF);
    const auto row = static_cast<uint8_t>(v - 0x10);
    if (row < sizeof STM8_ROUTINE_FILES / sizeof STM8_ROUTINE_FILES[0] && STM8_ROUTINE_FILES[row].path != nullptr)
        return STM8_ROUTINE_FILES[row].path;
    printf("ERROR: unsuported bootloader version\n");
    return nullptr;
}

int stm8_read_memory(uint32_t address, uint8_t *dest, int n)
{
    if (static_cast<uint16_t>(n - 1) > 255) {
        printf("Invalid length: %d\n", n);
        return 0;
    }
    const uint8_t command[2] = {STM8_CMD_READ, static_cast<uint8_t>(STM8_CMD_READ ^ 0xFF)};
    uint8_t frame[5];
    stm8_address_frame(address, frame);
    const auto count = static_cast<uint8_t>(n - 1);
    const uint8_t count_frame[2] = {count, static_cast<uint8_t>(count ^ 0xFF)};

    const stm8_byte_pause pause(stm8_pause_on::both_transfers);
    uint8_t ack = 0;
    spi_write_read(kPort, command, 2, &ack, 1);
    if (ack != STM8_ACK) {
        printf("Command ERROR (%#x)\n", ack);
        return 0;
    }
    spi_write_read(kPort, frame, 5, &ack, 1);
    if (ack != STM8_ACK) {
        printf("Address ERROR (%#x)\n", ack);
        return 0;
    }
    uint8_t count_ack = 0;
    spi_write_ack_read(kPort, count_frame, 2, dest, n, kByteDelayUs, &count_ack);
    return count_ack == STM8_ACK ? -1 : 0;
}

namespace {

// The attempts of one WRITE with its programming wait (none below 0x200):
// 0 when the data reads back, 1 after the last attempt failed or when a
// stop signal ended the attempts.
[[nodiscard]] int write_attempts(uint32_t address, uint8_t *data, int n, unsigned wait_us)
{
    static uint8_t readback[STM8_WRITE_MAX];
    const uint8_t command[2] = {STM8_CMD_WRITE, static_cast<uint8_t>(STM8_CMD_WRITE ^ 0xFF)};
    uint8_t frame[5];
    stm8_address_frame(address, frame);
    const auto count = static_cast<uint8_t>(n - 1);

    for (int attempt = 0; attempt < STM8_WRITE_ATTEMPTS && stop_signal() == 0; ++attempt) {
        // Set again each time: the read-back of the attempt before ends
        // without it.
        const stm8_byte_pause pause(stm8_pause_on::both_transfers);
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
            return 0;
        // Good writes are acknowledged, so an acknowledge cannot stand for a
        // write that does not read back: try again.
        printf("Verify @%x FAILED\n", address);
    }
    if (stop_signal() == 0)
        printf("Failed to write memory@%#x retries=%d\n", address, STM8_WRITE_ATTEMPTS);
    return 1;
}

} // namespace

int stm8_write_memory(uint32_t address, uint8_t *data, int n)
{
    if (n < 1 || n > STM8_WRITE_MAX) {
        printf("Invalid length: %d\n", n);
        return 0;
    }
    return write_attempts(address, data, n, static_cast<unsigned>(n) * STM8_PROGRAM_US_PER_BYTE) == 0 ? -1 : 0;
}

int stm8_write_block(uint32_t address, uint8_t *data)
{
    return write_attempts(address, data, static_cast<int>(STM8_BLOCK), STM8_PROGRAM_US_PER_BYTE);
}
