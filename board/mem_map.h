// Physical memory windows of the main CPU board, mapped through /dev/mem.
#pragma once

#include <cstdint>

struct mem_window {
    uint32_t start;
    uint32_t end; // one past the last byte
    const char *name;
};

// Window 0 holds the instrument FPGA, window 1 the SoC's L4 peripherals (the
// GPIO banks of the SPI router); window 2 is listed for completeness only.
inline constexpr mem_window mem_map_windows[3] = {
    {0x20000000u, 0x21000000u, "Xilinx"},
    {0x48000000u, 0x49100000u, "CPU L4"},
    {0x68000000u, 0x6F000000u, "CPU L3"},
};

inline constexpr int MEM_WINDOW_XILINX = 0;
inline constexpr int MEM_WINDOW_CPU_L4 = 1;

// Where each window is mapped; valid from its mem_map_open to its mem_map_close.
extern volatile uint32_t *mem_map_base[3];

// Both end the process with status 1 when the system refuses.
volatile uint32_t *mem_map_open(int window);
void mem_map_close(int window);
// Unmaps every window still mapped, window 0 first, and closes its
// descriptor, reporting nothing: for a run that ends on a set-up failure.
void mem_map_release();
