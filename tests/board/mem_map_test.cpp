// Memory windows: what is mapped, where register accesses land, and that a
// mapping cannot be dereferenced past the seam.
#include "board/fpga_regs.h"
#include "board/mem_map.h"
#include "board/regs.h"
#include "tests/support/sim_fixture.h"

#include <gtest/gtest.h>

namespace {

using testsupport::SimTest;

TEST_F(SimTest, WindowsMapTheirWholeRangeAndReachTheirDevices)
{
    mark();
    volatile uint32_t *l4 = mem_map_open(MEM_WINDOW_CPU_L4);
    volatile uint32_t *fpga = mem_map_open(MEM_WINDOW_XILINX);
    EXPECT_EQ(l4, mem_map_base[MEM_WINDOW_CPU_L4]);
    EXPECT_EQ(fpga, mem_map_base[MEM_WINDOW_XILINX]);
    EXPECT_EQ(trace_since_mark(), (std::vector<std::string>{
                                      "kernel open /dev/mem (O_SYNC) -> fd 64",
                                      "kernel mmap physical 0x48000000 length 0x1100000",
                                      "kernel open /dev/mem (O_SYNC) -> fd 65",
                                      "kernel mmap physical 0x20000000 length 0x1000000",
                                  }));

    reg_write(MEM_WINDOW_XILINX, FPGA_SLOT_SELECT, 4);
    EXPECT_EQ(inst().fpga().selected_slot(), 3);
    reg_write(MEM_WINDOW_XILINX, fpga_downmix_offset(7, 7), 0x41000);
    EXPECT_EQ(inst().fpga().matrix_word(7, 7), 0x41000u);

    mark();
    reg_write(MEM_WINDOW_XILINX, 0x1234, 1);
    (void)reg_read(MEM_WINDOW_XILINX, FPGA_SLOT_SELECT);
    EXPECT_EQ(trace_since_mark(), (std::vector<std::string>{
                                      "fpga ! store 0x00000001 to unknown offset 0x001234",
                                      "fpga ! load from the write-only slot select register",
                                  }));

    mark();
    mem_map_close(MEM_WINDOW_XILINX);
    mem_map_close(MEM_WINDOW_CPU_L4);
    EXPECT_EQ(trace_since_mark(), (std::vector<std::string>{
                                      "kernel munmap physical 0x20000000 length 0x1000000",
                                      "kernel close fd 65",
                                      "kernel munmap physical 0x48000000 length 0x1100000",
                                      "kernel close fd 64",
                                  }));
    EXPECT_EQ(inst().open_descriptors(), 0u);
}

using SimDeathTest = SimTest;

TEST_F(SimDeathTest, AccessesOutsideTheSeamOrAfterCloseFault)
{
    map_windows();
    // A mapping is address space nobody may read directly.
    EXPECT_DEATH((void)*mem_map_base[MEM_WINDOW_XILINX], "");
    unmap_windows();
    EXPECT_DEATH((void)reg_read(MEM_WINDOW_XILINX, FPGA_SLOT_SELECT), "outside every mapped window");
}

} // namespace
