// The mezzanine's XP2 FPGA configuration over its configuration port: the
// erase, programming, verify and read-back sequences, in background
// programming mode.
#pragma once

#include "mezztool/jedec.h"
#include "mezztool/sspi.h"

#include <cstdint>

// The device the mezzanine carries, and the length of the row buffers.
inline constexpr const xp2_device &XP2_FITTED = xp2_devices[0];
inline constexpr int XP2_ROW_BYTES = xp2_bytes_per_row(XP2_FITTED);

// The XP2 operations below that return 0, -1 or -2 keep that result for
// their callers: -2 when the XP2 itself reports the erase failed or a row
// reads back other than it was written, -1 for every other failure.
uint32_t xp2_read_id();                     // 0xFFFFFFFF when not selected
uint32_t xp2_read_usercode();               // 0xFFFFFFFF when not selected
[[nodiscard]] int xp2_erase_array();        // 0, -1 timeout, -2 failure reported by the XP2
[[nodiscard]] int xp2_erase();              // 0, -1, -2
// Row `row` of the bitstream moved `shift` bits towards its end into
// `output`, which holds the bitstream's bytes_per_row bytes.
void xp2_row_shift(const jedec_bitstream *b, int row, int shift, uint8_t *output);
[[nodiscard]] int xp2_program(const char *path); // 0, -2 erase failure or verify mismatch, -1 otherwise

// The JEDEC file read whole, when it holds a bitstream of the fitted device;
// null, the reason printed, otherwise.
jedec_record xp2_load_bitstream(const char *path);

// The read-only operations: background mode entered without clearing DONE,
// the rows read, background mode left; no erase, no programming, no refresh,
// so the board configures as before whatever happens.  Both refuse another
// device before background mode.  0 done, 1 failed.
//
// Compares the rows with a bitstream of the fitted device; failed when a row
// differs, every row reads 0, DONE is low or the rows could not be read.
[[nodiscard]] int xp2_verify(const jedec_bitstream *b);
// Every row into `rows` (the fitted device's rows x XP2_ROW_BYTES), with the
// usercode and DONE read before; failed when every row reads 0 (an erased
// flash, or a part that refuses read-back) or the rows could not be read.
[[nodiscard]] int xp2_read_back(uint8_t *rows, uint32_t *usercode, bool *done);
