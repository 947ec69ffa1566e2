// Runs whose state the simulated instrument cannot keep: they stop at once
// with status 3 and a message naming the file, and the state folder keeps
// what it held before the change that failed.
#include "tests/support/run_program.h"
#include "tests/xp2/jedec_files.h"
#include "tools/srecgen/records.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testsupport::RunLimits;
using testsupport::StateFolder;

bool no_temporary_files(const StateFolder &folder)
{
    return system(("test -z \"$(find '" + folder.path() + "' -name '*.instrument-*')\"").c_str()) == 0;
}

TEST(KeepingState, AFullDiskDuringAnXp2EraseStopsTheRunBeforeTheEraseIsKept)
{
    StateFolder folder;
    const auto old_image = xp2test::generate(folder, "old.jed", {"--seed", "5"});
    const auto new_image = xp2test::generate(folder, "new.jed", {"--seed", "6"});
    auto env = folder.env();
    env.erase("SIM_TRACE");
    ASSERT_EQ(testsupport::run_program(MEZZTOOL, {"mezztool", "-x", "program " + old_image.path}, env).status, 0);

    // The erased flash (155040 bytes) cannot be written.
    RunLimits full;
    full.file_size = 100000;
    const auto r = testsupport::run_program(MEZZTOOL, {"mezztool", "-x", "program " + new_image.path}, env, "", {}, full);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "simulated instrument: " + folder.path() +
                         "/xp2/flash.bin: cannot write: File too large (the state folder keeps what it held before)\n");
    EXPECT_EQ(r.out.find("DONE is high"), std::string::npos) << r.out;
    // As the board was just before the erase: background mode entered, DONE cleared, the old rows.
    EXPECT_TRUE(folder.read("xp2/flash.bin") == old_image.packed);
    EXPECT_EQ(folder.read("xp2/config.txt"),
              "usercode = " + xp2test::hex32(old_image.crc) + "\ndone = no\nbackground = yes\n");
    EXPECT_TRUE(no_temporary_files(folder));
}

TEST(KeepingState, AReadOnlyFolderStopsTheRunBeforeItTouchesTheBoard)
{
    StateFolder folder;
    ASSERT_EQ(symlink(STM8_LOADER_DIR, (folder.path() + "/stm8_loader").c_str()), 0);
    srecgen::Options options;
    folder.write("app.s19", srecgen::generate({{0x8000, {0x82, 0x00, 0x80, 0x80}}}, options));
    ASSERT_EQ(chmod(folder.path().c_str(), 0555), 0);
    auto env = folder.env();
    env.erase("SIM_TRACE");
    RunLimits read_only;
    read_only.unprivileged = true; // root writes anywhere
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(folder.path().c_str()), 0);
    const auto r = testsupport::run_program(STM8PROG, {"stm8prog", "2", "app.s19"}, env, "", {}, read_only);
    ASSERT_EQ(chdir(old), 0);
    ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
    EXPECT_EQ(r.status, 3);
    // The run-wide lock of the slot cards is the first file it needs.
    EXPECT_EQ(r.err, "simulated instrument: " + folder.path() + "/slot-cards.lock: cannot open the lock: Permission denied\n");
    EXPECT_EQ(r.out.find("Programming"), std::string::npos) << r.out;
    EXPECT_FALSE(folder.exists("machxo.txt"));
    EXPECT_FALSE(folder.exists("slot2"));
}

TEST(KeepingState, ATraceOrBusDumpThatCannotBeWrittenStopsTheRun)
{
    StateFolder folder;
    const struct {
        const char *variable;
        std::string file;
        std::string error;
    } cases[] = {
        {"SIM_TRACE", folder.path() + "/no/such/trace.txt",
         folder.path() + "/no/such/trace.txt: cannot open the trace file: No such file or directory"},
        {"SIM_TRACE", "/dev/full", "/dev/full: cannot write the trace: No space left on device"},
        {"SIM_VCD", folder.path() + "/no/such/bus.vcd",
         folder.path() + "/no/such/bus.vcd: cannot open the bus dump: No such file or directory"},
    };
    for (const auto &c : cases) {
        const auto r = testsupport::run_program(MEZZTOOL, {"mezztool", "--id"},
                                                {{"SIM_STATE", folder.path()}, {c.variable, c.file}});
        EXPECT_EQ(r.status, 3) << c.file;
        EXPECT_EQ(r.err, "simulated instrument: " + c.error + "\n");
    }
}

} // namespace
