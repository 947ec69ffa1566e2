#include "mezztool/mezz_i2c.h"
#include "board/fpga_regs.h"
#include "board/mem_map.h"
#include "board/regs.h"
#include "platform/platform.h"

#include <cstdio>

// The last value written to the I2C lines register; the register is never
// read to refresh it.  Both lines start released (the idle bus).
uint32_t mezz_i2c_shadow = FPGA_I2C_SDA | FPGA_I2C_SCL;

namespace {

// The bus runs as fast as this busy-wait lets it; no timer is used.  It
// counts down from 2500 to 0: 2501 passes.
constexpr unsigned kDelayPasses = 2501;

void mezz_i2c_delay() { platform::spin(kDelayPasses); }

void set_line(uint32_t line, bool high)
{
    if (high)
        mezz_i2c_shadow |= line;
    else
        mezz_i2c_shadow &= ~line;
    reg_write(MEM_WINDOW_XILINX, FPGA_MEZZ_I2C, mezz_i2c_shadow);
    mezz_i2c_delay();
}

void sda(bool high) { set_line(FPGA_I2C_SDA, high); }
void scl(bool high) { set_line(FPGA_I2C_SCL, high); }
bool sda_level() { return (reg_read(MEM_WINDOW_XILINX, FPGA_MEZZ_I2C) & FPGA_I2C_SDA) != 0; }

// Also the repeated START: SCL is low and SDA released when it is used so.
void mezz_i2c_start()
{
    scl(true);
    sda(false);
    scl(false);
}

void mezz_i2c_stop()
{
    sda(false);
    scl(true);
    sda(true);
}

// One clock with SDA released; the level the device leaves on SDA while SCL is high.
bool clock_in()
{
    sda(true);
    scl(true);
    const bool level = sda_level();
    scl(false);
    return level;
}

// 0 when the device acknowledged the byte, 1 when not.
[[nodiscard]] int mezz_i2c_send(uint8_t byte)
{
    for (int bit = 7; bit >= 0; --bit) {
        sda(((byte >> bit) & 1) != 0);
        scl(true);
        scl(false);
    }
    return clock_in() ? 1 : 0; // the device holds SDA low to acknowledge
}

} // namespace

int mezz_i2c_read_byte(int device, int reg, uint8_t *destination)
{
    bool ok = false;
    mezz_i2c_start();
    if (mezz_i2c_send(static_cast<uint8_t>(device)) == 0 && mezz_i2c_send(static_cast<uint8_t>(reg)) == 0) {
        mezz_i2c_start();
        if (mezz_i2c_send(static_cast<uint8_t>(device | 1)) == 0) {
            uint8_t byte = 0;
            for (int bit = 0; bit < 8; ++bit)
                byte = static_cast<uint8_t>(byte << 1 | (clock_in() ? 1 : 0));
            // The master does not acknowledge the last byte.
            sda(true);
            scl(true);
            scl(false);
            *destination = byte;
            ok = true;
        }
    }
    mezz_i2c_stop();
    if (!ok) {
        printf("%s: NO ACK!\n", "mezz_i2c_read_byte");
        return 0;
    }
    return 1;
}
