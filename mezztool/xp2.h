// The mezzanine's XP2 FPGA configuration over its slave SPI port (SSPIA):
// reached on the mezzanine port with the router in mode 4, single idle bytes
// in mode 6.  Words travel least significant bit first on this port.
#pragma once

#include "mezztool/jedec.h"

#include <cstdint>

inline constexpr uint8_t XP2_CMD_ENABLE = 0xAC;
inline constexpr uint8_t XP2_CMD_CLEAR_DONE = 0x24;
inline constexpr uint8_t XP2_CMD_ERASE = 0xC0;
inline constexpr uint8_t XP2_CMD_ROW_START = 0x84;
inline constexpr uint8_t XP2_CMD_PROGRAM_ROW = 0xE6;
inline constexpr uint8_t XP2_CMD_READ_ROW = 0x56;
inline constexpr uint8_t XP2_CMD_PROGRAM_USERCODE = 0x58;
inline constexpr uint8_t XP2_CMD_PROGRAM_DONE = 0xF4;
inline constexpr uint8_t XP2_CMD_DISABLE = 0x78;
inline constexpr uint8_t XP2_CMD_REFRESH = 0xC4;
inline constexpr uint8_t XP2_CMD_READ_ID = 0x98;
inline constexpr uint8_t XP2_CMD_READ_USERCODE = 0xE8;
inline constexpr uint8_t XP2_CMD_POLL_READY = 0x4A;
inline constexpr uint8_t XP2_CMD_READ_STATUS = 0x4D;

// Status byte, after bit_reverse8.
inline constexpr uint8_t XP2_STATUS_FAILED = 0x01;
inline constexpr uint8_t XP2_STATUS_DONE = 0x02;

// The device the mezzanine carries, and the length of the row buffers.
inline constexpr const xp2_device &XP2_FITTED = xp2_devices[0];
inline constexpr int XP2_ROW_BYTES = xp2_bytes_per_row(XP2_FITTED);

// Non-zero between sspi_select and sspi_release.
extern int sspia_selected;

void sspi_select();
void sspi_release();

// The configuration port selected for the guard's life: sspi_select when it
// is made, sspi_release on every way out of its scope, so that the mezzanine
// registers are reachable again whatever the XP2 work did.
class sspi_selection {
public:
    sspi_selection() { sspi_select(); }
    ~sspi_selection() { sspi_release(); }
    sspi_selection(const sspi_selection &) = delete;
    sspi_selection &operator=(const sspi_selection &) = delete;
};

uint8_t bit_reverse8(uint8_t v);
uint32_t bit_reverse32(uint32_t v);

void sspi_idle_byte();
// count polls, each after a sleep of interval_us; 0 ready, -1 timeout.
[[nodiscard]] int sspi_wait_ready(int count, unsigned interval_us);
uint8_t sspi_read_status();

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
