// Hex digit conversion and the record checksum rule.
#include "stm8prog/srec.h"

#include <gtest/gtest.h>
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

} // namespace
