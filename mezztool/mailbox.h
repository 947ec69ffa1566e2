// The mailbox to the mezzanine CPU's software: shared RAM at 0x4000 and the
// instruction register.
#pragma once

#include <cstdint>

// Instruction codes of the mezzanine CPU's software.
inline constexpr int MEZZ_INSTR_FILE_START = 1; // the shared RAM holds the file's header
inline constexpr int MEZZ_INSTR_FILE_DATA = 2;  // the shared RAM holds the next chunk
inline constexpr int MEZZ_INSTR_FILE_END = 3;   // store the file
inline constexpr int MEZZ_INSTR_SYSTEM = 4;     // the shared RAM holds a shell command line

// The most bytes one instruction hands over in the shared RAM.
inline constexpr int MEZZ_RAM_CHUNK = 2048;

// 0 when the frame went out, 1 when the transfer failed (reported).
int mezz_ram_write(const uint8_t *data, int length);

inline constexpr int MEZZ_INSTR_TIMEOUT = 1;    // busy never read 0: nothing written after it
inline constexpr int MEZZ_INSTR_SPI_FAILED = 2; // written, but a transfer failed (reported)

// Writes `ram` (none: nothing) to the shared RAM once busy reads 0, then the
// instruction once busy reads 0 again; about one second of busy in all.  0 when
// the instruction and its RAM went out, MEZZ_INSTR_TIMEOUT or MEZZ_INSTR_SPI_FAILED.
int mezz_send_instruction(int code, uint32_t length, const uint8_t *ram, int ram_length);
// 0 when the command line was handed over; 1 when it was refused, timed
// out or a transfer failed.
[[nodiscard]] int mezz_send_system(const char *command_line);
