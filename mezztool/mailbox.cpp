#include "mezztool/mailbox.h"
#include "board/spi.h"
#include "mezztool/mezz_regs.h"
#include "platform/platform.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// About one second of busy per instruction before it is given up.
constexpr uint64_t kBusyBudgetUs = 1000000;
// The CPU takes an instruction in a hundred microseconds or a few hundred:
// the first readings follow each other at once, then busy is read in steps
// short beside a chunk's time on the wire, so the next chunk follows nearly
// as soon as it may; a CPU busy for longer is read once a millisecond.
constexpr int kQuickReadings = 8;
constexpr uint64_t kShortStepsForUs = 5000;
constexpr unsigned long kShortStepUs = 20;
constexpr unsigned long kLongStepUs = 1000;

// The command line goes out from here; it starts at byte 0.
uint8_t mezz_command_buffer[MEZZ_RAM_CHUNK];

// The busy time of one instruction, over its wait before the shared RAM
// write and its wait before the instruction write.
struct busy_budget {
    uint64_t start_us = platform::clock_us();
};

// Reads the busy register until it reads 0 (0) or the instruction's budget
// is spent (1).
[[nodiscard]] int wait_ready(const busy_budget &budget)
{
    for (int reading = 1;; ++reading) {
        if (mezz_reg_read(MEZZ_REG_BUSY) == 0)
            return 0;
        const uint64_t busy_us = platform::clock_us() - budget.start_us;
        if (busy_us >= kBusyBudgetUs)
            return 1;
        if (reading >= kQuickReadings)
            platform::sleep_us(busy_us < kShortStepsForUs ? kShortStepUs : kLongStepUs);
    }
}

} // namespace

int mezz_ram_write(const uint8_t *data, int length)
{
    const uint8_t header[3] = {0x68, static_cast<uint8_t>(MEZZ_SHARED_RAM & 0xFF),
                               static_cast<uint8_t>(MEZZ_SHARED_RAM >> 8)};
    if (spi_write_write(SPI_PORT_MEZZ, header, 3, data, (length + 3) & ~3) != 0) {
        printf("ERROR Writing Shared RAM\n");
        return 1;
    }
    return 0;
}

int mezz_send_instruction(int code, uint32_t length, const uint8_t *ram, int ram_length)
{
    // The mezzanine CPU reads the shared RAM until it has taken the last
    // instruction, so the RAM waits for busy to clear as the instruction does.
    busy_budget budget;
    const bool ram_ready = ram == nullptr || wait_ready(budget) == 0;
    int failed = 0;
    if (ram_ready && ram != nullptr)
        failed = mezz_ram_write(ram, ram_length);
    if (!ram_ready || wait_ready(budget) != 0) {
        fprintf(stderr, "Timeout writing instruction\n");
        return MEZZ_INSTR_TIMEOUT;
    }
    failed |= mezz_reg_write(MEZZ_REG_INSTR, static_cast<uint32_t>(code) << 28 | (length & 0x0FFFFFFFu));
    return failed != 0 ? MEZZ_INSTR_SPI_FAILED : 0;
}

int mezz_send_system(const char *command_line)
{
    const size_t length = strlen(command_line);
    if (length + 1 > sizeof mezz_command_buffer) {
        printf("Command too long, can't send!\n");
        return 1;
    }
    printf("Sending system command \"%s\"\n", command_line);
    memcpy(mezz_command_buffer, command_line, length + 1);
    return mezz_send_instruction(MEZZ_INSTR_SYSTEM, static_cast<uint32_t>(length), mezz_command_buffer,
                                 static_cast<int>(length + 1)) != 0
               ? 1
               : 0;
}
