// The mezzanine board-ID device on the I2C lines bit-banged through the
// instrument FPGA.
#pragma once

#include <cstdint>

int mezz_i2c_read_byte(int device, int reg, uint8_t *destination);
uint8_t mezz_board_id();
