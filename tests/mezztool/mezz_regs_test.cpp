// The mezzanine register protocol and the CPU control against the simulated
// board: frames on the wire, the power and reset sequences, the boot wait and
// the failure reports.
#include "mezztool/mezz_commands.h"
#include "mezztool/mezz_regs.h"
#include "tests/mezztool/mezz_fixture.h"

#include <gtest/gtest.h>

namespace {

using mezztest::MezzTest;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;
using Strings = std::vector<std::string>;

using MezzRegs = MezzTest;

TEST_F(MezzRegs, ConsoleReadAndWriteSendTheirFramesAndKeepTheAddressesLow16Bits)
{
    open_board("mezz.fpga.revision = 0x2a\n");
    CaptureStdout();
    EXPECT_EQ(mezz_cmd_fwrite(0x8000, 0xF10), 0);
    EXPECT_EQ(mezz_cmd_fwrite(0x31234, -2), 0);
    EXPECT_EQ(mezz_cmd_fread(0x1234), 0);
    EXPECT_EQ(mezz_cmd_fread(0x1FF00), 0);
    EXPECT_EQ(GetCapturedStdout(), "Mezz FPGA Write 0x8000 = 0x00000f10 (3856)\n"
                                   "Mezz FPGA Write 0x1234 = 0xfffffffe (4294967294)\n"
                                   "Mezz FPGA Read 0x1234 = 0xfffffffe (4294967294)\n"
                                   "Mezz FPGA Read 0xff00 = 0x0000002a (42)\n");
    EXPECT_EQ(frames_out(), (Strings{"48 00 80 10 0f 00 00", "48 34 12 fe ff ff ff", "c8 34 12", "c8 00 ff"}));
    Strings reads;
    for (const auto &m : messages_since_mark("spidev2.0", 5))
        if (!m.in.empty())
            reads.push_back(testsupport::hex(m.in));
    EXPECT_EQ(reads, (Strings{"fe ff ff ff", "2a 00 00 00"})) << "least significant byte first";
    EXPECT_TRUE(refusals_since_mark().empty());
}

TEST_F(MezzRegs, BlockReadStoresTheWordsInTheOrderReceived)
{
    open_board();
    // The decoders' metadata area: words leave least significant byte first.
    inst().decoders().set_capture({0x44, 0x33, 0x22, 0x11, 0x88, 0x66, 0x44, 0x22, 0xCC, 0x99, 0x66, 0x33});
    uint8_t buffer[12] = {};
    mezz_block_read(MEZZ_METADATA, buffer, 3);
    const uint8_t expected[12] = {0x44, 0x33, 0x22, 0x11, 0x88, 0x66, 0x44, 0x22, 0xCC, 0x99, 0x66, 0x33};
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 12), std::vector<uint8_t>(expected, expected + 12));
    EXPECT_EQ(frames_out(), Strings{"e8 00 d0"});
    EXPECT_EQ(since("mezz-fpga block read").size(), 1u);
}

