// The simulated mezzanine board itself: where it answers, its register file,
// what it refuses on the link, the CPU's one-at-a-time mailbox, the folder
// its received files land in, and the state it keeps between runs.
#include "board/spi.h"
#include "mezztool/mailbox.h"
#include "mezztool/mezz_regs.h"
#include "tests/mezztool/mezz_fixture.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

using mezztest::MezzTest;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using Strings = std::vector<std::string>;

using MezzSim = MezzTest;

TEST_F(MezzSim, RegisterLinkAnswersOnlyInRouterMode5OfAFittedBoard)
{
    open_board();
    EXPECT_EQ(mezz_fpga_revision(), 0x12);
    CaptureStdout();
    for (const int mode : {3, 4, 6, 7}) {
        spi_router_mode(SPI_PORT_MEZZ, mode);
        mark();
        EXPECT_NE(mezz_reg_read(MEZZ_REG_REVISION), 0x12u) << mode;
        EXPECT_TRUE(since("mezz-fpga").empty()) << mode;
    }
    use_board("mezzanine = absent\n");
    map_windows();
    mezz_link_open();
    EXPECT_EQ(mezz_reg_read(MEZZ_REG_REVISION), 0xFFFFFFFFu);
    GetCapturedStdout();
}

TEST_F(MezzSim, OtherAddressesKeepWhatIsWrittenAndReadOnlyOnesIgnoreWrites)
{
    open_board("mezz.fpga.revision = 0x07\n");
    EXPECT_EQ(mezz_reg_read(0x1230), 0u);
    mezz_reg_write(0x1230, 0xDEADBEEF);
    mezz_reg_write(MEZZ_REG_REVISION, 0x55);
    mezz_reg_write(MEZZ_REG_BUSY, 0x55);
    mezz_reg_write(0x4004, 0x04030201); // a word of the shared RAM
    EXPECT_EQ(mezz_reg_read(0x1230), 0xDEADBEEFu);
    EXPECT_EQ(mezz_reg_read(MEZZ_REG_REVISION), 0x07u);
    EXPECT_EQ(mezz_reg_read(MEZZ_REG_BUSY), 0u);
    EXPECT_EQ(board().shared_ram()[4], 0x01);
    EXPECT_EQ(mezz_reg_read(0x4004), 0x04030201u);
    EXPECT_EQ(since("read-only register").size(), 2u);
}

TEST_F(MezzSim, DecoderHookServesItsAddressesAndTheRestFallsToTheRegisterFile)
{
    struct Decoders : sim::MezzRegisterHook {
        bool read(uint16_t address, uint32_t &value) override
        {
            value = 7;
            return address == 0xD7F4;
        }
        bool write(uint16_t, uint32_t) override { return false; }
    } decoders;
    open_board();
    board().attach_decoders(&decoders);
    board().poke(0xD7F8, 9);
    EXPECT_EQ(mezz_reg_read(0xD7F4), 7u);
    EXPECT_EQ(mezz_reg_read(0xD7F8), 9u);
}

TEST_F(MezzSim, MalformedFramesAreRefusedAndChangeNothing)
{
    const struct {
        std::vector<uint8_t> frame;
        const char *trace;
    } cases[] = {
        {{0x48, 0x00}, "! frame of 2 bytes: shorter than its header"},
        {{0x48, 0x00, 0x80, 0x00, 0x00}, "! write 0x8000 with 2 data bytes: nothing written"},
        {{0xC8, 0x00, 0x80}, "! read 0x8000 with 0 data bytes: the word needs 4"},
        {{0x99, 0x00, 0x80, 0, 0, 0, 0}, "! unknown opcode 0x99: frame ignored"},
        {{0x68, 0x00, 0x40, 1, 2, 3, 4, 5, 6},
         "! shared RAM write at 0x4000 of 6 bytes: not whole words, the last partial word is lost"},
        {{0x68, 0xFC, 0x4F, 1, 2, 3, 4, 5, 6, 7, 8},
         "! shared RAM write at 0x4ffc of 8 bytes: beyond the shared RAM, the excess is lost"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.trace);
        open_board();
        EXPECT_EQ(spi_write(SPI_PORT_MEZZ, c.frame.data(), static_cast<int>(c.frame.size())), 0);
        EXPECT_EQ(since("mezz-fpga"), Strings{std::string("mezz-fpga ") + c.trace});
        EXPECT_EQ(board().cpu().control(), 0xF11u);
        TearDown();
    }
}

