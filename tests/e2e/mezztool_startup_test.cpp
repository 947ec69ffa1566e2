// mezztool's start-up and main flow, run as a user runs it, against board
// descriptions: banner, usage, presence detection, the link, the windows, and
// every set-up failure the device layer can show.
#include "tests/support/run_program.h"
#include "tests/support/mezztool_lines.h"
#include "version.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using testsupport::grep;
using testsupport::normalize_build_stamp;
using testsupport::run_program;
using testsupport::RunResult;
using testsupport::StateFolder;

const std::string &kBanner = testsupport::kMezzBanner;
const std::string kUsage = "Usage: mezztool [options]\n"
                           "  --console, -c               Run the console mode\n"
                           "  --id,      -i               Read the mezzanine board ID\n"
                           "  --file,    -f <filename>    Send a file to the mezzanine\n"
                           "  --system,  -s <sys_cmd>     Send a system command to the mezzanine\n"
                           "  --execute, -x <console_cmd> Execute a console mode command\n"
                           "  --help                      Print this help and exit\n"
                           "  --version                   Print the version and exit\n";
const std::string &kPresent = testsupport::kMezzPresent;

RunResult mezztool(const StateFolder &state, std::vector<std::string> args)
{
    args.insert(args.begin(), "mezztool");
    RunResult r = run_program(MEZZTOOL, args, state.env());
    r.out = normalize_build_stamp(r.out);
    return r;
}

// True when every needle occurs in `lines`, each after the previous one.
::testing::AssertionResult in_order(const std::vector<std::string> &lines, const std::vector<std::string> &needles)
{
    size_t at = 0;
    for (const auto &n : needles) {
        while (at < lines.size() && lines[at].find(n) == std::string::npos)
            ++at;
        if (at == lines.size())
            return ::testing::AssertionFailure() << "not found in order: " << n;
        ++at;
    }
    return ::testing::AssertionSuccess();
}

TEST(MezztoolStartup, UsageErrorsPrintTheUsageAndExitWithStatus1)
{
    const struct {
        std::vector<std::string> args;
        const char *err;
    } cases[] = {
        {{}, ""},
        {{"-q"}, "mezztool: invalid option -- 'q'\n"},
        {{"--bogus"}, "mezztool: unrecognized option '--bogus'\n"},
        {{"-i", "-f"}, "mezztool: option requires an argument -- 'f'\n"},
    };
    for (const auto &c : cases) {
        StateFolder state;
        const RunResult r = mezztool(state, c.args);
        EXPECT_EQ(r.out, kBanner + kUsage);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(state.read("trace.txt"), "") << "no hardware touched";
    }
}

TEST(MezztoolStartup, HelpAndVersionPrintOnStandardOutputAndExitWithStatus0)
{
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"--help"}, kUsage},
        {{"-i", "--help", "-x", "erase"}, kUsage},
        {{"--version"}, "mezztool " INSTRUMENT_TOOLS_VERSION "\n"},
        {{"--vers"}, "mezztool " INSTRUMENT_TOOLS_VERSION "\n"}, // getopt's unambiguous abbreviation
    };
    for (const auto &c : cases) {
        StateFolder state;
        const RunResult r = mezztool(state, c.args);
        EXPECT_EQ(r.out, c.out) << c.args[0];
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(state.read("trace.txt"), "") << "no hardware touched";
    }
    // An unknown option next to them is still a usage error.
    StateFolder state;
    const RunResult r = mezztool(state, {"--help", "-q"});
    EXPECT_EQ(r.out, kBanner + kUsage);
    EXPECT_EQ(r.status, 1);
}

TEST(MezztoolStartup, NonOptionArgumentsAloneTouchNoHardware)
{
    StateFolder state;
    const RunResult r = mezztool(state, {"somefile", "other"});
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(state.read("trace.txt"), "");
}

