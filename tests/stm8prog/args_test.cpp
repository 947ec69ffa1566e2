// The command line: what is refused before any device is touched, and the
// options that only print.
#include "tests/support/run_program.h"
#include "version.h"

#include <gtest/gtest.h>

namespace {

constexpr const char *kBanner = "STM8 Programmer Application - (c) Ovra Broadcast Instruments\n"
                                "Compiled on <date> at <time>\n";
constexpr const char *kUsage =
    "Usage: stm8prog Slot(1-4) [filename]\n OR\n Slot(1-4) [-E (erase)] [-BL] (Set Boot Loader flags)\n"
    " OR --fast Slot(1-4) [filename] (block programming) OR --verify Slot(1-4) filename"
    " OR --read Slot(1-4) outfile OR --help OR --version\n";

TEST(Stm8progArguments, RefusedBeforeAnyDeviceIsOpened)
{
    const std::string usage = kUsage;
    const struct {
        std::vector<std::string> argv;
        std::string out;
    } cases[] = {
        {{"stm8prog"}, usage},
        {{"stm8prog", "0"}, "Invalid slot 0\n"},
        {{"stm8prog", "5", "-E"}, "Invalid slot 5\n"},
        {{"stm8prog", "-1"}, "Invalid slot -1\n"},
        {{"stm8prog", "x", "-TS"}, "Invalid slot 0\n"},
        {{"stm8prog", "2", "/nonexistent/app.s19"}, "Couldn't find file: /nonexistent/app.s19\n"},
        // Mode words are case-sensitive: anything else names a file.
        {{"stm8prog", " 3x", "-bl"}, "Couldn't find file: -bl\n"},
        // The options stand alone before the slot, and exclude each other and the mode words.
        {{"stm8prog", "--fast"}, usage},
        {{"stm8prog", "--verify", "2"}, usage},
        {{"stm8prog", "--read", "2"}, usage},
        {{"stm8prog", "--fast", "--verify", "2", "app.s19"}, usage},
        {{"stm8prog", "--fast", "2", "-BL"}, usage},
        {{"stm8prog", "--read", "2", "--fast"}, usage},
        {{"stm8prog", "--fast", "9"}, "Invalid slot 9\n"},
        {{"stm8prog", "--verify", "2", "/nonexistent/app.s19"}, "Couldn't find file: /nonexistent/app.s19\n"},
        {{"stm8prog", "--read", "2", "/nonexistent/back.s19"},
         "Couldn't create file: /nonexistent/back.s19.XXXXXX (No such file or directory)\n"},
    };
    for (const auto &c : cases) {
        // No state folder and no trace: a device opened here would show on a real board.
        const auto r = testsupport::run_program(STM8PROG, c.argv);
        EXPECT_EQ(testsupport::normalize_build_stamp(r.out), std::string(kBanner) + c.out) << c.argv.back();
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 1) << c.argv.back();
    }
}

TEST(Stm8progArguments, HelpAndVersion)
{
    auto r = testsupport::run_program(STM8PROG, {"stm8prog", "--help"});
    EXPECT_EQ(testsupport::normalize_build_stamp(r.out), std::string(kBanner) + kUsage);
    EXPECT_EQ(r.status, 0);
    r = testsupport::run_program(STM8PROG, {"stm8prog", "--version"});
    EXPECT_EQ(r.out, std::string("stm8prog ") + INSTRUMENT_TOOLS_VERSION + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

} // namespace
