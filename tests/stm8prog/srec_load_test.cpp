// S-record files written through the bootloader: which records are written,
// what stops a load, and the records the loader cannot hold.
#include "tests/stm8prog/slot_fixture.h"

#include "board/spi.h"
#include "tools/srec_gen.h"

namespace {

using stm8test::SlotTest;

class SrecLoadTest : public SlotTest {
protected:
    void SetUp() override
    {
        SlotTest::SetUp();
        open_slot();
        ASSERT_NE(stm8_connect(), 0);
    }
    // Loads the text; gives what was printed and sets `result`.
    std::string load(const std::string &text)
    {
        const std::string path = temp_file(text);
        mark();
        return stdout_of([&] { result = srec_load(path.c_str()); });
    }
    int writes() const { return static_cast<int>(traced("slot2.stm8 WRITE").size()); }
    int result = 0;
};

TEST_F(SrecLoadTest, RecordsAndTheirOutcome)
{
    const std::string bad_last_digit = "S1050100AABB95\n";
    const struct {
        const char *what;
        std::string text;
        const char *out;
        int result; // nonzero: success
        int writes;
    } cases[] = {
        {"one S1 record", "S1050100AABB94\n", ".", -1, 1},
        {"S0 and S9 are tested, not written", "S00600004844521B\nS9030000FC\n", "..", -1, 0},
        {"S2 with a right checksum", srecgen::record('2', 0x010100, {0xAA}) + "\n", ".", -1, 0},
        {"CR LF and blank or text lines", "\r\nsome text\nS1050100AABB94\r\n\n# end\n", ".", -1, 1},
        {"a wrong checksum stops the load", bad_last_digit + "S1050110AABB84\n", ".SRec Checksum error\n", 0, 0},
        {"lower-case digits", "S1050100aabb94\n", ".SRec Checksum error\n", 0, 0},
        {"count below 3", "S1020100FC\n", ".SRec Checksum error\n", 0, 0},
        {"count beyond the line", "S1FF0100AABB94\n", ".SRec Checksum error\n", 0, 0},
        {"only a type", "S1\nS1050100AABB94\n", ".SRec Checksum error\n", 0, 0},
        {"count of 3 carries no data", "S1030100FB\n", ".", -1, 0},
        // 40 data bytes do not fit in one read: the cut record is refused.
        {"record longer than a line", srecgen::record('1', 0x0100, std::vector<uint8_t>(40, 0x11)) + "\n",
         ".SRec Checksum error\n", 0, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(load(c.text), c.out) << c.what;
        EXPECT_EQ(result != 0, c.result != 0) << c.what;
        EXPECT_EQ(writes(), c.writes) << c.what;
        EXPECT_EQ(get_spi(SPI_PORT_SLOTS)->xfer[0].delay_usecs, 0u) << c.what;
        EXPECT_EQ(get_spi(SPI_PORT_SLOTS)->xfer[1].delay_usecs, 0u) << c.what;
    }
}

TEST_F(SrecLoadTest, WritesTheDataWhereTheRecordsSay)
{
    const auto image = srecgen::pattern(0x0100, 100);
    srecgen::Options options;
    options.header = "image";
    options.record_bytes = 34; // the most a line holds
    load(srecgen::generate({{0x0100, image}}, options));
    EXPECT_NE(result, 0);
    for (size_t i = 0; i < image.size(); ++i)
        ASSERT_EQ(card().peek(0x0100 + static_cast<uint32_t>(i)), image[i]) << i;
}

TEST_F(SrecLoadTest, ChecksumErrorKeepsWhatCameBefore)
{
    srecgen::Options options;
    options.record_bytes = 16;
    options.bad_checksum = 2;
    const auto image = srecgen::pattern(0x0100, 64, 3);
    EXPECT_EQ(load(srecgen::generate({{0x0100, image}}, options)), "...SRec Checksum error\n");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(card().peek(0x0100), image[0]);
    EXPECT_EQ(card().peek(0x011F), image[31]);
    EXPECT_EQ(card().peek(0x0120), 0x00);
    EXPECT_EQ(card().peek(0x0130), 0x00);
}

TEST_F(SrecLoadTest, FailedWriteDoesNotStopTheLoad)
{
    // 0x0010 is the bootloader's own RAM; the record after it is still written.
    const std::string text = srecgen::record('1', 0x0010, {1, 2}) + "\n" + srecgen::record('1', 0x0100, {3, 4}) + "\n";
    const std::string out = load(text);
    EXPECT_EQ(result, 0);
    EXPECT_NE(out.find("Failed to write memory@0x10 retries=15\n."), std::string::npos) << out;
    EXPECT_EQ(card().peek(0x0101), 4);
}

TEST_F(SrecLoadTest, MissingFileTouchesNothing)
{
    const uint32_t before = inst().spi(3).messages();
    mark();
    const std::string out = stdout_of([&] { result = srec_load("/nonexistent/app.s19"); });
    EXPECT_EQ(out, "Couldn't open file: /nonexistent/app.s19\n");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(inst().spi(3).messages(), before);
}

} // namespace
