// mezztool's XP2 commands as a user runs them: one-shot lines against the
// simulated board, with the XP2's contents kept in the state folder between runs.
#include "tests/console/pty_session.h"
#include "tests/support/run_program.h"
#include "tests/xp2/jedec_files.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

using testsupport::grep;
using testsupport::run_program;
using testsupport::StateFolder;
using xp2test::hex32;
using xp2test::program_transcript;


// Standard output after the start-up lines.
std::string after_startup(const std::string &out)
{
    const std::string present = "Mezzanine is present\n";
    const auto at = out.find(present);
    return at == std::string::npos ? out : out.substr(at + present.size());
}

testsupport::RunResult mezztool(const StateFolder &state, const std::string &line)
{
    return run_program(MEZZTOOL, {"mezztool", "-x", line}, state.env());
}

TEST(Xp2OneShot, ProgramThenFidsInTheNextRun)
{
    StateFolder files;
    const auto g = xp2test::generate(files, "design.jed", {"--seed", "77", "--layout", "wrapped"});
    StateFolder state;
    const auto r = mezztool(state, "program " + g.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(after_startup(r.out), "Execute command: \"program\"\n" + program_transcript(g.crc));
    EXPECT_TRUE(state.read("xp2/flash.bin") == g.packed);
    // The router is back in mode 5 at the end: the link reaches the mezzanine FPGA again.
    const auto modes = grep(state.trace(), "router mode");
    ASSERT_FALSE(modes.empty());
    EXPECT_NE(modes.back().find("mode 5"), std::string::npos) << modes.back();

    const auto f = mezztool(state, "fids");
    EXPECT_EQ(f.status, 0);
    EXPECT_EQ(after_startup(f.out),
              "Execute command: \"fids\"\nXP2 JEDEC ID = 0x01299043\nXP2 usercode = " + hex32(g.crc) +
                  "\nDONE is high\n");
}

// A file whose checksums do not hold is refused before the XP2 is touched,
// by `program` (status 2, the flash and DONE as they were) and by jedecload.
TEST(Xp2OneShot, ACorruptedFileIsRefusedBeforeTheEraseAndByJedecload)
{
    StateFolder files;
    const auto g = xp2test::generate(files, "design.jed", {"--seed", "30"});
    std::string text = xp2test::read_all(g.path);
    const auto fuse = text.find("L0000000\r\n") + 10 + 100;
    text[fuse] = text[fuse] == '0' ? '1' : '0';
    const std::string bad = xp2test::write_text(files, "flipped.jed", text);

    StateFolder state;
    ASSERT_EQ(mezztool(state, "program " + g.path).status, 0);
    const std::string flash = state.read("xp2/flash.bin");
    const std::string config = state.read("xp2/config.txt");
    std::ofstream(state.trace_path(), std::ios::trunc).close();
    const auto r = mezztool(state, "program " + bad);
    EXPECT_EQ(r.status, 2);
    const auto refused = r.out.find("Data load failed: line 15518: fuse checksum C");
    ASSERT_NE(refused, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("expected C", refused), std::string::npos);
    EXPECT_EQ(r.out.find("Enter background programming mode"), std::string::npos);
    EXPECT_TRUE(grep(state.trace(), "[out ac 00 00 00]").empty());
    EXPECT_TRUE(state.read("xp2/flash.bin") == flash);
    EXPECT_EQ(state.read("xp2/config.txt"), config);

    const auto j = run_program(JEDECLOAD, {"jedecload", bad});
    EXPECT_EQ(j.status, 2);
    EXPECT_EQ(j.out.substr(j.out.find("Data load failed")), r.out.substr(refused, r.out.find('\n', refused) + 1 - refused));
}

// After an erase the board is still present and its board ID still reads,
// but the XP2's register link answers all ones until a program; the state
// folder carries DONE from run to run.
TEST(Xp2OneShot, AnErasedXp2LeavesTheRegisterLinkSilentInLaterRunsUntilAProgram)
{
    StateFolder files;
    const auto g = xp2test::generate(files, "design.jed", {"--seed", "21"});
    StateFolder state("xp2.erase_ms = 0\n");
    ASSERT_EQ(mezztool(state, "erase").status, 0);
    for (const bool programmed : {false, true}) {
        std::ofstream(state.trace_path(), std::ios::trunc).close();
        const auto r = run_program(MEZZTOOL, {"mezztool", "-i"}, state.env());
        EXPECT_EQ(r.status, programmed ? 0 : 2);
        EXPECT_EQ(after_startup(r.out),
                  std::string("Mezz Board ID = 0x05\nFPGA Revision = ") +
                      (programmed ? "0x12\n"
                                  : "0xff\nThe mezzanine FPGA does not answer (revision 0xff): its configuration may "
                                    "be erased; see fids\n"));
        const auto f = mezztool(state, "fids");
        EXPECT_EQ(f.status, 0);
        EXPECT_NE(f.out.find(programmed ? "\nDONE is high\n" : "\nDONE is low\n"), std::string::npos) << f.out;
        EXPECT_EQ(grep(state.trace(), "! frame ").empty(), programmed);
        if (!programmed) {
            ASSERT_EQ(mezztool(state, "program " + g.path).status, 0);
        }
    }
}

TEST(Xp2OneShot, VendorFileProgramsAndItsCrcBecomesTheUsercode)
{
    const std::string path = xp2test::vendor_file("lfxp2-5e-design-b.jed");
    if (path.empty())
        GTEST_SKIP() << "the vendor's JEDEC files are not on this machine";
    StateFolder state;
    const auto r = mezztool(state, "prog " + path);
    EXPECT_EQ(r.status, 0);
    const auto at = r.out.find("CRC32 of data: ");
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string crc = r.out.substr(at + 15, 10);
    EXPECT_NE(r.out.find("Verifying  : ................ OK\n"), std::string::npos);
    EXPECT_NE(r.out.find("DONE is high\n"), std::string::npos);
    const auto f = mezztool(state, "fid");
    EXPECT_NE(f.out.find("XP2 usercode = " + crc + "\n"), std::string::npos) << f.out;
}

TEST(Xp2OneShot, AFailedVerifyLeavesBackgroundModeAndTheNextRunStillReadsTheXp2)
{
    StateFolder files;
    const auto g = xp2test::generate(files, "design.jed", {"--seed", "8"});
    StateFolder state("xp2.fault.stuck_bit = 1937 79\n");
    const auto r = mezztool(state, "program " + g.path);
    EXPECT_EQ(r.status, 2) << "a failed programming is not a success";
    const auto expected = static_cast<uint8_t>(g.packed.back());
    char line[128];
    snprintf(line, sizeof line, "\nVerify failed at row 1937, byte 79. Expected 0x%02x, got 0x%02x\n", expected,
             expected ^ 0x80);
    EXPECT_NE(r.out.find(std::string(line) + "Terminate background programming mode\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Refresh FPGA"), std::string::npos);
    EXPECT_TRUE(grep(state.trace(), "[out c4 00 00 00]").empty());
    EXPECT_FALSE(grep(state.trace(), "[out 78 00 00 00]").empty());

    const auto f = mezztool(state, "fids");
    EXPECT_NE(f.out.find("XP2 JEDEC ID = 0x01299043\nXP2 usercode = 0x00000000\nDONE is low\n"), std::string::npos)
        << f.out;
    const auto e = mezztool(state, "erase");
    EXPECT_NE(e.out.find("DONE is low\nFPGA erased OK\n"), std::string::npos) << e.out;
}

// A signal in the middle of a programming run: the run ends between two
// rows, leaves background mode, hands the router back to the register link,
// closes the link and exits with 128 + the signal.  Real sleeps give the
// signal time to arrive while rows are written.
TEST(Xp2OneShot, ASignalEndsProgrammingBetweenRowsAndLeavesBackgroundMode)
{
    StateFolder files;
    const auto g = xp2test::generate(files, "design.jed", {"--seed", "8"});
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        StateFolder state("realtime = yes\nxp2.erase_ms = 50\n");
        testsupport::PtySession run(MEZZTOOL, {"mezztool", "-x", "program " + g.path}, state,
                                    testsupport::cooked_attributes());
        run.read_until("Programming: .");
        run.signal(sig);
        const std::string rest = run.read_to_end();
        EXPECT_EQ(run.wait(), 128 + sig);
        EXPECT_NE(rest.find("\nStopped by signal " + std::to_string(sig) + "\nTerminate background programming mode\n"),
                  std::string::npos)
            << rest;
        EXPECT_EQ(rest.find("Refresh"), std::string::npos);
        const auto t = state.trace();
        std::vector<std::string> after_rows;
        bool rows_seen = false;
        for (const auto &l : t) {
            rows_seen = rows_seen || l.find("[out e6 00 00 00]") != std::string::npos;
            if (rows_seen)
                after_rows.push_back(l);
        }
        ASSERT_FALSE(after_rows.empty());
        EXPECT_FALSE(grep(after_rows, "[out 78 00 00 00]").empty()) << "background mode left";
        EXPECT_TRUE(grep(after_rows, "[out c4 00 00 00]").empty()) << "no refresh after a stop";
        const auto modes = grep(t, "router mode ");
        ASSERT_FALSE(modes.empty());
        EXPECT_NE(modes.back().find("router mode 5"), std::string::npos) << "the router is back on the registers";
        EXPECT_FALSE(grep(t, "kernel close fd 67").empty()) << "link closed";
        EXPECT_FALSE(grep(t, "kernel munmap physical 0x48000000").empty());
    }
}

} // namespace