TEST_F(MezzSim, CpuTakesOneInstructionAtATimeAndOnlyWhileRunning)
{
    open_board("mezz.cpu.busy_us = 500\n");
    mezz_reg_write(MEZZ_REG_INSTR, 0x30000000);
    mezz_reg_write(MEZZ_REG_INSTR, 0x30000000);
    EXPECT_EQ(since("! instruction 0x30000000 while busy: not taken").size(), 1u);
    EXPECT_EQ(mezz_reg_read(MEZZ_REG_BUSY), 1u);
    inst().sleep_us(500);
    EXPECT_EQ(mezz_reg_read(MEZZ_REG_BUSY), 0u);

    mezz_reg_write(MEZZ_REG_CPU, 0xF10);
    mark();
    mezz_reg_write(MEZZ_REG_INSTR, 0x40000000);
    EXPECT_EQ(since("! instruction 0x40000000 while the CPU is not running: not taken").size(), 1u);
    EXPECT_EQ(mezz_reg_read(MEZZ_REG_BUSY), 1u) << "busy while held in reset";
}

// The CPU is busy from the instruction write until it has taken the
// instruction, and takes the shared RAM as it is then: a tool that rewrites
// the RAM before busy reads 0 again changes what arrives, and is flagged.
TEST_F(MezzSim, TheCpuTakesTheSharedRamWhenItsBusyTimeEnds)
{
    const struct {
        unsigned rewrite_after_us;
        const char *taken;
        bool flagged;
    } cases[] = {
        {0, "df", true},
        {50, "df", true},
        {101, "ls", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rewrite_after_us);
        open_board("mezz.cpu.busy_us = 100\n");
        const uint8_t ls[4] = {'l', 's', 0, 0}, df[4] = {'d', 'f', 0, 0};
        mezz_ram_write(ls, 3);
        mezz_reg_write(MEZZ_REG_INSTR, 0x40000002);
        inst().sleep_us(c.rewrite_after_us);
        mezz_ram_write(df, 3);
        let_cpu_take();
        EXPECT_EQ(inst().state().read("mezzanine/commands.txt"), std::string(c.taken) + "\n");
        EXPECT_EQ(since("mezz-fpga ! shared RAM written at 0x4000 while the CPU is still taking instruction "
                        "0x40000002: it takes the new contents")
                      .size(),
                  c.flagged ? 1u : 0u);
        TearDown();
    }
}

TEST(MezzCpuFolder, NamesAreRootedInTheCpuFolderAndMayNotLeaveIt)
{
    const struct {
        const char *name;
        const char *stored;
    } cases[] = {
        {"fw.bin", "mezzanine/files/fw.bin"},
        {"/tmp/x/fw.bin", "mezzanine/files/tmp/x/fw.bin"},
        {"a/./b//c", "mezzanine/files/a/b/c"},
        {"a/../b", "mezzanine/files/b"},
        {"..", ""},
        {"../outside", ""},
        {"/a/../../outside", ""},
        {"a/..", ""},
        {"", ""},
        {"/", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sim::MezzCpu::stored_path(c.name), c.stored) << c.name;
}

TEST_F(MezzSim, FileWhoseNameWouldLeaveTheFolderIsRefusedAndNothingIsStored)
{
    // mezztool refuses such a name itself; a header that carries one anyway
    // gets the CPU's own refusal.
    open_board();
    uint8_t header[128] = {3, 0, 0, 0, 0xA4, 0x81, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    const char name[] = "../../board.txt";
    memcpy(header + 12, name, sizeof name - 1);
    const uint8_t data[4] = {'a', 'b', 'c', 0};
    EXPECT_EQ(mezz_send_instruction(1, 0, header, sizeof header), 0);
    EXPECT_EQ(mezz_send_instruction(2, 2, data, 3), 0);
    EXPECT_EQ(mezz_send_instruction(3, 0, nullptr, 0), 0);
    let_cpu_take();
    EXPECT_EQ(since("mezz-cpu ! file name '../../board.txt' leaves the CPU's folder or names no file: refused").size(),
              1u);
    EXPECT_EQ(since("mezz-cpu end of the refused file '../../board.txt': nothing stored").size(), 1u);
    EXPECT_FALSE(inst().state().exists("board.txt"));
}

TEST(MezzCpuState, ControlRegisterIsKeptBetweenRuns)
{
    testsupport::StateFolder folder;
    sim::StateDir state(folder.path());
    sim::Clock clock;
    sim::Trace trace(clock);
    {
        auto desc = sim::BoardDescription::parse("", "board.txt");
        sim::MezzCpu cpu(desc, clock, trace, state);
        EXPECT_TRUE(cpu.running());
        cpu.write_control(0);
    }
    EXPECT_EQ(folder.read("mezzanine/cpu.txt"), "control = 0x00000000\n");
    auto desc = sim::BoardDescription::parse("mezz.cpu = running\n", "board.txt");
    sim::MezzCpu cpu(desc, clock, trace, state);
    EXPECT_FALSE(cpu.running()) << "the saved state wins over the initial one";
    EXPECT_TRUE(cpu.busy());
    cpu.write_control(0xF11);
    EXPECT_TRUE(cpu.busy()) << "booting";
    clock.advance_us(2000000);
    EXPECT_FALSE(cpu.busy());
}

} // namespace
