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

std::string params(const std::string &first)
{
    return "Execute command: \"params\"\ngNumber[0] = 0x0000000" + first + " (" + first +
           ")\ngNumber[1] = 0x00000000 (0)\ngNumber[2] = 0x00000000 (0)\ngNumber[3] = 0x00000000 (0)\n"
           "gString[0] = \"" + first + "\"\ngString[1] = \"\"\ngString[2] = \"\"\ngString[3] = \"\"\n";
}

// A console whose standard input is a pipe or a file runs its lines as -x
// runs one, up to "quit" or the end of the input, and fails when any failed.
TEST(ConsoleOneShot, ConsoleWithoutATerminalRunsItsInputLineByLine)
{
    const std::string long_line = "#" + std::string(127, 'x');
    const std::string kEatInput = "cat; for f in 3 4 5 6 7 8 9; do eval \"timeout 2 cat <&$f\"; done 2>/dev/null; true";
    const struct {
        const char *what;
        std::vector<std::string> args;
        std::string input;
        std::string out; // after the presence lines
        int status;
    } cases[] = {
        {"up to quit", {"-c"}, "params 1\nquit\nparams 2\n", params("1") + "Execute command: \"quit\"\n", 0},
        {"the other options are not run", {"-i", "-x", "params", "-c"}, "params 1\n", params("1"), 0},
        {"to the end, a failed line fails the run", {"-c"}, "bogus\nparams 2\n",
         "Unknown command: \"bogus\"\n" + params("2"), 2},
        {"a last line without its line feed, empty lines, CR LF", {"-c"}, "\n\nparams 3\r\n\nparams 4",
         params("3") + params("4"), 0},
        // cat would print the lines after it if it could read them, on its
        // standard input or on any other descriptor it was left.
        {"a shell command cannot take the lines after it", {"-c"}, "#" + kEatInput + "\nparams 5\n",
         "Execute shell command \"" + kEatInput + "\"\n" + params("5"), 0},
        {"a shell command that fails", {"-c"}, "#exit 3\nparams 6\n",
         "Execute shell command \"exit 3\"\n" + params("6"), 2},
        {"a line over the limit runs nothing", {"-c"}, long_line + "\nparams 7\n",
         "Console command too long: 128 characters, at most 127\n" + params("7"), 2},
        {"nothing at all", {"-c"}, "", "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        StateFolder state;
        const RunResult r = mezztool(state, c.args, c.input);
        EXPECT_EQ(after_presence(r.out), c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, c.status);
        const auto t = state.trace();
        ASSERT_FALSE(grep(t, "router mode 5").empty());
        EXPECT_FALSE(grep(t, "kernel close fd 67").empty()) << "link closed";
        EXPECT_FALSE(grep(t, "munmap physical 0x48000000").empty());
    }
}

TEST(ConsoleOneShot, AStopSignalEndsAConsoleWithoutATerminal)
{
    StateFolder state("signal = SIGHUP 3 kernel wait for input\n");
    const RunResult r = mezztool(state, {"-c"}, "params 1\n");
    EXPECT_EQ(after_presence(r.out), "");
    EXPECT_EQ(r.status, 128 + 1);
    EXPECT_FALSE(grep(state.trace(), "kernel close fd 67").empty()) << "link closed";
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
    EXPECT_EQ(testsupport::sent_in(state.trace(), "spidev2.0 msg router 5:"),
              std::vector<std::string>{"48 f0 ff 07 00 00 00"});
}

// The commands that act on numbers take only whole numbers in their range
// and refuse anything else before a frame goes out; a missing argument
// reads as 0 except where the command cannot do without it.
TEST(ConsoleOneShot, NumbersAreTakenWholeAndInRangeOrTheCommandIsRefused)
{
    const std::string address = " (a register address is -0xFFFF to 0xFFFF)";
    const std::string number = " (a number is -2147483648 to 4294967295)";
    const struct {
        std::string line;
        std::string out; // after the "Execute command" line
        bool refused;
    } cases[] = {
        {"power on", "Bad number: 'on'\n", true},
        {"power", "Missing number: power needs a flag: 1 on, 0 off\n", true},
        {"power ''", "Missing number: power needs a flag: 1 on, 0 off\n", true},
        {"po -", "Bad number: '-'\n", true},
        {"reset off", "Bad number: 'off'\n", true},
        {"fwrite 0x10 abc", "Bad number: 'abc'\n", true},
        {"fwrite 0x10", "Missing number: fwrite needs an address and a value\n", true},
        {"fw 1e3 1", "Bad number: '1e3'\n", true},
        {"fw 0x10 0x123456789", "Bad number: '0x123456789'" + number + "\n", true},
        {"xw 0x10 4294967296", "Bad number: '4294967296'" + number + "\n", true},
        {"xw 0x10 -2147483649", "Bad number: '-2147483649'" + number + "\n", true},
        {"fw 0x10 99999999999999999999999", "Bad number: '99999999999999999999999'" + number + "\n", true},
        {"fr 0b101", "Bad number: '0b101'\n", true},
        {"fr 12ab", "Bad number: '12ab'\n", true},
        {"fr 0x", "Bad number: '0x'\n", true},
        {"fr +5", "Bad number: '+5'\n", true},
        {"fr 0x1FFFF", "Bad number: '0x1FFFF'" + address + "\n", true},
        {"fr -65536", "Bad number: '-65536'" + address + "\n", true},
        {"metadata two", "Bad number: 'two'\n", true},
        // The ends of the ranges; a negative address counts from the top.
        {"fw -0xFFFF 4294967295", "Mezz FPGA Write 0x0001 = 0xffffffff (4294967295)\n", false},
        {"fw 0Xffff -2147483648", "Mezz FPGA Write 0xffff = 0x80000000 (2147483648)\n", false},
        {"fw 010 0", "Mezz FPGA Write 0x000a = 0x00000000 (0)\n", false},
        {"fr", "Mezz FPGA Read 0x0000 = 0x00000000 (0)\n", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        StateFolder state;
        const RunResult r = mezztool(state, {"-x", c.line});
        const std::string out = after_presence(r.out);
        EXPECT_EQ(out.substr(out.find('\n') + 1), c.out);
        EXPECT_EQ(r.status, c.refused ? 2 : 0);
        EXPECT_EQ(grep(state.trace(), "msg router 5").empty(), c.refused) << "no frame for a refused line";
    }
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
