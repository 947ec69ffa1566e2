// mezztool's -i, -f and -s options as a user runs them against the simulated
// mezzanine: transcripts of the main paths and of every failure, and what
// arrives on the mezzanine CPU's side (its folder and command record).
#include "tests/support/run_program.h"
#include "tests/support/mezztool_lines.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testsupport::grep;
using testsupport::normalize_build_stamp;
using testsupport::run_program;
using testsupport::RunResult;
using testsupport::StateFolder;

const std::string &kStart = testsupport::kMezzStart;
const std::string kDots(50, '.');

RunResult mezztool(const StateFolder &state, std::vector<std::string> args)
{
    args.insert(args.begin(), "mezztool");
    RunResult r = run_program(MEZZTOOL, args, state.env());
    r.out = normalize_build_stamp(r.out);
    return r;
}

// A file to send, outside the state folder, with permissions 0644.
std::string source_file(const StateFolder &scratch, const std::string &name, const std::string &contents)
{
    scratch.write(name, contents);
    const std::string path = scratch.path() + "/" + name;
    chmod(path.c_str(), 0644);
    return path;
}

std::string pattern(size_t size)
{
    std::string s(size, '\0');
    uint32_t x = 0x12345678;
    for (auto &c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 23);
    }
    return s;
}

TEST(MezztoolId, ReportsBoardIdThenFpgaRevision)
{
    const struct {
        const char *board;
        std::string out;
        const char *err;
        int status;
    } cases[] = {
        {"", "Mezz Board ID = 0x05\nFPGA Revision = 0x12\n", "", 0},
        {"mezz.id.register = 0x3C\nmezz.fpga.revision = 0xA7\n", "Mezz Board ID = 0xc3\nFPGA Revision = 0xa7\n", "",
         0},
        // A device that holds 0xFF reads as the same ID as a failed read; only the failure is status 2.
        {"mezz.id.register = 0xFF\n", "Mezz Board ID = 0x00\nFPGA Revision = 0x12\n", "", 0},
        {"mezz.fault.id_device = absent\n",
         "mezz_i2c_read_byte: NO ACK!\nCan't read Mezzanine Board ID\nMezz Board ID = 0x00\nFPGA Revision = 0x12\n", "",
         2},
        // An erased XP2 runs no design: the register link reads all ones.
        {"xp2.done = no\n",
         "Mezz Board ID = 0x05\nFPGA Revision = 0xff\nThe mezzanine FPGA does not answer (revision 0xff): its "
         "configuration may be erased; see fids\n",
         "", 2},
        // Messages 1 and 2 are the presence check; 3 is the revision read.
        {"fail.spi_message = /dev/spidev2.0 3\n",
         "Mezz Board ID = 0x05\nSPI 1: ERROR Reading Mezz FPGA\nFPGA Revision = 0xff\n",
         "Can't send SPI r/w message: Input/output error\n", 2},
    };
    for (const auto &c : cases) {
        StateFolder state(c.board);
        const RunResult r = mezztool(state, {"-i"});
        EXPECT_EQ(r.out, kStart + c.out) << c.board;
        EXPECT_EQ(r.err, c.err) << c.board;
        EXPECT_EQ(r.status, c.status) << c.board;
    }
}

