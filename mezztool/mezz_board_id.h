// The mezzanine board's ID device: register 0 of the I2C device at 7-bit
// address 0x20 holds the board ID, inverted.
#pragma once

#include <cstdint>

// The board ID (0x00 after a failed read); `acknowledged` (if given) says
// whether the device answered the whole transaction.
uint8_t mezz_board_id(bool *acknowledged = nullptr);
