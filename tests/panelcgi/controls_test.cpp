// In-process checks of the token readers, the configuration reader and the
// record layout; these run on the target architecture too.
#include "controls.h"

#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

TEST(GetParam, ReadsTheTokenAfterTheFirstLetterWithAtoiRules)
{
    const struct {
        const char *query;
        char letter;
        int value;
    } cases[] = {
        {"GetText+Log+N2+S10+P3+", 'N', 2},
        {"GetText+Log+N2+S10+P3+", 'S', 10},
        {"GetText+Log+N2+S10+P3+", 'P', 3},
        {"GetText+Log+N2+N7+", 'N', 2},         // first occurrence counts
        {"GetText+Log+N+", 'N', 0},             // no digits
        {"GetText+Log+N 42x+", 'N', 42},        // white space, stop at non-digit
        {"GetText+Log+N-12+", 'N', -12},
        {"GetText+Log+N2", 'N', -1},            // no '+' after the value
        {"GetText+Log+S2+", 'N', -1},           // letter missing
        {"GetText+Log+N12345678901234+", 'N', 1234567890}, // first 10 characters only
        {"GetText+Log+N9999999999+", 'N', INT_MAX},        // saturates
        {"GetText+Log+N-9999999999+", 'N', -999999999},    // the sign is one of the 10
    };
    for (const auto &c : cases)
        EXPECT_EQ(GetParam(c.query, c.letter), c.value) << c.query << " " << c.letter;
}

TEST(ExtactToken, CopiesUpToThePlusWithinTheDestination)
{
    char small[5];
    EXPECT_NE(ExtactToken("12+34", small, sizeof small), 0);
    EXPECT_STREQ(small, "12");
    EXPECT_EQ(ExtactToken("1234", small, sizeof small), 0);
    EXPECT_STREQ(small, "1234");
    // A token longer than the destination is cut, and the '+' still counts.
    EXPECT_NE(ExtactToken("123456789+", small, sizeof small), 0);
    EXPECT_STREQ(small, "1234");
    EXPECT_EQ(ExtactToken("123456789", small, sizeof small), 0);
    EXPECT_STREQ(small, "1234");
}

TEST(ReadAppPort, FirstPortLineDecides)
{
    const struct {
        std::string text;
        int port;
    } cases[] = {
        {"Port=2200\n", 2200},
        {"Name=x\nPort=2300\nPort=2400\n", 2300},
        {" Port=2200\n", 2100},                 // not at the start of a line
        {"Port=\nPort=2200\n", 2100},           // first Port= line has no number
        {"Port=abc\n", 2100},
        {"Port= 2201\n", 2201},
        {"Port=2202", 2202},                    // no final newline
        {"Port=0\n", 2100},                     // not a port
        {"Port=70000\n", 2100},
        {"", 2100},
        {"Speed=1\n", 2100},
        // "Port=" inside an over-long line is no line start.
        {std::string(100, 'x') + "Port=2500\nPort=2600\n", 2600},
        {std::string(79, 'x') + "Port=2500\n", 2100},
    };
    for (const auto &c : cases) {
        std::string text = c.text;
        FILE *f = fmemopen(text.data(), text.size(), "r");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(ReadAppPort(f), c.port) << text;
        fclose(f);
    }
}

TEST(EscapeLogText, ControlBytesCannotStartALineOfTheirOwn)
{
    const struct {
        std::string text, logged;
    } cases[] = {
        {"plain text, UTF-8 \xc3\xa9", "plain text, UTF-8 \xc3\xa9"},
        {"two\nlines\r\n", "two\\nlines\\r\\n"},
        {std::string("nul\0end\x03\x1b\x7f\t", 11), "nul\\x00end\\x03\\x1b\\x7f\\t"},
        {"a \\n already", "a \\\\n already"}, // a backslash of its own stays readable
    };
    for (const auto &c : cases)
        EXPECT_EQ(EscapeLogText(c.text), c.logged) << c.logged;
}

TEST(KeyMessage, LittleEndianFieldsWithoutGaps)
{
    KeyMessage msg;
    msg.Type = 0x0102;
    msg.Aux = 0x0304;
    msg.TextLen = 0x0506;
    msg.Index = 0x0708;
    msg.Param = 0x090A0B0C;
    msg.Command = 0x0D0E0F10;
    uint8_t out[KeyMessageSize];
    EncodeKeyMessage(msg, out);
    const uint8_t expected[KeyMessageSize] = {0x12, 0xCB, 0x5A, 0xA5, 0x02, 0x01, 0x04,
                                              0x03, 0x06, 0x05, 0x08, 0x07, 0x0C, 0x0B,
                                              0x0A, 0x09, 0x10, 0x0F, 0x0E, 0x0D};
    EXPECT_EQ(memcmp(out, expected, sizeof out), 0);
}

} // namespace
