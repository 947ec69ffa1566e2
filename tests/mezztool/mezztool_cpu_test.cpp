// The mezzanine CPU's power and reset through one-shot console lines, run
// after one another as a user would, with the board keeping its state between
// runs; the register commands' transcripts.
#include "tests/support/run_program.h"
#include "tests/support/mezztool_lines.h"

#include <gtest/gtest.h>

namespace {

using testsupport::grep;
using testsupport::normalize_build_stamp;
using testsupport::run_program;
using testsupport::RunResult;
using testsupport::StateFolder;

const std::string &kStart = testsupport::kMezzStart;

// One console line; the transcript after the start-up lines.  A refusal or
// a timeout is a failure of the operation asked for: status 2.
std::string execute(const StateFolder &state, const std::string &line, int status = 0)
{
    const RunResult r = run_program(MEZZTOOL, {"mezztool", "-x", line}, state.env());
    EXPECT_EQ(r.err, "") << line;
    EXPECT_EQ(r.status, status) << line;
    const std::string out = normalize_build_stamp(r.out);
    EXPECT_EQ(out.substr(0, kStart.size()), kStart) << line;
    return out.substr(kStart.size());
}

std::string command(const char *name) { return std::string("Execute command: \"") + name + "\"\n"; }

TEST(MezztoolCpu, PowerThenResetReleaseBootsAndPowerOffRefusesTheRelease)
{
    StateFolder state("mezz.cpu = off\n");
    EXPECT_EQ(execute(state, "reset 0", 2), command("reset") + "Can't clear ARM CPU NRESET unless power is on\n");
    EXPECT_TRUE(grep(state.trace(), "mezz-fpga write").empty()) << "not even MEZZ_REG_CTRL";
    EXPECT_EQ(execute(state, "power 1"), command("power") + "ARM CPU Power ON\n");
    EXPECT_EQ(execute(state, "reset 0"), command("reset") + "Clear ARM CPU NRESET\nWait for mezzanine: ........ OK\n");
    EXPECT_EQ(execute(state, "fread 0x8000"), command("fread") + "Mezz FPGA Read 0x8000 = 0x00000f11 (3857)\n");
    EXPECT_EQ(execute(state, "power 0"), command("power") + "ARM CPU Power OFF\n");
    EXPECT_EQ(execute(state, "reset 0", 2), command("reset") + "Can't clear ARM CPU NRESET unless power is on\n");
}

TEST(MezztoolCpu, ACpuThatNeverBootsTimesOutAfter39Dots)
{
    StateFolder state("mezz.cpu = reset\nmezz.fault.boot = never\n");
    EXPECT_EQ(execute(state, "reset", 2), command("reset") + "Clear ARM CPU NRESET\nWait for mezzanine: " +
                                           std::string(39, '.') + " FAILED\nTimeout waiting for mezzanine to boot\n");
    EXPECT_EQ(grep(state.trace(), "mezz-fpga read 0x5004").size(), 40u);
}

TEST(MezztoolCpu, RegisterCommandsPrintAndSendTheirFrames)
{
    StateFolder state;
    EXPECT_EQ(execute(state, "fwrite 0x8000 0xF10"), command("fwrite") + "Mezz FPGA Write 0x8000 = 0x00000f10 (3856)\n");
    EXPECT_EQ(grep(state.trace(), "[out 48 00 80] +6us [out 10 0f 00 00]").size(), 1u);
    EXPECT_EQ(execute(state, "xread -0x100"), command("xread") + "Mezz FPGA Read 0xff00 = 0x00000012 (18)\n");
    EXPECT_EQ(grep(state.trace(), "[out c8 00 ff]").size(), 1u);
}

} // namespace
