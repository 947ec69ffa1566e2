// The mezzanine board-ID device on the I2C lines bit-banged through the
// instrument FPGA.
#pragma once

#include <cstdint>

int mezz_i2c_read_byte(int device, int reg, uint8_t *destination);
// The board ID (0x00 after a failed read); `acknowledged` (if given) says
// whether the device answered the whole transaction.
uint8_t mezz_board_id(bool *acknowledged = nullptr);

// Copy of the last value written to the I2C lines register (bit 0 SDA, bit 1
// SCL), 3 at start: every line change updates it and writes it whole.
extern uint32_t mezz_i2c_shadow;
