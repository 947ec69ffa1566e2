// The XP2's slave SPI configuration port (SSPIA), reached on the mezzanine
// port with the router in mode 4, single idle bytes in mode 6: its
// selection, command frames, idle byte, ready polls and status byte.  Words
// travel least significant bit first on this port.
#pragma once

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

// The XP2 needs this long between a read command and its reply.
inline constexpr uint16_t kSspiReplyDelayUs = 5;

// True, with "SSPIA not selected!" printed, outside the selection: the XP2
// operations refuse to run there.
bool sspi_unselected();

// A command frame (the opcode, then three 0x00) as one message; then the
// data bytes in the same message; or the reply read after `delay_us` (none
// when 0).
void sspi_command(uint8_t opcode);
void sspi_command_data(uint8_t opcode, const uint8_t *data, int length);
void sspi_command_read(uint8_t opcode, uint8_t *reply, int length, uint16_t delay_us);
// A 32-bit word read after the command, as it travels: least significant bit first.
uint32_t sspi_read_word(uint8_t opcode, uint16_t delay_us);

// The idle byte that clocks the command before it into the XP2.
void sspi_idle_byte();
// count polls, each after a sleep of interval_us; 0 ready, -1 timeout.
[[nodiscard]] int sspi_wait_ready(int count, unsigned interval_us);
uint8_t sspi_read_status();

// One dot of progress, flushed at once.
void sspi_progress_dot();

