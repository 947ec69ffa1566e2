// Slot routing: the reset sequence through the MachXO, the slot select
// register, and what happens when the I2C link cannot be had.
#include "tests/stm8prog/slot_fixture.h"

#include "board/spi.h"

namespace {

using stm8test::SlotTest;

TEST_F(SlotTest, OpenHoldsAllSelectsTheSlotAndReleasesOnlyItsStm8)
{
    const struct {
        int slot;
        const char *select;
        const char *release;
    } cases[] = {
        {1, "fpga store slot select <- 0 (slot 1)", "data 0x0e"},
        {3, "fpga store slot select <- 4 (slot 3)", "data 0x0b"},
    };
    for (const auto &c : cases) {
        use_board("");
        mark();
        EXPECT_NE(open_slot(c.slot), 0);
        std::vector<std::string> seq;
        for (const auto &l : trace_since_mark())
            if (l.find("i2c-3 S") != std::string::npos || l.find("clock sleep") != std::string::npos ||
                l.find("slot select") != std::string::npos)
                seq.push_back(l);
        // The two 10 ms sleeps belong to opening the SPI port.
        ASSERT_EQ(seq.size(), 7u) << c.slot;
        EXPECT_EQ(seq[2], "i2c-3 S 0x2fW reg 0x00 data 0x0f P (MachXO)");
        EXPECT_EQ(seq[3], "clock sleep 5us");
        EXPECT_EQ(seq[4], c.select);
        EXPECT_EQ(seq[5], std::string("i2c-3 S 0x2fW reg 0x00 ") + c.release + " P (MachXO)");
        EXPECT_EQ(seq[6], "clock sleep 6000us");
        for (int s = 1; s <= 4; ++s)
            EXPECT_EQ(card(s).in_reset(), s != c.slot) << "slot " << c.slot << " card " << s;
        EXPECT_EQ(inst().spi(3).max_speed_hz(), 375000u);
        close_slot();
        EXPECT_EQ(inst().open_descriptors(), 0u);
    }
}

TEST_F(SlotTest, ResetValues)
{
    const struct {
        int slot, hold;
        uint8_t value;
    } cases[] = {{SLOT_ALL, 1, 0x0F}, {SLOT_ALL, 0, 0x00}, {2, 0, 0x0D}, {4, 0, 0x07}, {4, 1, 0x08}};
    open_slot(1);
    for (const auto &c : cases) {
        slot_reset(c.slot, c.hold);
        EXPECT_EQ(inst().slots().machxo().reset_control(), c.value) << c.slot << " " << c.hold;
    }
}

TEST_F(SlotTest, LinkFailuresStillSelectAndReleaseEverythingElse)
{
    const struct {
        const char *board;
        const char *out;
        const char *err;
    } cases[] = {
        {"missing = /dev/i2c-3\n",
         "ERROR: Can't open I2C bus 3\nERROR: machxo_write port not open\nERROR: machxo_write port not open\n"
         "FAILED to open MachXo\n",
         "I2C error code: No such file or directory\n"},
        {"fail.ioctl = /dev/i2c-3 I2C_SLAVE EBUSY\n",
         "ERROR: Can't address MACH_XO\nERROR: machxo_write port not open\nERROR: machxo_write port not open\n"
         "FAILED to open MachXo\n",
         ""},
    };
    for (const auto &c : cases) {
        use_board(c.board);
        mark();
        testing::internal::CaptureStderr();
        int opened = -2;
        EXPECT_EQ(stdout_of([&] { opened = open_slot(2); }), c.out) << c.board;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.board;
        EXPECT_EQ(opened, 0);
        EXPECT_EQ(traced("fpga store slot select <- 2").size(), 1u);
        EXPECT_TRUE(traced("i2c-3 S").empty());
        close_slot();
        EXPECT_EQ(inst().open_descriptors(), 0u) << c.board;
        // The lock is free again: a later open can take it.
        EXPECT_EQ(pthread_mutex_trylock(&machxo_lock), 0);
        pthread_mutex_unlock(&machxo_lock);
    }
}

TEST_F(SlotTest, MachxoThatDoesNotTakeTheReleaseLeavesNoCardHeld)
{
    // All four held (write 1), then the chosen slot's release is refused (write 2).
    use_board("machxo.fault.nack = 2\n");
    mark();
    testing::internal::CaptureStderr();
    int opened = -2;
    EXPECT_EQ(stdout_of([&] { opened = open_slot(2); }),
              "ERROR: MachXO does not answer (register 0 <- 0x0d)\nFAILED to open MachXo\n");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(inst().slots().machxo().reset_control(), 0x00);
    for (int s = 1; s <= 4; ++s)
        EXPECT_FALSE(card(s).in_reset()) << s;
    close_slot();
    EXPECT_EQ(pthread_mutex_trylock(&machxo_lock), 0);
    pthread_mutex_unlock(&machxo_lock);
}

TEST_F(SlotTest, WriteWithoutLinkSendsNothing)
{
    use_board("missing = /dev/i2c-3\n");
    EXPECT_EQ(stdout_of([] { machxo_write(MACHXO_REG_RESET, 0x0F); }), "ERROR: machxo_write port not open\n");
}

} // namespace

namespace {

// The guard closes the slot once, whether released early or at the end of its
// scope: a second close would unmap the windows twice (a fatal error) and let
// go of the MachXO lock it no longer holds.
TEST_F(SlotTest, HoldClosesTheSlotOnceOnEveryPath)
{
    for (const bool early : {false, true}) {
        use_board("");
        {
            slot_hold held(2);
            EXPECT_TRUE(held.link_open());
            EXPECT_GT(inst().open_descriptors(), 0u);
            if (early) {
                held.release();
                EXPECT_EQ(inst().open_descriptors(), 0u);
            }
        }
        EXPECT_EQ(inst().open_descriptors(), 0u) << early;
        // The link's lock was let go: the next slot opens.
        EXPECT_NE(open_slot(3), 0) << early;
        close_slot();
    }
}

} // namespace