namespace {

// The XP2's saved contents and every file of the state folder but the trace.
std::string xp2_contents(const StateFolder &state)
{
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::recursive_directory_iterator(state.path()))
        names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    std::string listing;
    for (const auto &n : names)
        listing += n + "\n";
    return listing + state.read("xp2/flash.bin") + state.read("xp2/config.txt");
}

TEST(Xp2OneShot, VerifyAndDumpRunFromTheCommandLineAndLeaveTheStateFolderAsItWas)
{
    StateFolder files;
    const auto g = xp2test::generate(files, "design.jed", {"--seed", "41"});
    const auto other = xp2test::generate(files, "other.jed", {"--seed", "42"});
    StateFolder state;
    ASSERT_EQ(mezztool(state, "program " + g.path).status, 0);
    const std::string before = xp2_contents(state);
    const std::string copy = files.path() + "/copy.jed";
    const struct {
        std::string line;
        int status;
        std::string shows;
    } runs[] = {
        {"verify " + g.path, 0, "Verify OK\n"},
        {"d " + copy, 0, "Wrote \"" + copy + "\""},
        {"v " + copy, 0, "Verify OK\n"},
        {"verify " + other.path, 2, "\nVerify failed at row 0, byte "},
        {"verify /nonexistent.jed", 2, "Can't read JEDEC file \"/nonexistent.jed\"\n"},
        {"dump", 2, "dump needs the name of the file to write\n"},
    };
    for (const auto &run : runs) {
        const auto r = mezztool(state, run.line);
        EXPECT_EQ(r.status, run.status) << run.line << "\n" << r.out;
        EXPECT_NE(r.out.find(run.shows), std::string::npos) << run.line << "\n" << r.out;
        EXPECT_EQ(xp2_contents(state), before) << run.line;
    }
    EXPECT_TRUE(grep(state.trace(), "[out 24 00 00 00]").size() == 1) << "DONE cleared by the program run only";
}

