// Instrument FPGA registers, as byte offsets in window 0 ("Xilinx").
#pragma once

#include <cstdint>

// Downmix matrix: store only; row 2d mixes decoder d into its left output,
// row 2d + 1 into its right output.
inline constexpr uint32_t FPGA_DOWNMIX_MATRIX = 0xC840;
inline constexpr uint32_t FPGA_DOWNMIX_ROW_STRIDE = 0x40;
inline constexpr uint32_t FPGA_DOWNMIX_CHANNEL_STRIDE = 4;

constexpr uint32_t fpga_downmix_offset(int row, int channel)
{
    return FPGA_DOWNMIX_MATRIX + FPGA_DOWNMIX_ROW_STRIDE * static_cast<uint32_t>(row) +
           FPGA_DOWNMIX_CHANNEL_STRIDE * static_cast<uint32_t>(channel);
}

// Mezzanine I2C lines: bit 0 SDA, bit 1 SCL; a 1 releases the line.  A load
// returns the present SDA level in bit 0.
inline constexpr uint32_t FPGA_MEZZ_I2C = 0xFB10;
inline constexpr uint32_t FPGA_I2C_SDA = 1u << 0;
inline constexpr uint32_t FPGA_I2C_SCL = 1u << 1;

// Slot select: 2 x (slot - 1) steers SPI port 3 to that slot's STM8.
inline constexpr uint32_t FPGA_SLOT_SELECT = 0xFC00;