TEST(MezztoolStartup, PresentBoardGetsTheLinkAt12MHzInRouterMode5AndEverythingIsReleasedInOrder)
{
    StateFolder state;
    const RunResult r = mezztool(state, {"-x", "params"});
    EXPECT_EQ(r.out.substr(0, kBanner.size() + kPresent.size()), kBanner + kPresent);
    EXPECT_EQ(r.status, 0);
    const auto t = state.trace();
    EXPECT_TRUE(in_order(t, {
                                "kernel mmap physical 0x48000000 length 0x1100000",
                                "kernel mmap physical 0x20000000 length 0x1000000",
                                "kernel open /dev/spidev2.0",
                                "SPI_IOC_WR_MAX_SPEED_HZ 24000000",
                                "router mode 3: port 1 reaches presence device",
                                "spidev2.0 msg router 3: [out 01] +6us [in fe] +6us",
                                "spidev2.0 msg router 3: [out 03] +6us [in 01] +6us",
                                "kernel close fd 66",
                                "kernel open /dev/spidev2.0 -> fd 67",
                                "SPI_IOC_WR_MAX_SPEED_HZ 12000000 (clock 12000000 Hz)",
                                "router mode 5",
                                "kernel close fd 67",
                                "kernel munmap physical 0x20000000",
                                "kernel close fd 65",
                                "kernel munmap physical 0x48000000",
                                "kernel close fd 64",
                            }));
    EXPECT_TRUE(grep(t, "! ").empty()) << "nothing the hardware would refuse";
}

TEST(MezztoolStartup, AbsentBoardEndsAfterThePresenceLineWithoutOpeningTheLink)
{
    for (const char *board : {"mezzanine = absent\n", "presence.firmware = 0x00\n", "presence.firmware = 0xFE\n"}) {
        StateFolder state(board);
        const RunResult r = mezztool(state, {"-i"});
        const std::string firmware = std::string(board).find("0xFE") != std::string::npos ? "0xfe" : "0x00";
        EXPECT_EQ(r.out, kBanner + "CPU Board ID = 0x01\nFirmware reg = " + firmware + "\nMezzanine not present\n")
            << board;
        EXPECT_EQ(r.status, 2) << "the report asked for could not run";
        const auto t = state.trace();
        EXPECT_TRUE(grep(t, "router mode 5").empty()) << board;
        EXPECT_TRUE(grep(t, "12000000").empty()) << board;
        EXPECT_TRUE(in_order(t, {"munmap physical 0x20000000", "munmap physical 0x48000000"}));
    }
    // Every one-shot operation fails without a board, and so does a console
    // whose lines come from a pipe (a console on a terminal has nothing to report).
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"-f", "/etc/hostname"}, 2}, {{"-s", "ls"}, 2}, {{"-x", "params"}, 2}, {{"-c"}, 2}, {{"-c", "-i"}, 2},
    };
    for (const auto &c : cases) {
        StateFolder state("mezzanine = absent\n");
        EXPECT_EQ(mezztool(state, c.args).status, c.status) << c.args[0];
    }
}

TEST(MezztoolStartup, FailedPresenceReadsReportAndGoOnWithTheAnswerCell)
{
    {
        StateFolder state("fail.spi_message = /dev/spidev2.0 1\n");
        const RunResult r = mezztool(state, {"-x", "params"});
        const std::string expected = kBanner + "SPI 1: ERROR Reading CPU Board ID\nCPU Board ID = 0xff\n"
                                               "Firmware reg = 0x01\nMezzanine is present\n";
        EXPECT_EQ(r.out.substr(0, expected.size()), expected);
        EXPECT_EQ(r.err, "Can't send SPI r/w message: Input/output error\n");
        EXPECT_EQ(r.status, 0);
    }
    {
        // The cell still holds the board ID answer (0xFE), whose bit 0 says "not present".
        StateFolder state("fail.spi_message = /dev/spidev2.0 2 ETIMEDOUT\n");
        const RunResult r = mezztool(state, {"-i"});
        EXPECT_EQ(r.out, kBanner + "SPI 1: ERROR Reading MEZZ_NPRESENT\nCPU Board ID = 0x01\nFirmware reg = 0xfe\n"
                                   "Mezzanine not present\n");
        EXPECT_EQ(r.err, "Can't send SPI r/w message: Connection timed out\n");
        EXPECT_EQ(r.status, 2);
    }
}

