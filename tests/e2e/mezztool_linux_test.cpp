// mezztool on the real device layer of a machine without the instrument's
// devices: the first device it needs is /dev/mem, and the failure is the
// real one.  The run sees an empty /dev of its own (a private mount
// namespace), so a host with a real /dev/mem runs the case too.
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string read_all(const std::string &path)
{
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool in_ci()
{
    const char *ci = getenv("CI");
    return ci != nullptr && strcmp(ci, "true") == 0;
}

// A mount namespace of this process's own with an empty tmpfs on /dev;
// false when this machine lets it make none (no root, no user namespaces).
bool enter_empty_dev()
{
    if (unshare(CLONE_NEWNS) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return false;
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") == 0;
}

// mezztool -i run in a child that sees the empty /dev; the child's results
// come back through files in `folder`.  false when no namespace could be made.
bool run_without_dev(const testsupport::StateFolder &folder, testsupport::RunResult &r)
{
    constexpr int kNoNamespace = 99;
    const std::string out = folder.path() + "/out", err = folder.path() + "/err";
    fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        if (!enter_empty_dev())
            _exit(kNoNamespace);
        const auto run = testsupport::run_program(MEZZTOOL, {"mezztool", "-i"});
        std::ofstream(out) << run.out;
        std::ofstream(err) << run.err;
        _exit(run.status < 0 ? 128 : run.status);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == kNoNamespace)
        return false;
    r.status = WIFEXITED(status) && WEXITSTATUS(status) != 128 ? WEXITSTATUS(status) : -1;
    r.out = read_all(out);
    r.err = read_all(err);
    return true;
}

TEST(MezztoolOnLinux, WithoutDevMemTheWindowOpenFailsWithErrno2)
{
    testsupport::StateFolder folder;
    testsupport::RunResult r;
    if (!run_without_dev(folder, r)) {
        if (access("/dev/mem", F_OK) == 0) {
            if (in_ci())
                FAIL() << "this machine has /dev/mem and cannot make a private mount namespace to hide it";
            GTEST_SKIP() << "this machine has /dev/mem and cannot make a private mount namespace to hide it";
        }
        r = testsupport::run_program(MEZZTOOL, {"mezztool", "-i"});
    }
    EXPECT_EQ(r.err, "Error at line 47, file mem_map.cpp (2) [No such file or directory]\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(testsupport::normalize_build_stamp(r.out),
              "\nMezzanine Application - (c) Ovra Broadcast Instruments\nCompiled on <date> at <time>\n");
}

} // namespace
