// The mailbox to the mezzanine CPU's software: shared RAM at 0x4000 and the
// instruction register.
#pragma once

#include <cstdint>

// 0 when the frame went out, 1 when the transfer failed (reported).
int mezz_ram_write(const uint8_t *data, int length);

inline constexpr int MEZZ_INSTR_TIMEOUT = 1;    // busy never read 0: nothing written after it
inline constexpr int MEZZ_INSTR_SPI_FAILED = 2; // written, but a transfer failed (reported)

// Writes `ram` (none: nothing) to the shared RAM once busy reads 0, then the
// instruction once busy reads 0 again; about one second of busy in all.  0 when
// the instruction and its RAM went out, MEZZ_INSTR_TIMEOUT or MEZZ_INSTR_SPI_FAILED.
int mezz_send_instruction(int code, uint32_t length, const uint8_t *ram, int ram_length);
// 0 when the command line was handed over; non-zero when it was refused,
// timed out or a transfer failed.
int mezz_send_system(const char *command_line);
// Where the name on the mezzanine came from: given as such, or the path as
// the user typed it (a refused name then says how to give one).
enum class mezz_file_name { given, typed_path };
// Sends a regular file under `name`; 0 when the whole file went over, 1 when
// it was refused, could not be read, changed while it was sent, timed out or
// a transfer failed.  A file that changed or could not be read to its end is
// not stored by the CPU (it is never told to).
int mezz_send_file(const char *path, const char *name, mezz_file_name from = mezz_file_name::given);