TEST(MezztoolStartup, MemoryWindowFailuresPrintTheErrorLineAndExitWithStatus1)
{
    const struct {
        const char *board;
        const char *err;
        std::vector<std::string> mapped_before;
    } cases[] = {
        {"missing = /dev/mem\n", "Error at line 47, file mem_map.cpp (2) [No such file or directory]\n", {}},
        {"fail.mmap = 0x20000000\n", "Error at line 54, file mem_map.cpp (1) [Operation not permitted]\n",
         {"mmap physical 0x48000000"}},
        {"fail.mmap = 0x48000000 ENOMEM\n", "Error at line 54, file mem_map.cpp (12) [Cannot allocate memory]\n", {}},
        {"fail.munmap = 0x20000000\n", "Error at line 67, file mem_map.cpp (1) [Operation not permitted]\n",
         {"mmap physical 0x48000000", "mmap physical 0x20000000", "router mode 5"}},
    };
    for (const auto &c : cases) {
        StateFolder state(c.board);
        const RunResult r = mezztool(state, {"-i"});
        EXPECT_EQ(r.err, c.err) << c.board;
        EXPECT_EQ(r.status, 1) << c.board;
        const auto t = state.trace();
        EXPECT_TRUE(in_order(t, c.mapped_before)) << c.board;
        EXPECT_TRUE(grep(t, "kernel munmap").empty()) << c.board << ": nothing is undone before the exit";
    }
    // The window that stayed mapped is window 1, and the failed one came second.
    StateFolder state("fail.mmap = 0x20000000\n");
    mezztool(state, {"-i"});
    EXPECT_TRUE(in_order(state.trace(), {"mmap physical 0x48000000", "! mmap of physical 0x20000000 fails"}));
}

TEST(MezztoolStartup, SpiSetUpFailuresEndWithStatus1AfterLettingGoOfPortAndWindows)
{
    const struct {
        const char *board;
        const char *err;
    } cases[] = {
        {"missing = /dev/spidev2.0\n", "Can't open SPI device: No such file or directory\n"},
        {"fail.ioctl = /dev/spidev2.0 SPI_IOC_WR_MODE\n", "Can't set SPI mode: Input/output error\n"},
        {"fail.ioctl = /dev/spidev2.0 SPI_IOC_RD_MODE\n", "Can't get SPI mode: Input/output error\n"},
        {"fail.ioctl = /dev/spidev2.0 SPI_IOC_WR_BITS_PER_WORD EINVAL\n",
         "Can't set SPI bits per word: Invalid argument\n"},
        {"fail.ioctl = /dev/spidev2.0 SPI_IOC_RD_BITS_PER_WORD\n", "Can't get SPI bits per word: Input/output error\n"},
        {"fail.ioctl = /dev/spidev2.0 SPI_IOC_WR_MAX_SPEED_HZ\n", "Can't set SPI max speed hz: Input/output error\n"},
        {"fail.ioctl = /dev/spidev2.0 SPI_IOC_RD_MAX_SPEED_HZ\n", "Can't get SPI max speed hz: Input/output error\n"},
    };
    for (const auto &c : cases) {
        StateFolder state(c.board);
        const RunResult r = mezztool(state, {"-i"});
        EXPECT_EQ(r.out, kBanner) << c.board;
        EXPECT_EQ(r.err, c.err) << c.board;
        EXPECT_EQ(r.signal, 0) << c.board;
        EXPECT_EQ(r.status, 1) << c.board;
        const auto t = state.trace();
        // The windows go as at a normal end, window 0 first; the device
        // node, when it opened, before them.
        EXPECT_TRUE(in_order(t, {"munmap physical 0x20000000", "munmap physical 0x48000000"})) << c.board;
        const auto opened = grep(t, "open /dev/spidev2.0 -> fd ");
        if (!opened.empty()) {
            const std::string fd = opened[0].substr(opened[0].rfind(' ') + 1);
            EXPECT_TRUE(in_order(t, {"open /dev/spidev2.0 -> fd " + fd, "close fd " + fd, "munmap physical"}))
                << c.board;
        }
        EXPECT_TRUE(grep(t, "spidev2.0 msg").empty()) << c.board << ": nothing was sent";
    }
}

TEST(MezztoolStartup, UnusableBoardDescriptionIsRefusedBeforeAnythingRuns)
{
    StateFolder state("mezzanine = fitted\nmezzanine.colour = green\n");
    const RunResult r = mezztool(state, {"-i"});
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(r.err, "simulated instrument: " + state.path() + "/board.txt:2: unknown key 'mezzanine.colour'\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(state.read("trace.txt"), "");

    StateFolder unreadable;
    ASSERT_EQ(mkdir((unreadable.path() + "/board.txt").c_str(), 0755), 0);
    const RunResult d = mezztool(unreadable, {"-i"});
    EXPECT_EQ(d.err, "simulated instrument: " + unreadable.path() +
                         "/board.txt: cannot read the board description: Is a directory\n");
    EXPECT_EQ(d.status, 1);
}

} // namespace
