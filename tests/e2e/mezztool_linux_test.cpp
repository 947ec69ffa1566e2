// mezztool on the real device layer of a machine without the instrument's
// devices: the first device it needs is /dev/mem, and the failure is the
// real one.
#include "tests/support/run_program.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

TEST(MezztoolOnLinux, WithoutDevMemTheWindowOpenFailsWithErrno2)
{
    if (access("/dev/mem", F_OK) == 0)
        GTEST_SKIP() << "this machine has /dev/mem";
    const auto r = testsupport::run_program(MEZZTOOL, {"mezztool", "-i"});
    EXPECT_EQ(r.err, "Error at line 47, file mem_map.cpp (2) [No such file or directory]\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(testsupport::normalize_build_stamp(r.out),
              "\nMezzanine Application - (c) Ovra Broadcast Instruments\nCompiled on <date> at <time>\n");
}

} // namespace
