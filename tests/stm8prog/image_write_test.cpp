// Checked images written through the bootloader: which records of a routine
// file are written, that a refused file sends nothing, and block programming.
#include "tests/stm8prog/slot_fixture.h"

#include "board/spi.h"
#include "tools/srecgen/records.h"

namespace {

using stm8test::SlotTest;

class RoutineLoadTest : public SlotTest {
protected:
    void SetUp() override
    {
        SlotTest::SetUp();
        open_slot();
        ASSERT_NE(stm8_connect(), 0);
    }
    // Loads the text as a routine file; gives what was printed and sets `result`.
    std::string load(const std::string &text)
    {
        const std::string path = temp_file(text);
        mark();
        return stdout_of([&] { result = stm8test::load_routines(path.c_str()); });
    }
    int writes() const { return static_cast<int>(traced("slot2.stm8 WRITE").size()); }
    int result = 0;
};

TEST_F(RoutineLoadTest, RecordsAndTheirOutcome)
{
    const struct {
        const char *what;
        std::string text;
        const char *out; // after the path in an ERROR line
        int result;      // nonzero: success
        int writes;
    } cases[] = {
        {"one S1 record", "S1050100AABB94\nS9030000FC\n", "..", -1, 1},
        {"S0 and S9 are tested, not written", "S00600004844521B\nS1050100AABB94\nS9030000FC\n", "...", -1, 1},
        // Only S1-S3 carry data, whatever the length of the others.
        {"S0, S5-S9 with data bytes write nothing",
         srecgen::record('0', 0x0100, {1, 2, 3}) + "\n" + srecgen::record('1', 0x0100, {0xAA, 0xBB}) + "\n" +
             srecgen::record('5', 1, {4, 5}) + "\n" + srecgen::record('6', 1, {6}) + "\n" +
             srecgen::record('7', 0x0100, {7, 8}) + "\n" + srecgen::record('8', 0x0100, {9}) + "\n" +
             srecgen::record('9', 0x0100, {10, 11, 12}) + "\n",
         ".......", -1, 1},
        {"an S2 record at its full address", srecgen::record('2', 0x000100, {0xAA}) + "\nS9030000FC\n", "..", -1, 1},
        {"CR LF and blank or text lines", "\r\nsome text\nS1050100AABB94\r\nS9030000FC\r\n\n# end\n", "..", -1,
         1},
        // Refused whole: nothing is written, not even the records before.
        {"a wrong checksum", "S1050100AABB94\nS1050110AABB95\n", " line 2: checksum 0x95, 0x84 expected\n", 0, 0},
        {"nothing to write", "S00600004844521B\nS9030000FC\n", " holds no data to write\n", 0, 0},
    };
    for (const auto &c : cases) {
        const std::string out = load(c.text);
        if (c.out[0] == '.')
            EXPECT_EQ(out, c.out) << c.what;
        else
            EXPECT_TRUE(out.rfind("ERROR: ", 0) == 0 && out.find(c.out) != std::string::npos) << c.what << ": " << out;
        EXPECT_EQ(result != 0, c.result != 0) << c.what;
        EXPECT_EQ(writes(), c.writes) << c.what;
        EXPECT_EQ(get_spi(SPI_PORT_SLOTS)->xfer[0].delay_usecs, 0u) << c.what;
        EXPECT_EQ(get_spi(SPI_PORT_SLOTS)->xfer[1].delay_usecs, 0u) << c.what;
    }
}

TEST_F(RoutineLoadTest, WritesTheDataWhereTheRecordsSayLongRecordsInPieces)
{
    const auto image = srecgen::pattern(0x0100, 300);
    srecgen::Options options;
    options.header = "image";
    options.record_bytes = 200; // longer than one WRITE takes
    EXPECT_EQ(load(srecgen::generate({{0x0100, image}}, options)), "....");
    EXPECT_NE(result, 0);
    for (size_t i = 0; i < image.size(); ++i)
        ASSERT_EQ(card().peek(0x0100 + static_cast<uint32_t>(i)), image[i]) << i;
    // 200 bytes go as 128 + 72, then 100.
    EXPECT_EQ(traced("WRITE 0x0100, 128 bytes").size(), 1u);
    EXPECT_EQ(traced("WRITE 0x0180, 72 bytes").size(), 1u);
    EXPECT_EQ(traced("WRITE 0x01c8, 100 bytes").size(), 1u);
}

TEST_F(RoutineLoadTest, FailedWriteDoesNotStopTheLoad)
{
    // 0x0010 is the bootloader's own RAM; the record after it is still written.
    const std::string text =
        srecgen::record('1', 0x0010, {1, 2}) + "\n" + srecgen::record('1', 0x0100, {3, 4}) + "\nS9030000FC\n";
    const std::string out = load(text);
    EXPECT_EQ(result, 0);
    EXPECT_NE(out.find("Failed to write memory@0x10 retries=15\n."), std::string::npos) << out;
    EXPECT_EQ(card().peek(0x0101), 4);
}

TEST_F(RoutineLoadTest, MissingOrRefusedFileSendsNothing)
{
    const uint32_t before = inst().spi(3).messages();
    mark();
    std::string out = stdout_of([&] { result = stm8test::load_routines("/nonexistent/app.s19"); });
    EXPECT_EQ(out, "Couldn't open file: /nonexistent/app.s19 (No such file or directory)\n");
    EXPECT_EQ(result, 0);
    out = stdout_of([&] { result = stm8test::load_routines("/"); });
    EXPECT_EQ(out, "ERROR: /: a directory, not a regular file\n");
    load(srecgen::record('1', 0x0100, {1}) + "\nS1\n");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(inst().spi(3).messages(), before);
}

class BlockWriteTest : public SlotTest {
protected:
    void SetUp() override
    {
        SlotTest::SetUp();
        ready_for_flash();
    }
    stm8_image image_of(const std::vector<srecgen::Block> &blocks, int record_bytes = 32)
    {
        srecgen::Options options;
        options.record_bytes = record_bytes;
        stm8_image image;
        EXPECT_EQ(image_read(temp_file(srecgen::generate(blocks, options)).c_str(), image_target::user, image), 0);
        return image;
    }
    int write(const stm8_image &image)
    {
        mark();
        int result = 0;
        out = stdout_of([&] { result = image_write_blocks(image, stats); });
        return result;
    }
    image_block_stats stats;
    std::string out;
};

TEST_F(BlockWriteTest, WholeBlocksGoAsOneWriteAndOneCycle)
{
    const auto data = srecgen::pattern(0x8000, 256);
    EXPECT_EQ(write(image_of({{0x8000, data}})), 0);
    EXPECT_EQ(out, "..");
    EXPECT_EQ(traced("slot2.stm8 WRITE").size(), 2u);
    EXPECT_EQ(traced("clock sleep 8450us").size(), 2u);
    EXPECT_TRUE(refusals_since_mark().empty());
    EXPECT_EQ(stats.bytes, 256u);
    EXPECT_EQ(stats.blocks, 2);
    for (uint32_t i = 0; i < 256; ++i)
        ASSERT_EQ(card().peek(0x8000 + i), data[i]) << i;
}

TEST_F(BlockWriteTest, PartBlocksKeepTheCardsOtherBytesAndOptionBytesGoRecordByRecord)
{
    for (uint32_t i = 0; i < 128; ++i)
        card().poke(0x4000 + i, 0xEE);
    const std::vector<uint8_t> eeprom = {1, 2, 3};
    const std::vector<uint8_t> option = {0x00, 0xFF};
    EXPECT_EQ(write(image_of({{0x4010, eeprom}, {0x4802, option}})), 0);
    EXPECT_EQ(out, "..");
    EXPECT_EQ(card().peek(0x400F), 0xEE);
    EXPECT_EQ(card().peek(0x4012), 3);
    EXPECT_EQ(card().peek(0x4013), 0xEE);
    EXPECT_EQ(card().peek(0x4803), 0xFF);
    // Read, then one block; the option bytes as their own two-byte write.
    EXPECT_EQ(traced("READ 0x4000, 128 bytes").size(), 2u); // the merge and the write's read-back
    EXPECT_EQ(traced("WRITE 0x4000, 128 bytes").size(), 1u);
    EXPECT_EQ(traced("WRITE 0x4802, 2 bytes").size(), 1u);
    EXPECT_EQ(stats.bytes, 5u);
    EXPECT_EQ(stats.blocks, 1);
}

TEST_F(BlockWriteTest, BlockThatDoesNotVerifyIsWrittenAgainRecordByRecord)
{
    close_slot();
    use_board("slot2.stm8.fault.verify = 0x8005\n");
    ready_for_flash();
    const auto data = srecgen::pattern(0x8000, 128);
    EXPECT_NE(write(image_of({{0x8000, data}}, 64)), 0);
    EXPECT_EQ(traced("WRITE 0x8000, 128 bytes").size(), 15u);
    // Then the two records of the block, the first failing as well.
    EXPECT_EQ(traced("WRITE 0x8000, 64 bytes").size(), 15u);
    EXPECT_EQ(traced("WRITE 0x8040, 64 bytes").size(), 1u);
    EXPECT_EQ(card().peek(0x8040), data[0x40]);
    EXPECT_EQ(stats.bytes, 0u);
}

TEST_F(BlockWriteTest, RecordByRecordFallbackTakesOnlyTheBlocksPartOfEachRecord)
{
    close_slot();
    use_board("slot2.stm8.fault.verify = 0x8085\n");
    ready_for_flash();
    // Records of 48 bytes: 0x8060-0x808f and 0x80f0-0x811f span the failing
    // block 0x8080-0x80ff.
    const auto data = srecgen::pattern(0x8000, 384);
    EXPECT_NE(write(image_of({{0x8000, data}}, 48)), 0);
    EXPECT_EQ(traced("WRITE 0x8080, 128 bytes").size(), 15u);
    EXPECT_EQ(traced("WRITE 0x8080, 16 bytes").size(), 15u);
    EXPECT_EQ(traced("WRITE 0x8090, 48 bytes").size(), 1u);
    EXPECT_EQ(traced("WRITE 0x80c0, 48 bytes").size(), 1u);
    EXPECT_EQ(traced("WRITE 0x80f0, 16 bytes").size(), 1u);
    // Nothing outside the block is written the record way.
    EXPECT_TRUE(traced("WRITE 0x8060").empty());
    EXPECT_TRUE(traced("WRITE 0x80f0, 48 bytes").empty());
    for (uint32_t at = 0x8000; at < 0x8180; ++at) {
        if (at != 0x8085) {
            ASSERT_EQ(card().peek(at), data[at - 0x8000]) << std::hex << at;
        }
    }
}

} // namespace
