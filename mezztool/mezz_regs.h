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

uint32_t mezz_reg_read(uint16_t address);
int mezz_reg_write(uint16_t address, uint32_t value);
void mezz_block_read(uint16_t address, uint8_t *buffer, int count);
int mezz_fpga_revision();
int mezz_cpu_reset(int assert_reset);
void mezz_cpu_power(int on);
int mezz_wait_boot(int seconds);
