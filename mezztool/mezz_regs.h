// The mezzanine FPGA register protocol over the mezzanine link, and the
// control of the mezzanine's ARM CPU through MEZZ_REG_CPU.
#pragma once

#include <cstdint>

inline constexpr uint16_t MEZZ_REG_CTRL = 0x2000;
inline constexpr uint16_t MEZZ_SHARED_RAM = 0x4000;
inline constexpr uint16_t MEZZ_REG_INSTR = 0x5000;
inline constexpr uint16_t MEZZ_REG_BUSY = 0x5004;
inline constexpr uint16_t MEZZ_REG_CPU = 0x8000;
inline constexpr uint16_t MEZZ_METADATA = 0xD000;
inline constexpr uint16_t MEZZ_REG_PROGRAM_CONFIG = 0xD7F0; // + 4 x decoder
inline constexpr uint16_t MEZZ_REG_REVISION = 0xFF00;

// Results: 0 when every transfer went out, 1 when one failed (reported).
// A failed read gives all ones.
[[nodiscard]] int mezz_reg_read_word(uint16_t address, uint32_t *value);
uint32_t mezz_reg_read(uint16_t address);
int mezz_reg_write(uint16_t address, uint32_t value);
void mezz_block_read(uint16_t address, uint8_t *buffer, int count);
// The low 8 bits of MEZZ_REG_REVISION; `read_ok` (if given) says whether the read went out.
int mezz_fpga_revision(bool *read_ok = nullptr);
// 1 also when releasing was refused for want of power.
int mezz_cpu_reset(int assert_reset);
int mezz_cpu_power(int on);
int mezz_wait_boot(int seconds); // 0 ready, 1 timeout
