// The file reader: hex digit conversion, the checksum rule, and which
// S-record and Intel HEX files it accepts or refuses (with the line and the
// reason) before anything reaches a card.
#include "stm8prog/image.h"
#include "stm8prog/srec.h"
#include "tools/srecgen/records.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using srecgen::ihex_record;
using srecgen::record;

TEST(HexValue, ConvertsUpperCaseDigitsMostSignificantFirst)
{
    const struct {
        const char *text;
        int digits;
        int value;
    } cases[] = {
        {"1F", 2, 0x1F}, {"0100", 4, 0x100}, {"FFFF", 4, 0xFFFF}, {"9A", 1, 9},
        {"0123456", 7, 0x0123456}, {"789ABCD", 7, 0x789ABCD}, {"EF", 2, 0xEF}, {"7FFFFFFF", 8, 0x7FFFFFFF},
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

    // A checksum off by one, or a data byte that changed on the way.
    EXPECT_FALSE(hex_bytes("AABB95", data, 2, 6));
    EXPECT_FALSE(hex_bytes("ABBB94", data, 2, 6));
    EXPECT_EQ(data[0], 0xAB);

    // A record without data: only the checksum pair is converted.
    EXPECT_TRUE(hex_bytes("FC", data, 0, 3));
    EXPECT_FALSE(hex_bytes("FD", data, 0, 3));
}

class ImageRead : public ::testing::Test {
protected:
    void TearDown() override { unlink(path_.c_str()); }
    bool read(const std::string &text, image_target target = image_target::user)
    {
        FILE *f = fopen(path_.c_str(), "wb");
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
        return image_read(path_.c_str(), target, image) == 0;
    }
    // "address:n@line" for each record with data.
    std::vector<std::string> data_records() const
    {
        std::vector<std::string> out;
        for (const auto &r : image.records)
            if (r.size != 0)
                out.push_back(std::to_string(r.address) + ":" + std::to_string(r.size) + "@" + std::to_string(r.line));
        return out;
    }
    std::vector<uint8_t> bytes(uint32_t address, size_t n) const
    {
        std::vector<uint8_t> out;
        for (size_t i = 0; i < n; ++i) {
            EXPECT_TRUE(image.covered[address + i]) << address + i;
            out.push_back(image.bytes[address + i]);
        }
        return out;
    }
    const std::string &path() const { return path_; }
    stm8_image image;

private:
    std::string path_ = "/tmp/image_read_test-" + std::to_string(getpid()) + ".s19";
};

const std::string kEnd = "S9030000FC";

TEST_F(ImageRead, AcceptsEveryAddressSizeAndLineEnd)
{
    const std::string s1 = record('1', 0x8000, {1, 2, 3});
    const std::string s2 = record('2', 0x008010, {4, 5});
    const std::string s3 = record('3', 0x00004000, {6});
    std::vector<uint8_t> long_data(252, 0x5A); // the most a record's count allows
    const std::string s1_long = record('1', 0x9000, long_data);
    const std::string header = "S00600004844521B";
    const struct {
        const char *what;
        std::string text;
        std::vector<std::string> records;
    } cases[] = {
        {"LF", header + "\n" + s1 + "\n" + s2 + "\n" + s3 + "\n" + kEnd + "\n",
         {"32768:3@2", "32784:2@3", "16384:1@4"}},
        // Carriage returns alone end lines as well: no record is dropped.
        {"CR", header + "\r" + s1 + "\r" + s2 + "\r" + s3 + "\r" + kEnd + "\r", {"32768:3@2", "32784:2@3", "16384:1@4"}},
        {"CR LF, no end at the last line", s1 + "\r\n" + s2 + "\r\n" + s3 + "\r\n" + kEnd,
         {"32768:3@1", "32784:2@2", "16384:1@3"}},
        {"blank and text lines, trailing blanks",
         "\n# notes\nBuilt with a compiler\nData for slot cards\nSome text\n" + s1 + " \t\n\n" + kEnd + "\n",
         {"32768:3@6"}},
        {"a record longer than any fixed line", s1_long + "\n" + kEnd + "\n", {"36864:252@1"}},
        {"S5 and S6 count the data records before them, S7 and S8 end",
         s1 + "\n" + record('5', 1, {}) + "\n" + s2 + "\n" + record('6', 2, {}) + "\n" + record('7', 0x8000, {}) +
             "\n" + record('8', 0x8000, {}) + "\n",
         {"32768:3@1", "32784:2@3"}},
        // One address given twice with the same value is one value.
        {"overlapping records that agree", s1 + "\n" + record('1', 0x8001, {2, 3, 4}) + "\n" + kEnd + "\n",
         {"32768:3@1", "32769:3@2"}},
        // The BootLoad option bytes as the program sets them, and option bytes
        // that leave the bootloader reachable.
        {"option bytes that keep the bootloader reachable",
         record('1', 0x487E, {0x55, 0xAA}) + "\n" + record('1', 0x4800, {0x00, 0x00, 0xFF, 0x00, 0xFF}) + "\n" +
             kEnd + "\n",
         {"18558:2@1", "18432:5@2"}},
        {"an end record after the data that follows an earlier end",
         s1 + "\n" + kEnd + "\n" + s2 + "\n" + kEnd + "\n", {"32768:3@1", "32784:2@3"}},
    };
    for (const auto &c : cases) {
        EXPECT_TRUE(read(c.text)) << c.what << ": line " << image.error_line << ": " << image.error;
        EXPECT_EQ(data_records(), c.records) << c.what;
        EXPECT_EQ(image.format, image_format::srec) << c.what;
    }
    ASSERT_TRUE(read(s1_long + "\n" + kEnd + "\n"));
    EXPECT_EQ(bytes(0x9000, 252), long_data);
    EXPECT_EQ(image.data_bytes, 252u);
    EXPECT_EQ(image.records.size(), 2u);
}

TEST_F(ImageRead, RefusesTheFileNamingTheLineAndWhy)
{
    const std::string good = "S1050100AABB94\n";
    const std::string flash = record('1', 0x8000, {0x82}) + "\n";
    const std::string unreachable = " would make the bootloader unreachable";
    const struct {
        const char *what;
        std::string text;
        image_target target;
        int line;
        std::string reason;
    } cases[] = {
        {"checksum", flash + "S1050100AABB95\n", image_target::user, 2, "checksum 0x95, 0x94 expected"},
        {"lower-case digits", "S1050100aabb94\n", image_target::ram_routines, 1,
         "character 9 ('a') is not an upper-case hexadecimal digit"},
        {"a letter past F", "S1050100AAGB94\n", image_target::ram_routines, 1,
         "character 11 ('G') is not an upper-case hexadecimal digit"},
        {"a byte above 0x7F", "S1050100AA\xE0" "B94\n", image_target::ram_routines, 1,
         "character 11 ('\xE0') is not an upper-case hexadecimal digit"},
        {"count beyond the line", "S1FF0100AABB94\n", image_target::ram_routines, 1,
         "the byte count 0xff asks for 510 digits after it, the line holds 10"},
        {"count too small", "S1020100\n", image_target::ram_routines, 1,
         "the byte count 0x02 leaves no room for the 2 address bytes and the checksum"},
        {"a cut record", "S1050100AABB\n", image_target::ram_routines, 1,
         "the byte count 0x05 asks for 10 digits after it, the line holds 8"},
        {"only a type", "\nS1\n", image_target::ram_routines, 2, "a record without its byte count"},
        {"not a record type", "S4050100AABB94\n", image_target::ram_routines, 1, "'S4' is not a record type"},
        {"user data in RAM", good, image_target::user, 1,
         "data at 0x0100-0x0101 lies outside the flash, data EEPROM and option bytes of the 32 KB part"},
        {"user data past the EEPROM", record('1', 0x43FF, {1, 2}) + "\n", image_target::user, 1,
         "data at 0x43ff-0x4400 lies outside the flash, data EEPROM and option bytes of the 32 KB part"},
        {"S2 beyond 64 KB", record('2', 0x010000, {1}) + "\n", image_target::user, 1,
         "data at 0x10000-0x10000 lies outside the flash, data EEPROM and option bytes of the 32 KB part"},
        {"S3 at the top of the address space", record('3', 0xFFFFFFFF, {1, 2}) + "\n", image_target::user, 1,
         "data at 0xffffffff-0x100000000 lies outside the flash, data EEPROM and option bytes of the 32 KB part"},
        {"routines in flash", flash, image_target::ram_routines, 1,
         "data at 0x8000-0x8000 lies outside the RAM of the 32 KB part"},
        // Option bytes that would put the card out of this program's reach.
        {"BootLoad option cleared", flash + record('1', 0x487E, {0x00, 0x00}) + "\n", image_target::user, 2,
         "0x00 at 0x487e" + unreachable + ": the BootLoad option bytes 0x487e-0x487f must hold 0x55 0xaa"},
        {"BootLoad option's second byte", record('1', 0x487F, {0x55}) + "\n", image_target::user, 1,
         "0x55 at 0x487f" + unreachable + ": the BootLoad option bytes 0x487e-0x487f must hold 0x55 0xaa"},
        {"read-out protection", record('1', 0x4800, {0xAA}) + "\n", image_target::user, 1,
         "0xaa at 0x4800 turns on read-out protection, which" + unreachable},
        {"a user boot code area", record('1', 0x4800, {0x00, 0x02, 0xFD}) + "\n", image_target::user, 1,
         "0x02 at 0x4801 sets a user boot code area, which write-protects flash from the bootloader and would "
         "make the card unreachable for programming"},
        {"one address, two values", flash + "\n" + record('1', 0x7FFF + 1, {0x83}) + "\n", image_target::user, 3,
         "0x8000 is given 0x83 here and 0x82 on line 1"},
        // A file whose tail was lost, or records damaged on the way.
        {"no end record", flash + record('1', 0x8001, {1}) + "\n\n", image_target::user, 3,
         "the file ends without an end record (S7, S8 or S9) after its last data record (line 2): it may have been "
         "cut short"},
        {"data after the end record", flash + kEnd + "\n" + record('1', 0x8001, {1}), image_target::user, 3,
         "the file ends without an end record (S7, S8 or S9) after its last data record (line 3): it may have been "
         "cut short"},
        {"routines without an end record", good, image_target::ram_routines, 1,
         "the file ends without an end record (S7, S8 or S9) after its last data record (line 1): it may have been "
         "cut short"},
        {"a record type in lower case", flash + "s1050100AABB94\n", image_target::user, 2,
         "'s1' in lower case: a damaged record"},
        {"a record that lost its S", flash + "1050100AABB94\n", image_target::user, 2,
         "hexadecimal digits only: a record that lost its leading 'S'"},
        {"an Intel HEX record in an S-record file", flash + ihex_record(0, 0x8001, {1}) + "\n", image_target::user, 2,
         "an Intel HEX record in an S-record file"},
        {"S5 counting wrong", flash + record('5', 2, {}) + "\n", image_target::user, 2,
         "the count record gives 2 data records, the file has 1 before it"},
        {"S6 counting wrong", flash + record('6', 0, {}) + "\n", image_target::user, 2,
         "the count record gives 0 data records, the file has 1 before it"},
        {"a line longer than any record", flash + std::string(1025, 'x') + "\n", image_target::user, 2,
         "longer than 1024 characters, more than any record"},
    };
    for (const auto &c : cases) {
        EXPECT_FALSE(read(c.text, c.target)) << c.what;
        EXPECT_EQ(image.error_line, c.line) << c.what;
        EXPECT_EQ(image.error, c.reason) << c.what;
    }
}

TEST_F(ImageRead, IntelHexRecordsAndExtendedAddresses)
{
    const std::string end = ":00000001FF\n";
    const struct {
        const char *what;
        std::string text;
        std::vector<std::string> records;
    } cases[] = {
        // As the free STM8 compiler writes it: upper case, one vector at 0x8000.
        {"data and end", ":048000008200800773\n:03800400CC8039F4\n" + end, {"32768:4@1", "32772:3@2"}},
        {"lower-case digits, CR LF and blank lines", "\r\n:048000008200800773\r\n\r\n:00000001ff\r\n", {"32768:4@2"}},
        // 0x0800 << 4 is 0x8000; a linear base of 0 leaves the offset alone.
        {"extended segment and linear addresses",
         ihex_record(0x02, 0, {0x08, 0x00}) + "\n" + ihex_record(0x00, 0x0010, {1, 2}) + "\n" +
             ihex_record(0x04, 0, {0x00, 0x00}) + "\n" + ihex_record(0x00, 0x4000, {3}) + "\n" + end,
         {"32784:2@2", "16384:1@4"}},
        {"start addresses are ignored",
         ihex_record(0x03, 0, {0, 0, 0x80, 0}) + "\n" + ihex_record(0x05, 0, {0, 0, 0x80, 0}) + "\n" +
             ihex_record(0x00, 0x8000, {0x82}) + "\n" + end,
         {"32768:1@3"}},
        {"a record of 255 bytes", ihex_record(0x00, 0x8000, std::vector<uint8_t>(255, 7)) + "\n" + end,
         {"32768:255@1"}},
    };
    for (const auto &c : cases) {
        EXPECT_TRUE(read(c.text)) << c.what << ": line " << image.error_line << ": " << image.error;
        EXPECT_EQ(data_records(), c.records) << c.what;
        EXPECT_EQ(image.format, image_format::ihex) << c.what;
    }
    ASSERT_TRUE(read(":048000008200800773\n" + end));
    EXPECT_EQ(bytes(0x8000, 4), (std::vector<uint8_t>{0x82, 0x00, 0x80, 0x07}));
}

TEST_F(ImageRead, IntelHexRefusals)
{
    const std::string data = ihex_record(0x00, 0x8000, {0x82, 0x00}) + "\n";
    const struct {
        const char *what;
        std::string text;
        int line;
        std::string reason;
    } cases[] = {
        {"checksum", data + ":048000008200800774\n", 2, "checksum 0x74, 0x73 expected"},
        {"not a digit", ":0480000082G0800773\n", 1, "character 12 ('G') is not a hexadecimal digit"},
        {"length beyond the line", ":10800000820080\n", 1,
         "the length 0x10 asks for 34 digits after the type, the line holds 6"},
        {"too short", ":0000\n", 1, "a record too short for its length, address, type and checksum"},
        {"unknown type", data + ihex_record(0x06, 0, {}) + "\n", 2, "0x06 is not a record type (00 to 05)"},
        {"an end record with data", data + ihex_record(0x01, 0, {1}) + "\n", 2,
         "a type 0x01 record has 0 data bytes, not 1"},
        {"an extended address of the wrong length", ihex_record(0x04, 0, {0}) + "\n", 1,
         "a type 0x04 record has 2 data bytes, not 1"},
        {"data past 64 KB", ihex_record(0x04, 0, {0x00, 0x01}) + "\n" + data, 2,
         "data at 0x18000-0x18001 lies outside the flash, data EEPROM and option bytes of the 32 KB part"},
        {"text in an Intel HEX file", data + "Built with a compiler\n", 2,
         "not an Intel HEX record: an Intel HEX file holds records starting with ':' and blank lines only"},
        {"an S-record in an Intel HEX file", data + record('1', 0x8002, {1}) + "\n", 2,
         "not an Intel HEX record: an Intel HEX file holds records starting with ':' and blank lines only"},
        {"no end record", data + ihex_record(0x00, 0x8002, {1}) + "\n", 2,
         "the file ends without an end record (type 01) after its last data record (line 2): it may have been cut "
         "short"},
        {"one address, two values", data + ihex_record(0x00, 0x8001, {0x01}) + "\n", 2,
         "0x8001 is given 0x01 here and 0x00 on line 1"},
        {"read-out protection", ihex_record(0x00, 0x4800, {0xAA}) + "\n", 1,
         "0xaa at 0x4800 turns on read-out protection, which would make the bootloader unreachable"},
    };
    for (const auto &c : cases) {
        EXPECT_FALSE(read(c.text)) << c.what;
        EXPECT_EQ(image.error_line, c.line) << c.what;
        EXPECT_EQ(image.error, c.reason) << c.what;
    }
}

TEST_F(ImageRead, WhatIsNotAFileOrCannotBeRead)
{
    const std::string fifo = path() + ".fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path;
        const char *reason;
        int open_errno;
    } cases[] = {
        {"/", "a directory, not a regular file", 0},
        {"/dev/null", "a character device, not a regular file", 0},
        // Opened without waiting for a writer, then refused.
        {fifo, "a FIFO, not a regular file", 0},
        {"/nonexistent/app.s19", "No such file or directory", ENOENT},
        // A regular file every read of which fails.
        {"/proc/self/mem", "read error: Input/output error", 0},
    };
    for (const auto &c : cases) {
        EXPECT_NE(image_read(c.path.c_str(), image_target::user, image), 0) << c.path;
        EXPECT_EQ(image.error_line, 0) << c.path;
        EXPECT_EQ(image.error, c.reason) << c.path;
        EXPECT_EQ(image.open_errno, c.open_errno) << c.path;
    }
    unlink(fifo.c_str());
    // Empty, or records without data: read, with nothing to write.
    for (const std::string text : {"", "S00600004844521B\nS9030000FC\n", "S1030100FB\nS9030000FC\n"}) {
        EXPECT_TRUE(read(text)) << text;
        EXPECT_EQ(image.data_bytes, 0u) << text;
    }
}

