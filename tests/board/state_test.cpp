// The state folder: changes of several files in one step, what the next start
// does with what a killed run left, and changes that cannot be kept.
#include "sim/state.h"
#include "tests/support/run_program.h"

#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using testsupport::StateFolder;

// A process id that no process has any more.
std::string dead_pid()
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    waitpid(pid, nullptr, 0);
    return std::to_string(pid);
}

TEST(StateDir, AChangeCommittedBeforeAKillIsFinishedAtTheNextStart)
{
    StateFolder folder;
    folder.write("dev/a.txt", "old a");
    folder.write("dev/b.txt", "old b");
    // The rename of b fails after the commit, as if the run had been killed
    // between the two renames.
    ASSERT_EQ(rename((folder.path() + "/dev/b.txt").c_str(), (folder.path() + "/dev/b.keep").c_str()), 0);
    ASSERT_EQ(mkdir((folder.path() + "/dev/b.txt").c_str(), 0755), 0);
    folder.write("dev/b.txt/x", "");
    sim::StateDir state(folder.path());
    EXPECT_THROW(state.write_together({{"dev/a.txt", "new a"}, {"dev/b.txt", "new b"}}), sim::StateError);
    EXPECT_EQ(folder.read("dev/a.txt"), "new a");
    ASSERT_EQ(system(("rm -r '" + folder.path() + "/dev/b.txt'").c_str()), 0);

    sim::StateDir next(folder.path());
    next.recover();
    EXPECT_EQ(folder.read("dev/a.txt"), "new a");
    EXPECT_EQ(folder.read("dev/b.txt"), "new b");
    EXPECT_EQ(folder.read("dev/b.keep"), "old b");
    EXPECT_FALSE(folder.exists(".instrument-journal." + std::to_string(getpid())));
}

TEST(StateDir, TheNextStartRemovesWhatKilledRunsLeftAndNothingOfRunsStillGoing)
{
    StateFolder folder;
    const std::string dead = dead_pid();
    folder.write("xp2/flash.bin", "rows");
    const std::vector<std::string> left = {"xp2/flash.bin.instrument-tmp." + dead,
                                           "slot2/flash.hex.instrument-tmp." + dead,
                                           ".instrument-journal." + dead + ".instrument-tmp." + dead};
    for (const auto &name : left)
        folder.write(name, "half written");
    // Staged by a run still going (process 1 always runs); and a file of the
    // mezzanine CPU that merely looks like one.
    const std::string running = "xp2/config.txt.instrument-tmp.1";
    folder.write(running, "being written");
    folder.write("mezzanine/files/report.tmp12", "kept");
    // A journal committed by a run killed before its renames: they are done now.
    folder.write("xp2/config.txt.instrument-tmp." + dead, "usercode = 0x00000000\n");
    folder.write(".instrument-journal." + dead, "xp2/config.txt.instrument-tmp." + dead + "\nxp2/config.txt\n");

    sim::StateDir(folder.path()).recover();
    for (const auto &name : left)
        EXPECT_FALSE(folder.exists(name)) << name;
    EXPECT_FALSE(folder.exists(".instrument-journal." + dead));
    EXPECT_EQ(folder.read("xp2/config.txt"), "usercode = 0x00000000\n");
    EXPECT_EQ(folder.read("xp2/flash.bin"), "rows");
    EXPECT_TRUE(folder.exists(running));
    EXPECT_TRUE(folder.exists("mezzanine/files/report.tmp12"));
}

// Writes beyond `bytes` fail as on a full disk while the object lives.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        old_handler_ = signal(SIGXFSZ, SIG_IGN);
        const rlimit lim{bytes, saved_.rlim_max};
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit saved_{};
    sighandler_t old_handler_;
};

TEST(StateDir, AChangeThatCannotBeKeptLeavesTheOldContentsAndNoTemporaryFile)
{
    StateFolder folder;
    folder.write("dev/a.txt", "old a");
    folder.write("dev/b.txt", "old b");
    sim::StateDir state(folder.path());
    const std::string big(5000, 'x');
    const struct {
        const char *what;
        std::function<void()> change;
    } changes[] = {
        {"one file", [&] { state.write("dev/a.txt", big); }},
        {"two files", [&] { state.write_together({{"dev/a.txt", "new a"}, {"dev/b.txt", big}}); }},
        {"in place", [&] { state.overwrite("dev/a.txt", 4000, "y"); }},
    };
    for (const auto &c : changes) {
        FileSizeLimit limit(1000);
        try {
            c.change();
            ADD_FAILURE() << c.what;
        } catch (const sim::StateError &e) {
            EXPECT_NE(std::string(e.what()).find(folder.path() + "/dev/"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("File too large (the state folder keeps what it held before)"),
                      std::string::npos)
                << e.what();
        }
        EXPECT_EQ(folder.read("dev/a.txt"), "old a") << c.what;
        EXPECT_EQ(folder.read("dev/b.txt"), "old b") << c.what;
        EXPECT_EQ(system(("test -z \"$(find '" + folder.path() + "' -name '*.instrument-*')\"").c_str()), 0)
            << c.what;
    }
}

} // namespace
