// The operations behind the console commands that reach the mezzanine
// registers and the CPU control.  They take the console's numbers; an
// argument that is not given reads as 0.  Each returns 0 when it did what
// was asked, 1 when a transfer failed, the CPU refused or timed out.
#pragma once

#include <cstdint>

// flag non-zero: hold the CPU in reset; 0: release it and wait for the boot.
[[nodiscard]] int mezz_cmd_reset(int flag);
// flag non-zero: power sequence on; 0: off.
[[nodiscard]] int mezz_cmd_power(int flag);
// Reads the register at the low 16 bits of `address` and prints it.
[[nodiscard]] int mezz_cmd_fread(int32_t address);
// Prints, then writes `value` to the register at the low 16 bits of `address`.
[[nodiscard]] int mezz_cmd_fwrite(int32_t address, int32_t value);
