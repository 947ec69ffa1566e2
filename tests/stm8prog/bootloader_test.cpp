// The bootloader frames as they travel on SPI port 3, against the simulated card.
#include "tests/stm8prog/slot_fixture.h"

#include "board/spi.h"

namespace {

using stm8test::SlotTest;

constexpr const char *kMsg = "spidev4.0 msg slot 2: ";

TEST_F(SlotTest, ConnectAndVersionChooseTheRoutineFile)
{
    const struct {
        const char *version;
        const char *out;
        const char *file;
    } cases[] = {
        {"0x10", "boot loader version=1.0\n", "stm8_loader/E_W_ROUTINEs_32K_ver_1.0.s19"},
        {"0x11", "boot loader version=1.1\nERROR: unsuported bootloader version\n", nullptr},
        {"0x12", "boot loader version=1.2\n", "stm8_loader/E_W_ROUTINEs_32K_ver_1.2.s19"},
        {"0x13", "boot loader version=1.3\n", "stm8_loader/E_W_ROUTINEs_32K_ver_1.3.s19"},
        {"0x14", "boot loader version=1.4\n", "stm8_loader/E_W_ROUTINEs_32K_ver_1.4.s19"},
        {"0x15", "boot loader version=1.5\nERROR: unsuported bootloader version\n", nullptr},
        {"0x0f", "boot loader version=0.f\nERROR: unsuported bootloader version\n", nullptr},
    };
    for (const auto &c : cases) {
        use_board(std::string("slot2.stm8.version = ") + c.version + "\n");
        open_slot();
        mark();
        EXPECT_NE(stm8_connect(), 0);
        const char *file = nullptr;
        EXPECT_EQ(stdout_of([&] { file = stm8_get_version(); }), c.out);
        EXPECT_STREQ(file, c.file);
        const auto msgs = traced(kMsg);
        ASSERT_EQ(msgs.size(), 2u);
        EXPECT_EQ(msgs[0], std::string(kMsg) + "[out 7f] +6us [in 79] +6us");
        EXPECT_EQ(msgs[1].rfind(std::string(kMsg) + "[out 00 ff] +6us [in 79 05 " + (c.version + 2) + " ", 0), 0u)
            << msgs[1];
        EXPECT_EQ(get_spi(SPI_PORT_SLOTS)->xfer[0].delay_usecs, 0u);
        close_slot();
    }
}

TEST_F(SlotTest, ConnectFailureShowsTheReply)
{
    const struct {
        const char *board;
        const char *reply;
    } cases[] = {
        {"slot2.stm8 = absent\n", "0xff"},
        {"slot2.stm8.fault.nack = sync\n", "0x1f"},
        {"slot2.stm8.programmed = yes\n", "0xff"}, // its application runs
    };
    for (const auto &c : cases) {
        use_board(c.board);
        open_slot();
        int ok = -2;
        EXPECT_EQ(stdout_of([&] { ok = stm8_connect(); }),
                  std::string("Failed to connect to Boot Loader. (Is SWIM debug port connected?)Reply=") + c.reply + "\n");
        EXPECT_EQ(ok, 0) << c.board;
        close_slot();
    }
}

TEST_F(SlotTest, ReadFrames)
{
    open_slot();
    ASSERT_NE(stm8_connect(), 0);
    uint8_t two[2] = {0xEE, 0xEE};
    mark();
    stm8_read_memory(0x487E, two, 2);
    auto msgs = traced(kMsg);
    ASSERT_EQ(msgs.size(), 4u);
    EXPECT_EQ(msgs[0], std::string(kMsg) + "[out 11 ee] +6us [in 79] +6us");
    EXPECT_EQ(msgs[1], std::string(kMsg) + "[out 00 00 48 7e 36] +6us [in 79] +6us");
    EXPECT_EQ(msgs[2], std::string(kMsg) + "[out 01 fe] +12us [in 79] +12us");
    // The destination's old contents are clocked out while the data comes in.
    EXPECT_EQ(msgs[3], std::string(kMsg) + "[out ee ee | in 00 00] +12us");

    std::vector<uint8_t> block(256);
    card().poke(0x8000, 0x82);
    card().poke(0x80FF, 0x5A);
    mark();
    stm8_read_memory(0x8000, block.data(), 256);
    msgs = traced(kMsg);
    ASSERT_EQ(msgs.size(), 4u);
    EXPECT_EQ(msgs[2], std::string(kMsg) + "[out ff 00] +12us [in 79] +12us");
    EXPECT_EQ(block[0], 0x82);
    EXPECT_EQ(block[255], 0x5A);
    EXPECT_EQ(get_spi(SPI_PORT_SLOTS)->xfer[0].delay_usecs, 0u);
    EXPECT_EQ(get_spi(SPI_PORT_SLOTS)->xfer[1].delay_usecs, 0u);

    for (int n : {0, 257}) {
        const uint32_t before = inst().spi(3).messages();
        EXPECT_EQ(stdout_of([&] { stm8_read_memory(0x8000, block.data(), n); }),
                  "Invalid length: " + std::to_string(n) + "\n");
        EXPECT_EQ(inst().spi(3).messages(), before);
    }
}

TEST_F(SlotTest, ReadRefusalsEndTheOperation)
{
    open_slot();
    ASSERT_NE(stm8_connect(), 0);
    uint8_t b[2] = {0x11, 0x22};
    // 0x6000 is outside the memory map: the address is refused.
    EXPECT_EQ(stdout_of([&] { stm8_read_memory(0x6000, b, 2); }), "Address ERROR (0x1f)\n");
    EXPECT_EQ(b[0], 0x11);
    close_slot();
    use_board("slot2.stm8.fault.nack = read\n");
    open_slot();
    ASSERT_NE(stm8_connect(), 0);
    EXPECT_EQ(stdout_of([&] { stm8_read_memory(0x8000, b, 2); }), "Command ERROR (0x1f)\n");
}

TEST_F(SlotTest, OptionByteWriteSendsCountDataAndXorChecksumThenWaits)
{
    ready_for_flash();
    uint8_t data[3] = {0x55, 0xAA, 0x00};
    mark();
    EXPECT_NE(stm8_write_memory(0x487E, data, 2), 0);
    auto msgs = traced(kMsg);
    ASSERT_GE(msgs.size(), 4u);
    // The write frames pause before every answer, whatever the last read left.
    EXPECT_EQ(msgs[0], std::string(kMsg) + "[out 31 ce] +6us [in 79] +6us");
    EXPECT_EQ(msgs[1], std::string(kMsg) + "[out 00 00 48 7e 36] +6us [in 79] +6us");
    // The checksum is the XOR of the count byte and the data: 0x01 ^ 0x55 ^ 0xAA.
    EXPECT_EQ(msgs[2], std::string(kMsg) + "[out 01] +6us [out 55 aa fe] +6us");
    EXPECT_EQ(msgs[3], std::string(kMsg) + "[clock 0] +6us [in 79] +6us");
    EXPECT_EQ(traced("clock sleep"), std::vector<std::string>{"clock sleep 16900us"});
    EXPECT_TRUE(refusals_since_mark().empty());
    EXPECT_EQ(card().peek(0x487E), 0x55);
    EXPECT_EQ(card().peek(0x487F), 0xAA);
}

TEST_F(SlotTest, RamWriteBelow0x200DoesNotWait)
{
    open_slot();
    ASSERT_NE(stm8_connect(), 0);
    uint8_t data[17];
    for (int i = 0; i < 16; ++i)
        data[i] = static_cast<uint8_t>(0xA0 + i);
    mark();
    EXPECT_EQ(stdout_of([&] { EXPECT_NE(stm8_write_memory(0x0100, data, 16), 0); }), "");
    EXPECT_TRUE(traced("clock sleep").empty());
    EXPECT_EQ(card().peek(0x010F), 0xAF);
}

TEST_F(SlotTest, WriteAttemptsEndAfterFifteen)
{
    use_board("slot2.stm8.fault.nack = write\n");
    open_slot();
    ASSERT_NE(stm8_connect(), 0);
    uint8_t data[3] = {1, 2, 0};
    int ok = -2;
    std::string expected;
    for (int i = 0; i < 15; ++i)
        expected += "Command Error: 1f\n";
    expected += "Failed to write memory@0x100 retries=15\n";
    EXPECT_EQ(stdout_of([&] { ok = stm8_write_memory(0x0100, data, 2); }), expected);
    EXPECT_EQ(ok, 0);
}

TEST_F(SlotTest, RefusedAddressCostsAnAttemptAndTheNextOneMayPass)
{
    open_slot();
    ASSERT_NE(stm8_connect(), 0);
    uint8_t data[2] = {7, 0};
    // The bootloader's own RAM refuses every write.
    std::string expected;
    for (int i = 0; i < 15; ++i)
        expected += "Address Error: 1f\n";
    expected += "Failed to write memory@0x10 retries=15\n";
    EXPECT_EQ(stdout_of([&] { EXPECT_EQ(stm8_write_memory(0x0010, data, 1), 0); }), expected);
}

TEST_F(SlotTest, VerifyMismatchIsRetriedEvenWhenAcknowledged)
{
    use_board("slot2.stm8.fault.verify = 0x0101\n");
    open_slot();
    ASSERT_NE(stm8_connect(), 0);
    uint8_t data[17] = {};
    for (int i = 0; i < 16; ++i)
        data[i] = static_cast<uint8_t>(i + 1);
    int ok = 0;
    std::string expected;
    for (int i = 0; i < 15; ++i)
        expected += "Verify @100 FAILED\n";
    expected += "Failed to write memory@0x100 retries=15\n";
    EXPECT_EQ(stdout_of([&] { ok = stm8_write_memory(0x0100, data, 16); }), expected);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(card().peek(0x0101), 0x00);
}

TEST_F(SlotTest, FlashWriteWithoutRoutinesIsRetriedAndFails)
{
    open_slot();
    ASSERT_NE(stm8_connect(), 0);
    uint8_t data[2] = {0x82, 0};
    std::string expected;
    for (int i = 0; i < 15; ++i)
        expected += "Verify @8000 FAILED\n";
    expected += "Failed to write memory@0x8000 retries=15\n";
    EXPECT_EQ(stdout_of([&] { EXPECT_EQ(stm8_write_memory(0x8000, data, 1), 0); }), expected);
    EXPECT_EQ(card().peek(0x8000), 0x00);
}

} // namespace