// A signal while the rows are read: background mode is left, nothing is
// written, the temporary file is removed, 128 + the signal.
TEST(Xp2OneShot, ASignalEndsVerifyAndDumpBetweenRows)
{
    StateFolder files;
    const auto g = xp2test::generate(files, "design.jed", {"--seed", "43"});
    const std::string copy = files.path() + "/copy.jed";
    for (const bool dumping : {false, true}) {
        SCOPED_TRACE(dumping ? "dump" : "verify");
        StateFolder state("xp2.erase_ms = 0\n");
        ASSERT_EQ(mezztool(state, "program " + g.path).status, 0);
        state.write("board.txt", "realtime = yes\n");
        const std::string before = xp2_contents(state);
        testsupport::PtySession run(MEZZTOOL, {"mezztool", "-x", (dumping ? "dump " + copy : "verify " + g.path)},
                                    state, testsupport::cooked_attributes());
        run.read_until(dumping ? "Reading    : ." : "Verifying  : .");
        run.signal(SIGTERM);
        const std::string rest = run.read_to_end();
        EXPECT_EQ(run.wait(), 128 + SIGTERM);
        EXPECT_NE(rest.find("\nStopped by signal 15\nTerminate background programming mode\n"), std::string::npos)
            << rest;
        EXPECT_EQ(xp2_contents(state), before);
        for (const auto &e : std::filesystem::directory_iterator(files.path()))
            EXPECT_EQ(e.path().filename().string().rfind("copy", 0), std::string::npos) << "no file, no temporary file";
        const auto modes = grep(state.trace(), "router mode ");
        ASSERT_FALSE(modes.empty());
        EXPECT_NE(modes.back().find("router mode 5"), std::string::npos);
    }
}

} // namespace
