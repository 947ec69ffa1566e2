#include "mezztool/mezz_regs.h"
#include "board/spi.h"
#include "board/stop_signal.h"
#include "platform/platform.h"

#include <cstdio>

namespace {

constexpr uint8_t kOpRead = 0xC8;
constexpr uint8_t kOpWrite = 0x48;
constexpr uint8_t kOpBlockRead = 0xE8;

constexpr uint32_t CPU_NRESET = 1u << 0;
constexpr uint32_t CPU_BIT4 = 1u << 4;
constexpr uint32_t CPU_POWER = 0xF00;
// Power-on sets the enables one after the other, then bit 4.
constexpr uint32_t kPowerOnSteps[] = {0x100, 0x300, 0x700, 0xF00, 0xF10};
// Each power rail settles before the next one is switched.
constexpr unsigned long kPowerStepUs = 50;
// The booting CPU's busy register is read four times a second.
constexpr unsigned long kBootPollUs = 250000;
constexpr int kBootReadsPerSecond = 1000000 / kBootPollUs;

void header(uint8_t (&h)[3], uint8_t opcode, uint16_t address)
{
    h[0] = opcode;
    h[1] = static_cast<uint8_t>(address & 0xFF);
    h[2] = static_cast<uint8_t>(address >> 8);
}

} // namespace

int mezz_reg_read_word(uint16_t address, uint32_t *value)
{
    uint8_t h[3];
    header(h, kOpRead, address);
    // A failed transfer leaves this as it is: all ones, which every caller
    // takes as "not ready" rather than as a value that looks read.
    uint8_t word[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    const int failed = spi_write_read(SPI_PORT_MEZZ, h, 3, word, 4) != 0 ? 1 : 0;
    if (failed != 0)
        printf("ERROR Reading Mezz FPGA\n");
    *value = static_cast<uint32_t>(word[0]) | static_cast<uint32_t>(word[1]) << 8 |
             static_cast<uint32_t>(word[2]) << 16 | static_cast<uint32_t>(word[3]) << 24;
    return failed;
}

uint32_t mezz_reg_read(uint16_t address)
{
    uint32_t value = 0;
    // A failed read was reported; its all ones go to the caller.
    static_cast<void>(mezz_reg_read_word(address, &value));
    return value;
}

int mezz_reg_write(uint16_t address, uint32_t value)
{
    uint8_t h[3];
    header(h, kOpWrite, address);
    const uint8_t word[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                             static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    if (spi_write_write(SPI_PORT_MEZZ, h, 3, word, 4) != 0) {
        printf("ERROR Writing Mezz FPGA\n");
        return 1;
    }
    return 0;
}

void mezz_block_read(uint16_t address, uint8_t *buffer, int count)
{
    uint8_t h[3];
    header(h, kOpBlockRead, address);
    if (spi_write_read(SPI_PORT_MEZZ, h, 3, buffer, 4 * count) != 0)
        printf("ERROR Reading Mezz FPGA\n");
}

int mezz_fpga_revision(bool *read_ok)
{
    uint32_t value = 0;
    const int failed = mezz_reg_read_word(MEZZ_REG_REVISION, &value);
    if (read_ok != nullptr)
        *read_ok = failed == 0;
    return static_cast<int>(value & 0xFF);
}

int mezz_cpu_reset(int assert_reset)
{
    uint32_t v = 0;
    const int read_failed = mezz_reg_read_word(MEZZ_REG_CPU, &v);
    if (assert_reset != 0) {
        printf("Assert ARM CPU NRESET\n");
        v &= ~CPU_NRESET;
    } else {
        if ((v & CPU_POWER) != CPU_POWER) {
            printf("Can't clear ARM CPU NRESET unless power is on\n");
            return 1;
        }
        printf("Clear ARM CPU NRESET\n");
        v |= CPU_NRESET;
    }
    const int ctrl_failed = mezz_reg_write(MEZZ_REG_CTRL, 1);
    const int cpu_failed = mezz_reg_write(MEZZ_REG_CPU, v);
    return read_failed | ctrl_failed | cpu_failed;
}

int mezz_cpu_power(int on)
{
    uint32_t v = 0;
    int failed = mezz_reg_read_word(MEZZ_REG_CPU, &v);
    if (on != 0) {
        printf("ARM CPU Power ON\n");
        const size_t steps = sizeof kPowerOnSteps / sizeof kPowerOnSteps[0];
        for (size_t i = 0; i < steps; ++i) {
            failed |= mezz_reg_write(MEZZ_REG_CPU, v | kPowerOnSteps[i]);
            if (i + 1 < steps)
                platform::sleep_us(kPowerStepUs);
        }
        return failed;
    }
    // Power-off holds the CPU in reset first.
    printf("ARM CPU Power OFF\n");
    const uint32_t off_steps[] = {v & ~CPU_NRESET, v & ~(CPU_NRESET | CPU_BIT4), v & ~(CPU_NRESET | CPU_BIT4 | CPU_POWER)};
    const size_t steps = sizeof off_steps / sizeof off_steps[0];
    for (size_t i = 0; i < steps; ++i) {
        failed |= mezz_reg_write(MEZZ_REG_CPU, off_steps[i]);
        if (i + 1 < steps)
            platform::sleep_us(kPowerStepUs);
    }
    return failed;
}

int mezz_wait_boot(int seconds)
{
    printf("Wait for mezzanine: ");
    int reads_left = kBootReadsPerSecond * seconds;
    for (;;) {
        if (mezz_reg_read(MEZZ_REG_BUSY) == 0) {
            printf(" OK\n");
            return 0;
        }
        if (--reads_left <= 0) {
            printf(" FAILED\nTimeout waiting for mezzanine to boot\n");
            return 1;
        }
        if (stop_signal() != 0) {
            stop_report();
            return 1;
        }
        printf(".");
        fflush(stdout);
        platform::sleep_us(kBootPollUs);
    }
}
