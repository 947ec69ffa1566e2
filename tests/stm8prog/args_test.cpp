// The command line: what is refused before any device is touched, and the
// options that only print.
#include "tests/support/run_program.h"
#include "version.h"

#include <gtest/gtest.h>

namespace {

constexpr const char *kBanner = "STM8 Programmer Application - (c) Ovra Broadcast Instruments\n"
                                "Compiled on <date> at <time>\n";
// A wrong command line gets exactly these lines; --help adds the options.
constexpr const char *kUsage =
    "Usage: stm8prog Slot(1-4) [filename]\n OR\n Slot(1-4) [-E (erase)] [-BL] (Set Boot Loader flags)\n";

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
        // The slot is one of the words 1 to 4, shown as given when it is not.
        {{"stm8prog", "x", "-TS"}, "Invalid slot x\n"},
        {{"stm8prog", "4294967297", "app.s19"}, "Invalid slot 4294967297\n"},
        {{"stm8prog", "1abc", "app.s19"}, "Invalid slot 1abc\n"},
        {{"stm8prog", "02", "-E"}, "Invalid slot 02\n"},
        {{"stm8prog", "+2", "-E"}, "Invalid slot +2\n"},
        {{"stm8prog", " 2", "-E"}, "Invalid slot  2\n"},
        {{"stm8prog", "2 ", "-E"}, "Invalid slot 2 \n"},
        {{"stm8prog", "", "-E"}, "Invalid slot \n"},
        {{"stm8prog", "2", "/nonexistent/app.s19"},
         "Couldn't find file: /nonexistent/app.s19 (No such file or directory)\n"},
        {{"stm8prog", "2", "/etc/passwd/app.s19"}, "Couldn't open file: /etc/passwd/app.s19 (Not a directory)\n"},
        // Mode words are case-sensitive: anything else names a file.
        {{"stm8prog", "3", "-bl"}, "Couldn't find file: -bl (No such file or directory)\n"},
        // Nothing may follow the file or the mode word.
        {{"stm8prog", "2", "app.s19", "extra"}, usage},
        {{"stm8prog", "2", "-E", "-BL"}, usage},
        {{"stm8prog", "--fast", "2", "app.s19", "extra"}, usage},
        {{"stm8prog", "--read", "2", "/nonexistent/back.s19", "extra"}, usage},
        // The options stand alone before the slot, and exclude each other and the mode words.
        {{"stm8prog", "--fast"}, usage},
        {{"stm8prog", "--verify", "2"}, usage},
        {{"stm8prog", "--read", "2"}, usage},
        {{"stm8prog", "--fast", "--verify", "2", "app.s19"}, usage},
        {{"stm8prog", "--fast", "2", "-BL"}, usage},
        {{"stm8prog", "--read", "2", "--fast"}, usage},
        {{"stm8prog", "--fast", "9"}, "Invalid slot 9\n"},
        {{"stm8prog", "--verify", "2", "/nonexistent/app.s19"},
         "Couldn't find file: /nonexistent/app.s19 (No such file or directory)\n"},
        {{"stm8prog", "--read", "2", "/nonexistent/back.s19"},
         "ERROR: refused to write /nonexistent/back.s19: folder /nonexistent: No such file or directory\n"},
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
    EXPECT_EQ(testsupport::normalize_build_stamp(r.out),
              std::string(kBanner) + kUsage +
                  "Each of these on its own:\n"
                  " Slot(1-4) -TS                  tri-state every slot card's reset line and leave it so\n"
                  " --fast Slot(1-4) [filename]    program flash and data EEPROM in whole 128-byte blocks\n"
                  " --verify Slot(1-4) filename    compare the card with the file; writes nothing\n"
                  " --read Slot(1-4) outfile       read flash and data EEPROM into outfile: Intel HEX when its\n"
                  "                                name ends in .hex or .ihx, S-records otherwise\n"
                  " --help                         this text\n"
                  " --version                      the program's version\n"
                  "A file to program or verify is Motorola S-record or Intel HEX, told apart by its content.\n");
    EXPECT_EQ(r.status, 0);
    r = testsupport::run_program(STM8PROG, {"stm8prog", "--version"});
    EXPECT_EQ(r.out, std::string("stm8prog ") + INSTRUMENT_TOOLS_VERSION + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

} // namespace
