// The run-wide locks of the board's resources: a second program that needs a
// resource another one holds stops before touching anything and names the
// holder; programs on different resources run side by side.
#include "tests/support/run_program.h"
#include "tools/srecgen/records.h"

#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using testsupport::RunResult;
using testsupport::StateFolder;

constexpr const char *kStm8Banner = "STM8 Programmer Application - (c) Ovra Broadcast Instruments\n"
                                    "Compiled on <date> at <time>\n";

class RunLock : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(symlink(STM8_LOADER_DIR, (folder.path() + "/stm8_loader").c_str()), 0);
        // 200 bytes programmed one by one: 1.7 s of real time, as the waits are real.
        srecgen::Options options;
        folder.write("app.s19", srecgen::generate({{0x8000, {0x82, 0x00, 0x80, 0x80}},
                                                   {0x8004, srecgen::pattern(0x8004, 200)}},
                                                  options));
        ASSERT_NE(getcwd(old_, sizeof old_), nullptr);
        ASSERT_EQ(chdir(folder.path().c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(chdir(old_), 0); }

    // Runs `first`; once its output holds `cue`, stops it there (it still
    // holds what it took) and runs `second` to its end.  The board's waits
    // are real, so that `first` is still waiting when its cue arrives.
    std::pair<RunResult, RunResult> overlapping(const std::string &first_path, const std::vector<std::string> &first,
                                                const std::string &cue, const std::string &second_path,
                                                const std::vector<std::string> &second)
    {
        RunResult inner;
        bool started = false;
        auto outer = testsupport::run_program(
            first_path, first, folder.env(), "", [&](pid_t pid, const std::string &out) {
                if (started || out.find(cue) == std::string::npos)
                    return;
                started = true;
                first_pid = pid;
                kill(pid, SIGSTOP);
                inner = testsupport::run_program(second_path, second, folder.env());
                kill(pid, SIGCONT);
            });
        EXPECT_TRUE(started) << outer.out;
        outer.out = testsupport::normalize_build_stamp(outer.out);
        inner.out = testsupport::normalize_build_stamp(inner.out);
        return {outer, inner};
    }

    StateFolder folder{"realtime = yes\nmezz.cpu.busy_us = 1000000\n"};
    pid_t first_pid = 0;

private:
    char old_[4096] = {};
};

TEST_F(RunLock, ASecondStm8progStopsBeforeTouchingAnyCard)
{
    const auto [first, second] = overlapping(STM8PROG, {"stm8prog", "2", "app.s19"}, "Programming STM8 in slot 2",
                                             STM8PROG, {"stm8prog", "3", "app.s19"});
    EXPECT_EQ(first.status, 0) << first.out;
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, std::string(kStm8Banner) + "Cannot take the slot cards: in use by stm8prog (process " +
                              std::to_string(first_pid) + ")\n");
    EXPECT_TRUE(folder.exists("slot2/flash.hex"));
    EXPECT_FALSE(folder.exists("slot3/flash.hex"));
    // The trace holds one program's bus traffic: the second one never selected a slot.
    EXPECT_EQ(testsupport::grep(folder.trace(), "slot select <- 4").size(), 0u);
    EXPECT_EQ(testsupport::grep(folder.trace(), "kernel lock slot-cards held by stm8prog").size(), 1u);
}

TEST_F(RunLock, ASecondMezztoolStopsAndStm8progRunsBesideMezztool)
{
    const auto [first, second] = overlapping(MEZZTOOL, {"mezztool", "-s", "true"}, "Mezzanine is present", MEZZTOOL,
                                             {"mezztool", "-i"});
    EXPECT_EQ(first.status, 0) << first.out;
    EXPECT_EQ(second.status, 2);
    EXPECT_NE(second.out.find("Cannot take the mezzanine link: in use by mezztool (process " + std::to_string(first_pid) +
                              ")\n"),
              std::string::npos)
        << second.out;
    EXPECT_EQ(second.out.find("Mezzanine is present"), std::string::npos) << second.out;

    // A mezztool console line running stm8prog: two resources, two locks.
    folder.write("board.txt", "");
    const std::string emulator = EMULATOR;
    const std::string line = "#" + (emulator.empty() ? "" : emulator + " ") + STM8PROG + " 2 app.s19";
    const auto both = testsupport::run_program(MEZZTOOL, {"mezztool", "-x", line}, folder.env());
    EXPECT_EQ(both.status, 0) << both.out;
    EXPECT_NE(both.out.find("STM8 programmed OK"), std::string::npos) << both.out;
}

} // namespace
