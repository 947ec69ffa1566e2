// The S-record reader: hex digit conversion, the checksum rule, and which
// files it accepts or refuses (with the line and the reason) before anything
// reaches a card.
#include "stm8prog/srec_reader.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

TEST(HexValue, ConvertsDigitsMostSignificantFirstWithoutValidation)
{
    const struct {
        const char *text;
        int digits;
        int value;
    } cases[] = {
        {"1F", 2, 0x1F},      {"0100", 4, 0x100}, {"FFFF", 4, 0xFFFF}, {"9A", 1, 9},
        {"ab", 2, 42 * 16 + 43}, // lower case is taken by the same arithmetic
        {"\xE0", 1, 0xE0 - 55},  // a byte above 0x7F is not negative, whatever char's sign
    };
    for (const auto &c : cases)
        EXPECT_EQ(hex_value(c.text, c.digits), c.value) << c.text;
}

TEST(HexBytes, StoresDataAndChecksumAndTestsTheSum)
{
    // S1050100AABB94: count 5, address 0x0100.
    uint8_t data[4] = {};
    EXPECT_TRUE(hex_bytes("AABB94", data, 2, static_cast<uint8_t>(5 + 0x01 + 0x00)));
    EXPECT_EQ(std::vector<uint8_t>(data, data + 4), (std::vector<uint8_t>{0xAA, 0xBB, 0x94, 0x00}));

    // The same record in lower case converts to 0xCA 0xDB and its sum ends at 0x3F.
    EXPECT_FALSE(hex_bytes("aabb94", data, 2, 6));
    EXPECT_EQ(data[0], 0xCA);
    EXPECT_EQ(data[1], 0xDB);

    // A record without data: only the checksum pair is converted.
    EXPECT_TRUE(hex_bytes("FC", data, 0, 3));
    EXPECT_FALSE(hex_bytes("FD", data, 0, 3));
}

class SrecRead : public ::testing::Test {
protected:
    void TearDown() override { unlink(path_.c_str()); }
    bool read(const std::string &text, srec_target target = srec_target::user)
    {
        FILE *f = fopen(path_.c_str(), "wb");
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
        return srec_read(path_.c_str(), target, image);
    }
    // "address:n" for each record with data.
    std::vector<std::string> data_records() const
    {
        std::vector<std::string> out;
        for (const auto &r : image.records)
            if (!r.data.empty())
                out.push_back(std::to_string(r.address) + ":" + std::to_string(r.data.size()) + "@" +
                              std::to_string(r.line));
        return out;
    }
    srec_image image;

private:
    std::string path_ = "/tmp/srec_read_test-" + std::to_string(getpid()) + ".s19";
};

TEST_F(SrecRead, AcceptsEveryAddressSizeAndLineEnd)
{
    const std::string s1 = srec_format('1', 0x8000, std::vector<uint8_t>{1, 2, 3}.data(), 3);
    const std::string s2 = srec_format('2', 0x008010, std::vector<uint8_t>{4, 5}.data(), 2);
    const std::string s3 = srec_format('3', 0x00004000, std::vector<uint8_t>{6}.data(), 1);
    std::vector<uint8_t> long_data(252, 0x5A); // the most a record's count allows
    const std::string s1_long = srec_format('1', 0x9000, long_data.data(), long_data.size());
    const std::string header = "S00600004844521B";
    const struct {
        const char *what;
        std::string text;
        std::vector<std::string> records;
    } cases[] = {
        {"LF", header + "\n" + s1 + "\n" + s2 + "\n" + s3 + "\nS9030000FC\n",
         {"32768:3@2", "32784:2@3", "16384:1@4"}},
        // Carriage returns alone end lines as well: no record is dropped.
        {"CR", header + "\r" + s1 + "\r" + s2 + "\r" + s3 + "\r", {"32768:3@2", "32784:2@3", "16384:1@4"}},
        {"CR LF, no end at the last line", s1 + "\r\n" + s2 + "\r\n" + s3, {"32768:3@1", "32784:2@2", "16384:1@3"}},
        {"blank and text lines, trailing blanks", "\n# notes\n" + s1 + " \t\n\n", {"32768:3@3"}},
        {"a record longer than any fixed line", s1_long + "\n", {"36864:252@1"}},
        {"S5 count and S7 start records carry no data", s1 + "\nS5030001FB\n" + srec_format('7', 0x8000, nullptr, 0) + "\n", {"32768:3@1"}},
    };
    for (const auto &c : cases) {
        EXPECT_TRUE(read(c.text)) << c.what << ": " << image.error;
        EXPECT_EQ(data_records(), c.records) << c.what;
    }
    ASSERT_TRUE(read(s1_long));
    EXPECT_EQ(image.records[0].data, long_data);
    EXPECT_EQ(image.data_bytes, 252u);
}

