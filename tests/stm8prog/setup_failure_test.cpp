// A slot SPI port that cannot be set up ends stm8prog with status 1, the
// failing step and the system's reason, every window let go and no card
// touched.
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

namespace {

using testsupport::grep;
using testsupport::StateFolder;

TEST(Stm8progSetUp, SlotPortThatCannotBeSetUpEndsWithStatus1AfterLettingGoOfTheWindows)
{
    const struct {
        const char *board;
        const char *err;
    } cases[] = {
        {"missing = /dev/spidev4.0\n", "Can't open SPI device: No such file or directory\n"},
        {"fail.ioctl = /dev/spidev4.0 SPI_IOC_WR_MODE\n", "Can't set SPI mode: Input/output error\n"},
        {"fail.ioctl = /dev/spidev4.0 SPI_IOC_RD_MAX_SPEED_HZ EINVAL\n", "Can't get SPI max speed hz: Invalid argument\n"},
    };
    for (const auto &c : cases) {
        StateFolder state(c.board);
        const auto r = testsupport::run_program(STM8PROG, {"stm8prog", "3", "-TS"}, state.env());
        EXPECT_EQ(testsupport::normalize_build_stamp(r.out),
                  "STM8 Programmer Application - (c) Ovra Broadcast Instruments\n"
                  "Compiled on <date> at <time>\n"
                  "Setting ALL resets tri-state\n")
            << c.board;
        EXPECT_EQ(r.err, c.err) << c.board;
        EXPECT_EQ(r.signal, 0) << c.board;
        EXPECT_EQ(r.status, 1) << c.board;
        const auto t = state.trace();
        const auto unmapped = grep(t, "kernel munmap physical");
        ASSERT_EQ(unmapped.size(), 2u) << c.board;
        EXPECT_NE(unmapped[0].find("0x20000000"), std::string::npos) << "window 0 first";
        EXPECT_NE(unmapped[1].find("0x48000000"), std::string::npos);
        const auto opened = grep(t, "open /dev/spidev4.0 -> fd ");
        if (!opened.empty()) {
            EXPECT_EQ(grep(t, "close fd " + opened[0].substr(opened[0].rfind(' ') + 1)).size(), 1u) << c.board;
        }
        EXPECT_TRUE(grep(t, "i2c").empty()) << c.board << ": the MachXO was never reached";
        EXPECT_TRUE(grep(t, "slot select").empty()) << c.board;
    }
}

} // namespace
