// The mezzanine I2C bus, bit-banged on the lines register of the
// instrument FPGA.
#pragma once

#include <cstdint>

// Reads register `reg` of the device whose 8-bit write address is `device`
// into *destination: 1 when the device acknowledged every byte, 0 (with
// "NO ACK!" printed) when not.
int mezz_i2c_read_byte(int device, int reg, uint8_t *destination);

// Copy of the last value written to the I2C lines register (bit 0 SDA, bit 1
// SCL), 3 at start: every line change updates it and writes it whole.
extern uint32_t mezz_i2c_shadow;