TEST_F(ImageRead, FilesLargerThanTheCapAreRefusedUnread)
{
    // Sparse: no disk space, and a reader that took it whole would need it all.
    for (const off_t size : {off_t{512} << 20, off_t{IMAGE_FILE_MAX} + 1}) {
        ASSERT_TRUE(read(""));
        ASSERT_EQ(truncate(path().c_str(), size), 0);
        EXPECT_NE(image_read(path().c_str(), image_target::user, image), 0);
        EXPECT_EQ(image.error_line, 0);
        EXPECT_EQ(image.error, std::to_string(size) + " bytes, more than the 4194304 (4 MiB) any file for the 32 KB "
                                                      "part needs");
    }
    // At the cap, text is read (and refused for what it holds).
    ASSERT_TRUE(read(""));
    ASSERT_EQ(truncate(path().c_str(), off_t{IMAGE_FILE_MAX}), 0);
    EXPECT_NE(image_read(path().c_str(), image_target::user, image), 0);
    EXPECT_EQ(image.error_line, 1);
    EXPECT_EQ(image.error, "longer than 1024 characters, more than any record");
}

TEST_F(ImageRead, BlocksGatherTheDataAligned)
{
    ASSERT_TRUE(read(record('1', 0x807E, {1, 2, 3, 4}) + "\n" + record('1', 0x8080, {3}) + "\n" + kEnd + "\n"));
    const auto blocks = image_blocks(image);
    ASSERT_EQ(blocks.size(), 2u);
    const auto &first = blocks.at(0x8000);
    EXPECT_EQ(first.data[0x7E], 1);
    EXPECT_TRUE(first.covered[0x7F]);
    EXPECT_FALSE(first.covered[0x7D]);
    EXPECT_FALSE(first.whole());
    const auto &second = blocks.at(0x8080);
    EXPECT_EQ(second.data[0], 3);
    EXPECT_EQ(second.data[1], 4);
    EXPECT_FALSE(second.covered[2]);
}

} // namespace