TEST(MezztoolFile, ArrivesByteForByteWithItsHeaderAnd50Dots)
{
    StateFolder scratch;
    for (const size_t size : {0u, 1u, 2047u, 2048u, 2049u, 5000u, 1048576u}) {
        SCOPED_TRACE(size);
        StateFolder state;
        const std::string contents = pattern(size);
        const std::string path = source_file(scratch, "data.bin", contents);
        const RunResult r = mezztool(state, {"--file", path});
        const std::string n = std::to_string(size);
        EXPECT_EQ(r.out, kStart + "Send file 'data.bin', " + n + " bytes\nSending file :  " + kDots + " OK\nSent " + n +
                             " bytes\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(state.read("mezzanine/files/data.bin") == contents) << "stored file differs";
        const auto t = state.trace();
        EXPECT_EQ(grep(t, "mezz-cpu file header: size " + n + ", mode 0x81a4, word 0xffffffff, name 'data.bin' "
                          "(8 characters)")
                      .size(),
                  1u);
        EXPECT_EQ(grep(t, "mezz-fpga write 0x5000 <- 0x2").size(), (size + 2047) / 2048);
        EXPECT_EQ(grep(t, "mezz-cpu file 'data.bin' stored as mezzanine/files/data.bin: " + n + " bytes").size(), 1u);
        EXPECT_TRUE(grep(t, "! ").empty());
    }
}

TEST(MezztoolFile, NameIsThePathsLastPartCutTo116Characters)
{
    StateFolder scratch;
    StateFolder state;
    const std::string long_name(130, 'n');
    const std::string cut(116, 'n');
    const std::string path = source_file(scratch, long_name, "abc");
    const RunResult r = mezztool(state, {"-f", path});
    EXPECT_EQ(r.out, kStart + "Send file '" + cut + "', 3 bytes\nSending file :  " + kDots + " OK\nSent 3 bytes\n");
    EXPECT_EQ(state.read("mezzanine/files/" + cut), "abc");
    EXPECT_EQ(grep(state.trace(), "(116 characters, no terminator)").size(), 1u);
}

TEST(MezztoolSystem, CommandLinesAreRecordedInOrderAcrossRuns)
{
    StateFolder state;
    RunResult r = mezztool(state, {"-s", "ls -l /"});
    EXPECT_EQ(r.out, kStart + "Sending system command \"ls -l /\"\n");
    EXPECT_EQ(r.err, "");
    r = mezztool(state, {"--system", "echo 'a\\b'"});
    EXPECT_EQ(r.out, kStart + "Sending system command \"echo 'a\\b'\"\n");
    EXPECT_EQ(state.read("mezzanine/commands.txt"), "ls -l /\necho 'a\\\\b'\n");
}

// A stop signal that arrives while a chunk is on its way: that chunk is
// completed, no other follows, and the run ends with 128 + the signal that
// came first, whatever comes after it.
TEST(MezztoolFile, AStopSignalEndsTheTransferBetweenChunksAndTheFirstSignalDecides)
{
    StateFolder scratch;
    const std::string path = source_file(scratch, "data.bin", pattern(10000));
    const struct {
        const char *what;
        std::string board;
        int signal;
    } cases[] = {
        {"one signal", "signal = SIGTERM 2 mezz-fpga shared RAM write\n", 15},
        {"two at once", "signal = SIGHUP 2 mezz-fpga shared RAM write\nsignal = SIGTERM 2 mezz-fpga shared RAM write\n",
         1},
        {"another while the run winds up",
         "signal = SIGINT 2 mezz-fpga shared RAM write\nsignal = SIGTERM 1 kernel munmap physical 0x20000000\n", 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        StateFolder state(c.board);
        const RunResult r = mezztool(state, {"-f", path});
        EXPECT_EQ(r.status, 128 + c.signal);
        EXPECT_NE(r.out.find("Sending file :  " + std::string(10, '.') + "\nStopped by signal " +
                             std::to_string(c.signal) + "\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find(" OK"), std::string::npos) << r.out;
        const auto t = state.trace();
        EXPECT_EQ(grep(t, "mezz-fpga shared RAM write").size(), 2u) << "the header and the first chunk only";
        EXPECT_EQ(grep(t, "mezz-fpga write 0x5000 <- 0x2").size(), 1u) << "the first chunk is completed";
        EXPECT_FALSE(grep(t, "kernel munmap physical 0x48000000").empty()) << "the run still released the board";
    }
}

TEST(MezztoolId, TheBoardIdBusStartsIdleWithBothLinesHigh)
{
    // A run's first line change releases both lines; its START then pulls
    // SDA low while SCL stays high, and only after that does SCL fall.
    StateFolder state;
    ASSERT_EQ(mezztool(state, {"-i"}).status, 0);
    const auto stores = grep(state.trace(), "fpga store i2c lines <- ");
    ASSERT_GE(stores.size(), 3u);
    EXPECT_NE(stores[0].find("<- 3 (SDA 1 SCL 1)"), std::string::npos) << stores[0];
    EXPECT_NE(stores[1].find("<- 2 (SDA 0 SCL 1)"), std::string::npos) << stores[1];
    EXPECT_NE(stores[2].find("<- 0 (SDA 0 SCL 0)"), std::string::npos) << stores[2];
}

TEST(MezztoolOptions, IdFileAndSystemRunInThatOrderWhateverTheCommandLine)
{
    StateFolder scratch;
    StateFolder state;
    const std::string path = source_file(scratch, "x", "");
    const RunResult r = mezztool(state, {"-s", "sync", "-f", path, "-i"});
    EXPECT_EQ(r.out, kStart + "Mezz Board ID = 0x05\nFPGA Revision = 0x12\nSend file 'x', 0 bytes\nSending file :  " +
                         kDots + " OK\nSent 0 bytes\nSending system command \"sync\"\n");
    EXPECT_EQ(state.read("mezzanine/commands.txt"), "sync\n");
}

TEST(MezztoolFailures, MailboxFailureRowsGiveTheirMessages)
{
    StateFolder scratch;
    const std::string five_k = source_file(scratch, "five.bin", pattern(5000));
    const std::string timeout = "Timeout writing instruction\n";
    const std::string data_start = "Send file 'five.bin', 5000 bytes\nSending file :  ";
    const struct {
        const char *what;
        const char *board;
        std::vector<std::string> args;
        std::string out;
        std::string err;
        size_t instructions;
    } cases[] = {
        {"busy never clears: command", "mezz.fault.busy = stuck\n", {"-s", "ls"},
         "Sending system command \"ls\"\n", timeout, 0},
        {"CPU never boots: command", "mezz.fault.boot = never\n", {"-s", "ls"}, "Sending system command \"ls\"\n",
         timeout, 0},
        {"CPU held in reset: command", "mezz.cpu = reset\n", {"-s", "ls"}, "Sending system command \"ls\"\n", timeout,
         0},
        {"busy never clears: file start", "mezz.fault.busy = stuck\n", {"-f", five_k},
         "Send file 'five.bin', 5000 bytes\nCan't start file transfer!\n", timeout, 0},
        // The header and the first chunk are taken, the second chunk is not, nor the end.
        {"data instruction", "mezz.fault.busy_after = 2\n", {"-f", five_k},
         data_start + std::string(20, '.') + "\nERROR during file transfer\nError closing file\n", timeout + timeout,
         2},
        {"end instruction", "mezz.fault.busy_after = 4\n", {"-f", five_k},
         data_start + kDots + " OK\nSent 5000 bytes\nError closing file\n", timeout, 4},
        {"command too long", "", {"-s", std::string(2048, 'c')}, "Command too long, can't send!\n", "", 0},
        {"missing file", "", {"-f", "/nonexistent/x.bin"}, "",
         "No such file or directory opening file '/nonexistent/x.bin'\n", 0},
        // Message 3 is the first on the link, the busy reading; message 4 the shared RAM write.
        {"shared RAM write fails", "fail.spi_message = /dev/spidev2.0 4\n", {"-s", "ls"},
         "Sending system command \"ls\"\nSPI 1: ERROR Writing Shared RAM\n",
         "Can't send SPI w/w message: Input/output error\n", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        StateFolder state(c.board);
        const RunResult r = mezztool(state, c.args);
        EXPECT_EQ(r.out, kStart + c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 2) << "every row is a failure";
        EXPECT_EQ(grep(state.trace(), "mezz-fpga write 0x5000").size(), c.instructions);
    }
}

TEST(MezztoolFailures, AnythingButARegularFileIsRefusedBeforeAByteGoesToTheBoard)
{
    StateFolder scratch;
    const std::string fifo = scratch.path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const struct {
        std::string path;
        const char *kind;
    } files[] = {{scratch.path(), "directory"}, {fifo, "FIFO"}, {"/dev/null", "character device"}};
    for (const auto &f : files) {
        for (const bool console : {false, true}) {
            SCOPED_TRACE(f.path + (console ? " (file command)" : " (-f)"));
            StateFolder state;
            const RunResult r = console ? mezztool(state, {"-x", "file " + f.path}) : mezztool(state, {"-f", f.path});
            EXPECT_EQ(r.out, kStart + (console ? "Execute command: \"file\"\n" : ""));
            EXPECT_EQ(r.err, "'" + f.path + "' is a " + f.kind + ", not a regular file\n");
            EXPECT_EQ(r.status, 2);
            EXPECT_TRUE(grep(state.trace(), "mezz-fpga").empty()) << "no header, no file on the mezzanine";
        }
    }
}

TEST(MezztoolFailures, FileTooLargeForTheHeaderFailsAtItsStatus)
{
    StateFolder scratch;
    const std::string path = scratch.path() + "/huge.bin";
    // A sparse file of 2 GiB, made the same way by 32-bit builds.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_LARGEFILE, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate64(fd, 0x80000000LL), 0);
    close(fd);
    StateFolder state;
    const RunResult r = mezztool(state, {"-f", path});
    EXPECT_EQ(r.out, kStart);
    EXPECT_EQ(r.err, "Value too large for defined data type getting file size of '" + path + "'\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(grep(state.trace(), "mezz-fpga").empty());
}

} // namespace
