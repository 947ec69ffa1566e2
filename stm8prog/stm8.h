// The host side of the STM8 ROM bootloader's SPI protocol on port 3: sync,
// GET, READ memory and WRITE memory with read-back verification.  Every
// operation needs slot_open to have run.
#pragma once

#include <cstdint>

inline constexpr uint8_t STM8_SYNC = 0x7F;
inline constexpr uint8_t STM8_ACK = 0x79;
inline constexpr uint8_t STM8_NACK = 0x1F;
inline constexpr uint8_t STM8_CMD_GET = 0x00;
inline constexpr uint8_t STM8_CMD_READ = 0x11;
inline constexpr uint8_t STM8_CMD_WRITE = 0x31;

// The memories of the fitted 32 KB part.
struct stm8_area {
    const char *name;
    uint32_t start;
    uint32_t size;
};
inline constexpr stm8_area STM8_RAM{"RAM", 0x0000, 0x0800};
inline constexpr stm8_area STM8_EEPROM{"data EEPROM", 0x4000, 0x0400};
inline constexpr stm8_area STM8_OPTION{"option bytes", 0x4800, 0x0080};
inline constexpr stm8_area STM8_FLASH{"flash", 0x8000, 0x8000};
// Flash and data EEPROM program a whole aligned block in one cycle.
inline constexpr uint32_t STM8_BLOCK = 128;

// The most bytes one READ and one WRITE frame can carry (the write's limit
// is also the size of its read-back buffer).
inline constexpr int STM8_READ_MAX = 256;
inline constexpr int STM8_WRITE_MAX = 128;
// A WRITE is sent at most this often before it counts as failed: the one
// operation of the bootloader that is retried.
inline constexpr int STM8_WRITE_ATTEMPTS = 15;
// Writes from this address up program flash, EEPROM or option bytes and must
// wait for the programming cycle; below it is RAM.
inline constexpr uint32_t STM8_PROGRAM_WAIT_FROM = 0x200;
// The programming cycle the bootloader needs per byte written (and per whole
// block) before its write acknowledge can be read.
inline constexpr unsigned STM8_PROGRAM_US_PER_BYTE = 8450;

// Nonzero when the bootloader acknowledged the sync byte.
int stm8_connect();
// The erase/write RAM routine file for the bootloader's version, or null.
const char *stm8_get_version();
// Fills dest with n bytes (1 to 256) from address; nothing is sent for other
// n.  Nonzero when the command, the address and the count were acknowledged.
int stm8_read_memory(uint32_t address, uint8_t *dest, int n);
// Writes n bytes (1 to 128); data must have room for n + 1 bytes.  Nonzero
// (-1) when the data is considered written, 0 after the last attempt failed
// (or when an interruption ended the attempts).
int stm8_write_memory(uint32_t address, uint8_t *data, int n);
// The same for one aligned block of flash or data EEPROM (STM8_BLOCK bytes,
// data with room for one more), which programs in a single cycle: 0 when it
// reads back, 1 when not.
[[nodiscard]] int stm8_write_block(uint32_t address, uint8_t *data);

// The pause the bootloader needs between the bytes of its frames, on the
// port's first transfer descriptor or on the first two, from construction
// until the end of the scope (which leaves them without a pause).  A read
// inside the scope ends with both descriptors without a pause.
enum class stm8_pause_on { first_transfer, both_transfers };
class stm8_byte_pause {
public:
    explicit stm8_byte_pause(stm8_pause_on on);
    ~stm8_byte_pause();
    stm8_byte_pause(const stm8_byte_pause &) = delete;
    stm8_byte_pause &operator=(const stm8_byte_pause &) = delete;

private:
    int descriptors_;
};

// The erase/write RAM routine file for each bootloader version, relative to
// the routine folder's parent.
struct stm8_routine_file {
    uint8_t version;
    const char *path; // null: the version is not supported
};
inline constexpr stm8_routine_file STM8_ROUTINE_FILES[] = {
    {0x10, "stm8_loader/E_W_ROUTINEs_32K_ver_1.0.s19"},
    {0x11, nullptr},
    {0x12, "stm8_loader/E_W_ROUTINEs_32K_ver_1.2.s19"},
    {0x13, "stm8_loader/E_W_ROUTINEs_32K_ver_1.3.s19"},
    {0x14, "stm8_loader/E_W_ROUTINEs_32K_ver_1.4.s19"},
};

// A1..A0 most significant first, then their XOR.
void stm8_address_frame(uint32_t address, uint8_t frame[5]);
