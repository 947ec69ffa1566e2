// Console lines given to mezztool -x, and -c without a terminal, run as a
// user runs them against the simulated board.
#include "tests/support/run_program.h"
#include "tests/support/mezztool_lines.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using testsupport::grep;
using testsupport::run_program;
using testsupport::RunResult;
using testsupport::StateFolder;

const std::string &kPresent = testsupport::kMezzPresent;

RunResult mezztool(const StateFolder &state, const std::vector<std::string> &args, const std::string &input = "")
{
    std::vector<std::string> argv = {"mezztool"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = run_program(MEZZTOOL, argv, state.env(), input);
    r.out = testsupport::normalize_build_stamp(r.out);
    return r;
}

// What follows the presence lines.
std::string after_presence(const std::string &out)
{
    const auto at = out.find(kPresent);
    return at == std::string::npos ? "<no presence lines>" : out.substr(at + kPresent.size());
}

TEST(ConsoleOneShot, HashLineRunsTheShellAfterTheAnnouncement)
{
    StateFolder state;
    const RunResult r = mezztool(state, {"-x", "#echo hi; echo err >&2; exit 4"});
    EXPECT_EQ(after_presence(r.out), "Execute shell command \"echo hi; echo err >&2; exit 4\"\nhi\n");
    EXPECT_EQ(r.err, "err\n");
    EXPECT_EQ(r.status, 2) << "a shell command that failed is a failed -x";
}

TEST(ConsoleOneShot, AWordThatOnlyStartsLikeACommandRunsNothing)
{
    // "exit" once erased the XP2: only true abbreviations select a row.
    for (const char *line : {"exit", "end", "progXYZ /tmp/x.jed", "erasee"}) {
        StateFolder state;
        const RunResult r = mezztool(state, {"-x", line});
        EXPECT_EQ(after_presence(r.out), "Unknown command: \"" + std::string(line) + "\"\n");
        EXPECT_EQ(r.status, 2) << line;
        EXPECT_TRUE(grep(state.trace(), "router mode 4").empty()) << line << ": the XP2 was not touched";
    }
}

TEST(ConsoleOneShot, ALineOverTheLimitIsRefusedAndNothingRuns)
{
    StateFolder state;
    const std::string marker = state.path() + "/ran";
    for (const size_t length : {127u, 128u}) {
        std::string line = "#touch " + marker + "-" + std::to_string(length) + " ";
        line += std::string(length - line.size() - 1, '#') + "x";
        ASSERT_EQ(line.size(), length);
        const RunResult r = mezztool(state, {"-x", line});
        const bool runs = length == 127;
        EXPECT_EQ(r.status, runs ? 0 : 2);
        EXPECT_EQ(access((marker + "-" + std::to_string(length)).c_str(), F_OK) == 0, runs) << length;
        if (!runs) {
            EXPECT_EQ(after_presence(r.out), "Console command too long: 128 characters, at most 127\n");
        }
    }
}

TEST(ConsoleOneShot, IdWithoutTheBoardIdDeviceAnsweringFailsTheLine)
{
    StateFolder state("mezz.fault.id_device = absent\n");
    const RunResult r = mezztool(state, {"-x", "id"});
    EXPECT_EQ(after_presence(r.out), "Execute command: \"id\"\nmezz_i2c_read_byte: NO ACK!\n"
                                     "Can't read Mezzanine Board ID\nMezz Board ID = 0x00\nFPGA Revision = 0x12\n");
    EXPECT_EQ(r.status, 2);
}

TEST(ConsoleOneShot, ExecuteLineIsSplitAndDispatchedAsTyped)
{
    StateFolder state;
    const RunResult r = mezztool(state, {"-x", "params 0x12 'a b'"});
    EXPECT_EQ(after_presence(r.out), "Execute command: \"params\"\n"
                                     "gNumber[0] = 0x00000012 (18)\n"
                                     "gNumber[1] = 0x00000000 (0)\n"
                                     "gNumber[2] = 0x00000000 (0)\n"
                                     "gNumber[3] = 0x00000000 (0)\n"
                                     "gString[0] = \"0x12\"\n"
                                     "gString[1] = \"a b\"\n"
                                     "gString[2] = \"\"\n"
                                     "gString[3] = \"\"\n");
    EXPECT_EQ(r.status, 0);
}

TEST(ConsoleOneShot, ConsoleWithoutATerminalSaysSoAndReleasesTheBoard)
{
    // With -c the other options are not run.
    for (const auto &args : {std::vector<std::string>{"-c"}, std::vector<std::string>{"-i", "-x", "params", "-c"}}) {
        StateFolder state;
        const RunResult r = mezztool(state, args, "quit\n");
        EXPECT_EQ(after_presence(r.out), "Can't get console attribites\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        const auto t = state.trace();
        ASSERT_FALSE(grep(t, "router mode 5").empty());
        EXPECT_FALSE(grep(t, "kernel close fd 67").empty()) << "link closed";
        EXPECT_FALSE(grep(t, "munmap physical 0x48000000").empty());
    }
}

// The table's mezzanine rows reach the simulated board: the frames on the
// wire and what the simulated CPU received.
TEST(ConsoleOneShot, RegisterWriteWithANegativeAddressReachesRegister0xFFF0)
{
    StateFolder state;
    const RunResult r = mezztool(state, {"-x", "fw -0x10 7"});
    EXPECT_EQ(after_presence(r.out).substr(0, 26), "Execute command: \"fwrite\"\n");
    EXPECT_EQ(r.status, 0);
    // The bytes sent on the mezzanine link: write opcode, address LSB first, value LSB first.
    std::string sent;
    for (const auto &line : grep(state.trace(), "spidev2.0 msg router 5:"))
        for (size_t at = line.find("[out "); at != std::string::npos; at = line.find("[out ", at + 1))
            sent += line.substr(at + 5, line.find(']', at) - at - 5) + " ";
    EXPECT_EQ(sent, "48 f0 ff 07 00 00 00 ");
}

TEST(ConsoleOneShot, FileAndSystemRowsPassTheirArgumentsAsTyped)
{
    StateFolder state;
    state.write("local.bin", "payload");
    const std::string path = state.path() + "/local.bin";
    mezztool(state, {"-x", "file " + path + " remote.bin"});
    mezztool(state, {"-x", "file '" + path + "'"});
    mezztool(state, {"-x", "system 'echo a b'"});
    mezztool(state, {"-x", "system echo a b"});
    const auto t = state.trace();
    EXPECT_EQ(grep(t, "name 'remote.bin'").size(), 1u);
    EXPECT_EQ(grep(t, "name '" + path + "'").size(), 1u) << "without a second argument, the path as typed";
    EXPECT_EQ(grep(t, "command line 'echo a b'").size(), 1u);
    EXPECT_EQ(grep(t, "command line 'echo'").size(), 1u) << "unquoted, only the first word";
}

} // namespace
