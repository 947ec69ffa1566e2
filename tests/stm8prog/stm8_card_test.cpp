// The simulated slot card: how its ROM bootloader starts, that it ignores
// chip select, its programming time and checksum rule, and its memories in
// the state folder.
#include "tests/stm8prog/slot_fixture.h"

#include "board/spi.h"
#include "platform/platform.h"

namespace {

using stm8test::SlotTest;

class CardTest : public SlotTest {
protected:
    // One frame and its answer, with the host's pause between them.
    uint8_t exchange(std::vector<uint8_t> out, int in_len = 1)
    {
        spi_set_delay(SPI_PORT_SLOTS, 0, 6);
        spi_set_delay(SPI_PORT_SLOTS, 1, 6);
        uint8_t in[16] = {};
        spi_write_read(SPI_PORT_SLOTS, out.data(), static_cast<int>(out.size()), in, in_len);
        return in[in_len - 1];
    }
    // The WRITE frames up to the data, each acknowledged.
    void write_frames(uint32_t address, const std::vector<uint8_t> &data, uint8_t checksum)
    {
        ASSERT_EQ(exchange({0x31, 0xCE}), 0x79);
        uint8_t frame[5];
        stm8_address_frame(address, frame);
        ASSERT_EQ(exchange(std::vector<uint8_t>(frame, frame + 5)), 0x79);
        const auto count = static_cast<uint8_t>(data.size() - 1);
        std::vector<uint8_t> body = data;
        body.push_back(checksum);
        spi_write_write(SPI_PORT_SLOTS, &count, 1, body.data(), static_cast<int>(body.size()));
    }
    // GET answers with the version as its third byte: the bootloader is in step.
    bool get_answers()
    {
        spi_set_delay(SPI_PORT_SLOTS, 0, 6);
        const uint8_t get[2] = {0x00, 0xFF};
        uint8_t reply[9] = {};
        spi_write_read(SPI_PORT_SLOTS, get, 2, reply, 9);
        return reply[0] == 0x79 && reply[2] == 0x13;
    }
    uint8_t ack() { return exchange({}, 1); }
};

TEST_F(CardTest, StartUpDecidesWhetherTheBootloaderAnswers)
{
    const struct {
        const char *what;
        const char *board;
        unsigned long sync_after_us; // after the reset is released
        bool answers;
    } cases[] = {
        {"blank card, any time later", "", 5000000, true},
        {"blank card, before it is ready", "", 3900, false},
        {"programmed with the option, within 1 s", "slot2.stm8.programmed = yes\nslot2.stm8.bootload_option = yes\n",
         900000, true},
        {"programmed with the option, after 1 s", "slot2.stm8.programmed = yes\nslot2.stm8.bootload_option = yes\n",
         1100000, false},
        {"programmed without the option", "slot2.stm8.programmed = yes\n", 4500, false},
        {"blank with the option", "slot2.stm8.bootload_option = yes\n", 5000000, true},
    };
    for (const auto &c : cases) {
        use_board(c.board);
        open_slot();
        machxo_write(MACHXO_REG_RESET, 0x0F);
        machxo_write(MACHXO_REG_RESET, 0x0D);
        platform::sleep_us(c.sync_after_us);
        const uint8_t reply = exchange({0x7F});
        EXPECT_EQ(reply == 0x79, c.answers) << c.what << ": 0x" << std::hex << int{reply};
        close_slot();
    }
}

TEST_F(CardTest, BytesStreamAcrossMessages)
{
    open_slot();
    // The sync byte in one message, its acknowledge clocked in the next.
    const uint8_t sync = 0x7F;
    spi_write(SPI_PORT_SLOTS, &sync, 1);
    EXPECT_EQ(ack(), 0x79);
    // GET split over three messages still gives the version as the third answer byte.
    const uint8_t get[2] = {0x00, 0xFF};
    spi_write(SPI_PORT_SLOTS, get, 1);
    spi_write(SPI_PORT_SLOTS, get + 1, 1);
    uint8_t reply[9] = {};
    spi_write_read(SPI_PORT_SLOTS, nullptr, 0, reply, 9);
    EXPECT_EQ(reply[0], 0x79);
    EXPECT_EQ(reply[2], 0x13);
    EXPECT_EQ(reply[8], 0x79);
}

TEST_F(CardTest, AcknowledgeClockedBeforeProgrammingEndsReadsTheStaleByte)
{
    ready_for_flash();
    const std::vector<uint8_t> data = {0x82, 0x00, 0x80, 0x80};
    const uint8_t check = 0x03 ^ 0x82 ^ 0x00 ^ 0x80 ^ 0x80;
    write_frames(0x8000, data, check);
    mark();
    // The data register still holds the last byte clocked in: the checksum.
    EXPECT_EQ(ack(), check);
    EXPECT_EQ(traced("! byte clocked").size(), 1u);
    platform::sleep_us(4 * 8450);
    EXPECT_EQ(ack(), 0x79);
    EXPECT_EQ(card().peek(0x8003), 0x80);

    // One microsecond short of the programming time is too early; the next byte is not.
    write_frames(0x8100, {0x01, 0x02}, 0x01 ^ 0x01 ^ 0x02);
    // The pauses after the data and before the acknowledge byte count.
    platform::sleep_us(2 * 8450 - 1 - 12);
    EXPECT_EQ(ack(), 0x02 ^ 0x01 ^ 0x01);
    EXPECT_EQ(ack(), 0x79);

    // A whole aligned 128-byte block is one programming cycle.
    write_frames(0x8080, std::vector<uint8_t>(128, 0x11), 0x7F ^ 0x00);
    platform::sleep_us(8450);
    EXPECT_EQ(ack(), 0x79);
}

TEST_F(CardTest, BadChecksumIsRefusedAfterTheDataIsStored)
{
    ready_for_flash();
    // The XOR of the data alone, without the count byte.
    write_frames(0x8000, {0x82, 0x01}, 0x82 ^ 0x01);
    platform::sleep_us(2 * 8450);
    EXPECT_EQ(ack(), 0x1F);
    EXPECT_EQ(card().peek(0x8000), 0x82);
    EXPECT_EQ(card().peek(0x8001), 0x01);
}

TEST_F(CardTest, ProgrammingNeedsTheRoutinesOfItsOwnVersion)
{
    use_board("slot2.stm8.version = 0x12\n");
    open_slot();
    ASSERT_NE(stm8_connect(), 0);
    ASSERT_NE(stm8test::load_routines(stm8test::kRoutines13), 0); // RAM takes them, they do not fit this card
    mark();
    write_frames(0x4000, {0x42}, 0x00 ^ 0x42);
    EXPECT_EQ(ack(), 0x1F);
    EXPECT_EQ(card().peek(0x4000), 0x00);
    EXPECT_EQ(traced("without the erase/write routines for version 1.2").size(), 1u);

    // Held in reset, the card forgets its RAM.
    ASSERT_NE(stm8test::load_routines(STM8_LOADER_DIR "/E_W_ROUTINEs_32K_ver_1.2.s19"), 0);
    machxo_write(MACHXO_REG_RESET, 0x0F);
    machxo_write(MACHXO_REG_RESET, 0x0D);
    platform::sleep_us(6000);
    ASSERT_NE(stm8_connect(), 0);
    write_frames(0x4000, {0x42}, 0x00 ^ 0x42);
    platform::sleep_us(8450);
    EXPECT_EQ(ack(), 0x1F);
}

TEST_F(CardTest, BytesFasterThanTheBootloaderTakesThemAreLostOrReadStale)
{
    // What the programs send at 375 kHz passes untouched, 128-byte blocks included.
    ready_for_flash();
    mark();
    write_frames(0x8000, std::vector<uint8_t>(128, 0x3C), 0x7F);
    platform::sleep_us(8450);
    EXPECT_EQ(ack(), 0x79);
    EXPECT_EQ(card().peek(0x807F), 0x3C);
    EXPECT_TRUE(refusals_since_mark().empty());

    // A tool that clocks the answer right after its frame, without the pause.
    spi_set_delay(SPI_PORT_SLOTS, 0, 0);
    spi_set_delay(SPI_PORT_SLOTS, 1, 0);
    const uint8_t read_cmd[2] = {0x11, 0xEE};
    uint8_t in = 0;
    mark();
    spi_write_read(SPI_PORT_SLOTS, read_cmd, 2, &in, 1);
    EXPECT_EQ(in, 0xEE);
    EXPECT_EQ(traced("! byte clocked 6.0 us before the answer is ready: stale 0xee").size(), 1u);
    close_slot();

    // A tool that runs the port eight times too fast: the second byte of a
    // command overruns the first.
    ready_for_flash();
    spi_set_speed(SPI_PORT_SLOTS, 3000000);
    mark();
    EXPECT_NE(exchange({0x31, 0xCE}), 0x79);
    EXPECT_EQ(traced("! byte 0xce lost: it completed 2.7 us after the one before, the bootloader takes 6.0 us over "
                     "each")
                  .size(),
              1u);
}

TEST_F(CardTest, EraseAndGoAsTheBootloaderGivesThem)
{
    ready_for_flash();
    for (uint32_t a = 0x8000; a < 0x8C00; ++a)
        card().poke(a, 0xA5);
    // Sector 1 (0x8400-0x87FF): N = 0, the code, and their XOR.
    EXPECT_EQ(exchange({0x43, 0xBC}), 0x79);
    spi_set_delay(SPI_PORT_SLOTS, 0, 6);
    const uint8_t one[3] = {0x00, 0x01, 0x01};
    spi_write(SPI_PORT_SLOTS, one, 3);
    platform::sleep_us(7 * 8450);
    EXPECT_NE(ack(), 0x79) << "the erase of 8 blocks is not done yet";
    platform::sleep_us(8450);
    EXPECT_EQ(ack(), 0x79);
    EXPECT_EQ(card().peek(0x83FF), 0xA5);
    EXPECT_EQ(card().peek(0x8400), 0x00);
    EXPECT_EQ(card().peek(0x87FF), 0x00);
    EXPECT_EQ(card().peek(0x8800), 0xA5);

    // A wrong checksum or an unknown sector erases nothing.
    for (const std::vector<uint8_t> &bad : {std::vector<uint8_t>{0x00, 0x02, 0x03}, {0x00, 0x20, 0x20}}) {
        EXPECT_EQ(exchange({0x43, 0xBC}), 0x79);
        EXPECT_EQ(exchange(bad), 0x1F);
        EXPECT_EQ(card().peek(0x8800), 0xA5);
    }
    // The global erase clears the whole flash.
    EXPECT_EQ(exchange({0x43, 0xBC}), 0x79);
    spi_write(SPI_PORT_SLOTS, std::vector<uint8_t>{0xFF, 0x00}.data(), 2);
    platform::sleep_us(256 * 8450);
    EXPECT_EQ(ack(), 0x79);
    EXPECT_EQ(card().peek(0x8800), 0x00);

    // GO into the option bytes is refused; into flash it is acknowledged and
    // the bootloader stops answering.
    uint8_t frame[5];
    EXPECT_EQ(exchange({0x21, 0xDE}), 0x79);
    stm8_address_frame(0x4800, frame);
    EXPECT_EQ(exchange(std::vector<uint8_t>(frame, frame + 5)), 0x1F);
    EXPECT_EQ(exchange({0x21, 0xDE}), 0x79);
    stm8_address_frame(0x8000, frame);
    EXPECT_EQ(exchange(std::vector<uint8_t>(frame, frame + 5)), 0x79);
    EXPECT_FALSE(get_answers());
    EXPECT_EQ(traced("GO: jumped to 0x8000, the bootloader no longer listens").size(), 1u);
}

TEST_F(CardTest, EraseNeedsTheRoutines)
{
    open_slot();
    ASSERT_NE(stm8_connect(), 0);
    card().poke(0x8000, 0x82);
    EXPECT_EQ(exchange({0x43, 0xBC}), 0x79);
    EXPECT_EQ(exchange({0x00, 0x00, 0x00}), 0x1F);
    EXPECT_EQ(card().peek(0x8000), 0x82);
}

TEST_F(CardTest, AfterARefusalTheBootloaderWaitsForTheNextCommand)
{
    ready_for_flash();
    uint8_t frame[5];
    stm8_address_frame(0x8000, frame);
    const struct {
        const char *what;
        std::vector<std::vector<uint8_t>> frames; // each with its answer clocked after a pause
        uint8_t last_answer;
    } cases[] = {
        // A count above 127 is refused at once, not taken for 200 data bytes to come.
        {"WRITE count of 200", {{0x31, 0xCE}, {frame, frame + 5}, {0xC7}}, 0x1F},
        {"READ outside the memory map", {{0x11, 0xEE}, {0x00, 0x00, 0x60, 0x00, 0x60}}, 0x1F},
        {"a command without its complement", {{0x31, 0x00}}, 0x1F},
        {"a command this bootloader does not have", {{0x01, 0xFE}}, 0x1F},
    };
    for (const auto &c : cases) {
        uint8_t answer = 0;
        for (const auto &f : c.frames)
            answer = exchange(f);
        EXPECT_EQ(answer, c.last_answer) << c.what;
        EXPECT_TRUE(get_answers()) << c.what;
    }
}

TEST_F(CardTest, TristatedResetLetsTheCardRun)
{
    open_slot(1);
    machxo_write(MACHXO_REG_RESET, MACHXO_RESET_TRISTATE);
    for (int s = 1; s <= 4; ++s) {
        EXPECT_STREQ(inst().slots().machxo().output(s), "tri-stated");
        EXPECT_FALSE(card(s).in_reset());
    }
}

TEST(CardState, MemoriesPersistAsHexTextAndBadFilesAreRefused)
{
    testsupport::StateFolder folder;
    {
        sim::Instrument inst(sim::BoardDescription(), sim::StateDir(folder.path()));
        inst.slots().card(3)->poke(0x8000, 0x82);
        inst.slots().card(3)->poke(0x43FF, 0x5A);
    }
    const std::string flash = folder.read("slot3/flash.hex");
    EXPECT_NE(flash.find("\n8000: 82 00 00 00"), std::string::npos);
    EXPECT_NE(folder.read("slot3/eeprom.hex").find("\n43f0: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 5a\n"),
              std::string::npos);
    {
        // The files win over the description's fresh-card settings.
        sim::Instrument inst(sim::BoardDescription::parse("slot3.stm8.bootload_option = yes\n", "board.txt"),
                             sim::StateDir(folder.path()));
        EXPECT_EQ(inst.slots().card(3)->peek(0x8000), 0x82);
        EXPECT_EQ(inst.slots().card(3)->peek(0x43FF), 0x5A);
        EXPECT_EQ(inst.slots().card(3)->peek(0x487E), 0x00);
    }
    const struct {
        const char *file;
        const char *text;
        const char *error;
    } bad[] = {
        {"slot3/option.hex", "# edited\n4800: 00 00 ff\n487e: 55 zz\n", ":3: 'zz' is not a hex byte"},
        {"slot3/flash.hex", "fffe: 01 02 03\n", ":1: address 0x10000 is outside the flash"},
        {"slot3/eeprom.hex", "43ff: 00\n3ffe: 00\n", ":2: address 0x3ffe is outside the EEPROM"},
    };
    for (const auto &b : bad) {
        testsupport::StateFolder broken;
        broken.write(b.file, b.text);
        try {
            sim::Instrument inst(sim::BoardDescription(), sim::StateDir(broken.path()));
            ADD_FAILURE() << b.file << " accepted";
        } catch (const sim::BoardError &e) {
            EXPECT_EQ(std::string(e.what()), broken.path() + "/" + b.file + b.error);
        }
    }
}

} // namespace
