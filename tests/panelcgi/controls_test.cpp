// In-process checks of the token readers, the configuration reader and the
// record layout; these run on the target architecture too.
#include "controls.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Decimal digits only, whole, within the field the number fills.
TEST(ReadNumber, DigitsOnlyAndWithinTheField)
{
    constexpr uint32_t Max16 = 0xFFFF, Max32 = 0xFFFFFFFF;
    const struct {
        const char *query;
        char letter;
        uint32_t max;
        Token token;
        uint32_t value;
    } cases[] = {
        {"GetText+Log+N2+S10+P3+", 'N', Max32, Token::Good, 2},
        {"GetText+Log+N2+S10+P3+", 'S', Max16, Token::Good, 10},
        {"GetText+Log+N2+N7+", 'N', Max32, Token::Good, 2}, // the first occurrence counts
        {"GetText+Log+N007+", 'N', Max32, Token::Good, 7},
        {"MouseDown+X65535+", 'X', Max16, Token::Good, 65535},
        {"MouseDown+X65536+", 'X', Max16, Token::Bad, 0},
        {"MouseDown+X4294967295+", 'X', Max32, Token::Good, 4294967295u},
        {"MouseDown+X4294967296+", 'X', Max32, Token::Bad, 0},
        {"MouseDown+X99999999999999999999999+", 'X', Max32, Token::Bad, 0},
        {"MouseDown+X-1+", 'X', Max32, Token::Bad, 0},
        {"MouseDown+X+1+", 'X', Max32, Token::Bad, 0}, // empty
        {"MouseDown+X 1+", 'X', Max32, Token::Bad, 0},
        {"MouseDown+X1x+", 'X', Max32, Token::Bad, 0},
        {"MouseDown+X0x10+", 'X', Max32, Token::Bad, 0},
        {"MouseDown+X12", 'X', Max32, Token::Missing, 0}, // no '+' after the value
        {"MouseDown+Y12+", 'X', Max32, Token::Missing, 0},
    };
    for (const auto &c : cases) {
        uint32_t value = 0;
        EXPECT_EQ(ReadNumber(c.query, c.letter, c.max, value), c.token) << c.query;
        EXPECT_EQ(value, c.value) << c.query;
    }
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

TEST(ReadFileDirs, InvalidLinesRefuseEveryFile)
{
    std::string longDir(FileDirMax + 1, 'd'); // one byte too long
    longDir[0] = '/';
    const struct {
        std::string text;
        std::vector<std::string> dirs; // empty: every file refused
    } cases[] = {
        {"", {"/tmp", "/var/log"}},
        {"PanelFileDir=/srv/logs/\nPanelFileDir=/a//\n", {"/srv/logs", "/a"}},
        {"PanelFileDir=/srv\r\nPort=1\n PanelFileDir=x\n", {"/srv"}}, // not at a line start
        {"PanelFileDir=/srv\nPanelFileDir=\n", {}},
        {"PanelFileDir=srv\n", {}},
        {"PanelFileDir=/srv/../etc\n", {}},
        {"PanelFileDir=/srv/..\n", {}},
        {"PanelFileDir=/srv/..x\n", {"/srv/..x"}},
        {"PanelFileDir=" + longDir.substr(0, FileDirMax) + "\n", {longDir.substr(0, FileDirMax)}},
        {"PanelFileDir=" + longDir + "\n", {}},
        {"PanelFileDir=" + longDir + std::string(10000, 'x'), {}},
        {std::string(9000, 'x') + "PanelFileDir=x\nPanelFileDir=/ok\n", {"/ok"}},
    };
    for (const auto &c : cases) {
        std::string text = c.text;
        FILE *f = fmemopen(text.data(), text.size(), "r");
        ASSERT_NE(f, nullptr);
        std::string invalid;
        EXPECT_EQ(ReadFileDirs(f, invalid), c.dirs) << text.substr(0, 60);
        EXPECT_EQ(invalid.empty(), !c.dirs.empty()) << text.substr(0, 60);
        fclose(f);
    }
}

// A file that is there but cannot be read keeps the default port and
// serves no file; only a missing one gives every default.
TEST(ReadConfiguration, WhatCannotBeReadServesNoFile)
{
    char name[] = "/tmp/panelcgi-config.XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const std::string dir = name;
    auto write = [&](const char *file, const char *text) {
        FILE *f = fopen((dir + "/" + file).c_str(), "w");
        fputs(text, f);
        fclose(f);
        return dir + "/" + file;
    };
    const std::string good = write("good.cfg", "Port=2200\nPanelFileDir=/srv\n");
    const std::string bad = write("bad.cfg", "Port=2200\nPanelFileDir=/srv/../etc\n");
    const std::string fifo = dir + "/fifo.cfg";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0); // opening it must not hang
    const struct {
        std::string path;
        int port;
        std::vector<std::string> dirs;
        bool refused;
    } cases[] = {
        {good, 2200, {"/srv"}, false},
        {dir + "/missing.cfg", 2100, {"/tmp", "/var/log"}, false},
        {bad, 2200, {}, true},
        {dir, 2100, {"/tmp", "/var/log"}, true},
        {fifo, 2100, {"/tmp", "/var/log"}, true},
    };
    for (const auto &c : cases) {
        const Configuration config = ReadConfiguration(c.path.c_str());
        EXPECT_EQ(config.Port, c.port) << c.path;
        EXPECT_EQ(config.FileDirsRefused.empty(), !c.refused) << c.path << ": " << config.FileDirsRefused;
        if (!c.refused) {
            EXPECT_EQ(config.FileDirs, c.dirs) << c.path;
        }
    }
    const std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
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

// A line over the limit is cut, never inside an escape, and marked.
TEST(SendLogMsg, LongLinesAreCutWholeAndMarked)
{
    char name[] = "/tmp/panelcgi-log.XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    setenv(LogFileEnv, name, 1);
    const std::string a4087(4087, 'a'), a4088(4088, 'a');
    const struct {
        std::string text, line;
    } cases[] = {
        {std::string(4095, 'a'), std::string(4095, 'a')}, // with its newline, just whole
        {std::string(4096, 'a'), std::string(4089, 'a') + " [cut]"},
        {a4087 + "\x01" + std::string(10, 'b'), a4087 + " [cut]"},  // "\x01" would be cut
        {a4088 + "\\" + std::string(10, 'b'), a4088 + " [cut]"},  // so would "\\"
        {a4087 + "\\" + std::string(10, 'b'), a4087 + "\\\\ [cut]"}, // kept whole
    };
    for (const auto &c : cases) {
        ASSERT_EQ(truncate(name, 0), 0);
        SendLogMsg(c.text);
        FILE *f = fopen(name, "r");
        std::string got(8192, '\0');
        got.resize(fread(got.data(), 1, got.size(), f));
        fclose(f);
        EXPECT_EQ(got, c.line + "\n") << c.text.size();
        EXPECT_LE(got.size(), LogLineMax);
    }
    unsetenv(LogFileEnv);
    unlink(name);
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
