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

inline constexpr int STM8_READ_MAX = 256;
inline constexpr int STM8_WRITE_MAX = 128;
inline constexpr int STM8_WRITE_ATTEMPTS = 15;
// Writes from this address up program flash, EEPROM or option bytes and must
// wait for the programming cycle; below it is RAM.
inline constexpr uint32_t STM8_PROGRAM_WAIT_FROM = 0x200;
inline constexpr unsigned STM8_PROGRAM_US_PER_BYTE = 8450;

// Nonzero when the bootloader acknowledged the sync byte.
int stm8_connect();
// The erase/write RAM routine file for the bootloader's version, or null.
const char *stm8_get_version();
// Fills dest with n bytes (1 to 256) from address; nothing is sent for other n.
void stm8_read_memory(uint32_t address, uint8_t *dest, int n);
// Writes n bytes (1 to 128); data must have room for n + 1 bytes.  Nonzero
// (-1) when the data is considered written, 0 after the last attempt failed.
int stm8_write_memory(uint32_t address, uint8_t *data, int n);

// A1..A0 most significant first, then their XOR.
void stm8_address_frame(uint32_t address, uint8_t frame[5]);