TEST_F(SrecRead, RefusesTheFileNamingTheLineAndWhy)
{
    const std::string good = "S1050100AABB94\n";
    const std::string flash = srec_format('1', 0x8000, std::vector<uint8_t>{0x82}.data(), 1) + "\n";
    const struct {
        const char *what;
        std::string text;
        srec_target target;
        int line;
        const char *reason;
    } cases[] = {
        {"checksum", flash + "S1050100AABB95\n", srec_target::user, 2, "checksum 0x95, 0x94 expected"},
        {"lower-case digits", "S1050100aabb94\n", srec_target::ram_routines, 1,
         "character 9 ('a') is not an upper-case hexadecimal digit"},
        {"count beyond the line", "S1FF0100AABB94\n", srec_target::ram_routines, 1,
         "the byte count 0xff asks for 510 digits after it, the line holds 10"},
        {"count too small", "S1020100\n", srec_target::ram_routines, 1,
         "the byte count 0x02 leaves no room for the 2 address bytes and the checksum"},
        {"a cut record", "S1050100AABB\n", srec_target::ram_routines, 1,
         "the byte count 0x05 asks for 10 digits after it, the line holds 8"},
        {"only a type", "\nS1\n", srec_target::ram_routines, 2, "a record without its byte count"},
        {"not a record type", "S4050100AABB94\n", srec_target::ram_routines, 1, "'S4' is not a record type"},
        {"user data in RAM", good, srec_target::user, 1,
         "data at 0x0100-0x0101 lies outside the flash, data EEPROM and option bytes of the 32 KB part"},
        {"user data past the EEPROM", srec_format('1', 0x43FF, std::vector<uint8_t>{1, 2}.data(), 2) + "\n",
         srec_target::user, 1,
         "data at 0x43ff-0x4400 lies outside the flash, data EEPROM and option bytes of the 32 KB part"},
        {"S2 beyond 64 KB", srec_format('2', 0x010000, std::vector<uint8_t>{1}.data(), 1) + "\n", srec_target::user,
         1, "data at 0x10000-0x10000 lies outside the flash, data EEPROM and option bytes of the 32 KB part"},
        {"routines in flash", flash, srec_target::ram_routines, 1,
         "data at 0x8000-0x8000 lies outside the RAM of the 32 KB part"},
    };
    for (const auto &c : cases) {
        EXPECT_FALSE(read(c.text, c.target)) << c.what;
        EXPECT_EQ(image.error_line, c.line) << c.what;
        EXPECT_EQ(image.error, c.reason) << c.what;
    }
}

TEST_F(SrecRead, WhatIsNotAFileOrCannotBeRead)
{
    const struct {
        const char *path;
        const char *reason;
    } cases[] = {
        {"/", "not a regular file"},
        {"/dev/null", "not a regular file"},
        {"/nonexistent/app.s19", "No such file or directory"},
        // A regular file every read of which fails.
        {"/proc/self/mem", "read error: Input/output error"},
    };
    for (const auto &c : cases) {
        EXPECT_FALSE(srec_read(c.path, srec_target::user, image)) << c.path;
        EXPECT_EQ(image.error_line, 0) << c.path;
        EXPECT_EQ(image.error, c.reason) << c.path;
    }
    // Empty, or records without data: read, with nothing to write.
    for (const std::string text : {"", "S00600004844521B\nS9030000FC\n", "S1030100FB\n"}) {
        EXPECT_TRUE(read(text)) << text;
        EXPECT_EQ(image.data_bytes, 0u) << text;
    }
}

TEST(SrecBlocks, GathersDataIntoAlignedBlocksLaterRecordsWinning)
{
    srec_image image;
    image.records = {{'1', 0x807E, {1, 2, 3, 4}, 1}, {'1', 0x8080, {9}, 2}, {'0', 0, {}, 3}};
    const auto blocks = srec_blocks(image);
    ASSERT_EQ(blocks.size(), 2u);
    const auto &first = blocks.at(0x8000);
    EXPECT_EQ(first.data[0x7E], 1);
    EXPECT_TRUE(first.covered[0x7F]);
    EXPECT_FALSE(first.covered[0x7D]);
    EXPECT_FALSE(first.whole());
    const auto &second = blocks.at(0x8080);
    EXPECT_EQ(second.data[0], 9);
    EXPECT_EQ(second.data[1], 4);
    EXPECT_FALSE(second.covered[2]);
}

} // namespace