TEST_F(MezzRegs, PowerSequencesWriteTheirStepsInOrderWith50usBetween)
{
    const struct {
        const char *cpu;
        int on;
        const char *printed;
        Strings written;
    } cases[] = {
        {"off", 1, "ARM CPU Power ON\n", {"0x00000100", "0x00000300", "0x00000700", "0x00000f00", "0x00000f10"}},
        {"running", 0, "ARM CPU Power OFF\n", {"0x00000f10", "0x00000f00", "0x00000000"}},
        // Power-on keeps bit 0 as read: a CPU that runs stays running.
        {"running", 1, "ARM CPU Power ON\n", {"0x00000f11", "0x00000f11", "0x00000f11", "0x00000f11", "0x00000f11"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cpu);
        open_board(std::string("mezz.cpu = ") + c.cpu + "\n");
        CaptureStdout();
        EXPECT_EQ(mezz_cmd_power(c.on), 0);
        EXPECT_EQ(GetCapturedStdout(), c.printed);
        EXPECT_EQ(writes_to("0x8000"), c.written);
        EXPECT_EQ(since("sleep 50us").size(), c.written.size() - 1);
        EXPECT_TRUE(since("write 0x2000").empty()) << "power never touches MEZZ_REG_CTRL";
        TearDown();
    }
}

TEST_F(MezzRegs, ResetAssertsInEveryStateAndReleasesOnlyWithFullPower)
{
    const struct {
        uint32_t cpu;
        int flag;
        const char *printed;
        Strings ctrl, cpu_writes;
    } cases[] = {
        {0x700, 1, "Assert ARM CPU NRESET\n", {"0x00000001"}, {"0x00000700"}},
        {0xF11, 1, "Assert ARM CPU NRESET\n", {"0x00000001"}, {"0x00000f10"}},
        {0x701, 0, "Can't clear ARM CPU NRESET unless power is on\n", {}, {}},
        {0x000, 0, "Can't clear ARM CPU NRESET unless power is on\n", {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cpu);
        open_board("mezz.cpu = off\n");
        board().cpu().write_control(c.cpu);
        mark();
        CaptureStdout();
        EXPECT_EQ(mezz_cmd_reset(c.flag), c.flag == 0 ? 1 : 0);
        EXPECT_EQ(GetCapturedStdout(), c.printed);
        EXPECT_EQ(writes_to("0x2000"), c.ctrl);
        EXPECT_EQ(writes_to("0x8000"), c.cpu_writes);
        EXPECT_EQ(frames_out().size(), c.ctrl.size() + c.cpu_writes.size() + 1) << "one read, then the writes";
        EXPECT_TRUE(since("Wait for").empty());
        TearDown();
    }
}

TEST_F(MezzRegs, PowerThenResetReleaseBootsTheCpuAndTheWaitSeesItReady)
{
    open_board("mezz.cpu = off\nmezz.cpu.boot_ms = 1000\n");
    CaptureStdout();
    EXPECT_EQ(mezz_cmd_power(1), 0);
    EXPECT_EQ(mezz_cmd_reset(0), 0);
    EXPECT_EQ(GetCapturedStdout(), "ARM CPU Power ON\nClear ARM CPU NRESET\nWait for mezzanine: .... OK\n");
    EXPECT_EQ(writes_to("0x8000").back(), "0x00000f11");
    EXPECT_EQ(since("mezz-fpga read 0x5004").size(), 5u);
    EXPECT_TRUE(board().cpu().running());
    // Ready at once: no dots.
    mark();
    CaptureStdout();
    EXPECT_EQ(mezz_wait_boot(10), 0);
    EXPECT_EQ(GetCapturedStdout(), "Wait for mezzanine:  OK\n");
    EXPECT_EQ(since("read 0x5004").size(), 1u);
}

TEST_F(MezzRegs, ACpuThatNeverBootsTimesOutAfter40ReadsAnd39Dots)
{
    open_board("mezz.cpu = reset\nmezz.fault.boot = never\n");
    const uint64_t start = inst().clock().now_ns();
    CaptureStdout();
    EXPECT_EQ(mezz_cmd_reset(0), 1);
    EXPECT_EQ(GetCapturedStdout(), "Clear ARM CPU NRESET\nWait for mezzanine: " + std::string(39, '.') +
                                       " FAILED\nTimeout waiting for mezzanine to boot\n");
    EXPECT_EQ(since("mezz-fpga read 0x5004 -> 0x00000001").size(), 40u);
    EXPECT_EQ(since("sleep 250000us").size(), 39u);
    const double seconds = static_cast<double>(inst().clock().now_ns() - start) / 1e9;
    EXPECT_NEAR(seconds, 9.75, 0.01);
    EXPECT_TRUE(board().cpu().running()) << "the CPU stays as it is";
}

TEST_F(MezzRegs, FailedTransfersReportAfterTheSpiLayerAndReadAsAllOnes)
{
    open_board("fail.spi_message = /dev/spidev2.0 1+\n");
    CaptureStdout();
    CaptureStderr();
    EXPECT_EQ(mezz_reg_read(MEZZ_REG_BUSY), 0xFFFFFFFFu);
    EXPECT_NE(mezz_reg_write(MEZZ_REG_CPU, 0), 0);
    uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    mezz_block_read(MEZZ_METADATA, block, 2);
    EXPECT_EQ(GetCapturedStdout(), "SPI 1: ERROR Reading Mezz FPGA\nSPI 1: ERROR Writing Mezz FPGA\n"
                                   "SPI 1: ERROR Reading Mezz FPGA\n");
    EXPECT_EQ(GetCapturedStderr(), "Can't send SPI r/w message: Input/output error\n"
                                   "Can't send SPI w/w message: Input/output error\n"
                                   "Can't send SPI r/w message: Input/output error\n");
    EXPECT_EQ(block[0], 1) << "the buffer keeps what it held";
    EXPECT_EQ(board().cpu().control(), 0xF11u);

    // With the link closed the SPI layer says nothing.
    mezz_link_close();
    CaptureStdout();
    EXPECT_EQ(mezz_fpga_revision(), 0xFF);
    EXPECT_EQ(GetCapturedStdout(), "ERROR Reading Mezz FPGA\n");
}

TEST_F(MezzRegs, EveryCommandSaysWhetherItsTransfersWentOut)
{
    // 0 on a working link; 1 once every message fails, whatever the command printed.
    for (const bool failing : {false, true}) {
        SCOPED_TRACE(failing);
        open_board(failing ? "fail.spi_message = /dev/spidev2.0 1+\n" : "");
        CaptureStdout();
        CaptureStderr();
        const int expected = failing ? 1 : 0;
        EXPECT_EQ(mezz_cmd_fread(0xFF00), expected);
        EXPECT_EQ(mezz_cmd_fwrite(0x1000, 5) != 0, failing);
        EXPECT_EQ(mezz_cmd_power(1), expected);
        EXPECT_EQ(mezz_cmd_power(0), expected);
        EXPECT_EQ(mezz_cmd_reset(1), expected);
        GetCapturedStdout();
        GetCapturedStderr();
        TearDown();
    }
}

} // namespace
