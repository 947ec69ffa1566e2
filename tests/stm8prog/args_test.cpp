// The command line: what is refused before any device is touched.
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

namespace {

constexpr const char *kBanner = "STM8 Programmer Application - (c) Ovra Broadcast Instruments\n"
                                "Compiled on <date> at <time>\n";

TEST(Stm8progArguments, RefusedBeforeAnyDeviceIsOpened)
{
    const struct {
        std::vector<std::string> argv;
        const char *out;
    } cases[] = {
        {{"stm8prog"},
         "Usage: stm8prog Slot(1-4) [filename]\n OR\n Slot(1-4) [-E (erase)] [-BL] (Set Boot Loader flags)\n"},
        {{"stm8prog", "0"}, "Invalid slot 0\n"},
        {{"stm8prog", "5", "-E"}, "Invalid slot 5\n"},
        {{"stm8prog", "-1"}, "Invalid slot -1\n"},
        {{"stm8prog", "x", "-TS"}, "Invalid slot 0\n"},
        {{"stm8prog", "2", "/nonexistent/app.s19"}, "Couldn't find file: /nonexistent/app.s19\n"},
        // Mode words are case-sensitive: anything else names a file.
        {{"stm8prog", " 3x", "-bl"}, "Couldn't find file: -bl\n"},
    };
    for (const auto &c : cases) {
        // No state folder and no trace: a device opened here would show on a real board.
        const auto r = testsupport::run_program(STM8PROG, c.argv);
        EXPECT_EQ(testsupport::normalize_build_stamp(r.out), std::string(kBanner) + c.out) << c.argv.size();
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 1);
    }
}

} // namespace
