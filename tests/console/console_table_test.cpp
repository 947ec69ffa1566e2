// The command table and dispatcher in-process: the abbreviation rule, the
// argument splitter and number reader, the console's own handlers, and the
// history rules.  The dispatcher runs a copy of the table whose mezzanine
// handlers are recorders, so that nothing here needs a board.
#include "mezztool/console_editor.h"
#include "tests/console/recording_table.h"

#include <array>
#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using consoletest::calls;

int row_of(const char *name)
{
    for (size_t i = 0; i < console_commands.count; ++i)
        if (strcmp(console_commands.rows[i].name, name) == 0)
            return static_cast<int>(i);
    return -1;
}

class ConsoleTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        calls.clear();
    }

    // With the recorders (the default) or with mezztool's own handlers.
    std::string run(const std::string &line, int *result = nullptr, bool own_handlers = false)
    {
        ::testing::internal::CaptureStdout();
        const int r = console_execute(console, own_handlers ? console_commands : recording_.table(), line.c_str());
        if (result != nullptr)
            *result = r;
        return ::testing::internal::GetCapturedStdout();
    }

    console_state console;

private:
    consoletest::RecordingTable recording_;
};

TEST_F(ConsoleTable, RowsInOrderWithTheMinimumLengthsThatSetThemApart)
{
    const struct {
        const char *name;
        unsigned initial, prepared;
    } expected[] = {
        {"erase", 0, 1}, {"fids", 0, 3},   {"file", 0, 3},    {"fread", 0, 2},   {"fwrite", 0, 2}, {"id", 0, 1},
        {"metadata", 0, 1}, {"program", 4, 4}, {"power", 0, 2}, {"reset", 0, 1}, {"system", 0, 1}, {"xread", 0, 2},
        {"xwrite", 0, 2}, {"params", 6, 6}, {"history", 0, 1}, {"quit", 0, 1},    {"?", 0, 1},
        // Added at the end: no other name starts with their letters, so no minimum above changed.
        {"verify", 0, 1}, {"dump", 0, 1},
    };
    ASSERT_EQ(console_commands.count, std::size(expected));
    for (size_t i = 0; i < console_commands.count; ++i) {
        EXPECT_STREQ(console_commands.rows[i].name, expected[i].name);
        EXPECT_EQ(console_commands.rows[i].min_length, expected[i].initial) << expected[i].name;
        EXPECT_EQ(console_commands.min_lengths[i], expected[i].prepared) << expected[i].name;
    }
    // The aliases share their handlers.
    EXPECT_EQ(console_commands.rows[row_of("xread")].handler, console_commands.rows[row_of("fread")].handler);
    EXPECT_EQ(console_commands.rows[row_of("xwrite")].handler, console_commands.rows[row_of("fwrite")].handler);

    // Computed for any table: one more than the longest prefix shared with another row.
    constexpr command_row kRows[] = {{"alpha", 0, nullptr}, {"alps", 0, nullptr}, {"beta", 3, nullptr},
                                     {"b", 0, nullptr}};
    static_assert(command_min_lengths(kRows) == std::array<unsigned, 4>{4, 4, 3, 2});
}

TEST_F(ConsoleTable, ATypedWordSelectsTheFirstRowItTrulyAbbreviates)
{
    const struct {
        const char *line;
        const char *row; // nullptr: no command
    } cases[] = {
        // at least the minimum length, and every character typed agrees with the name
        {"e", "erase"},          {"er", "erase"},        {"erase", "erase"},    {"fid", "fids"},
        {"fil", "file"},         {"fr", "fread"},        {"fre", "fread"},      {"fw 1 2", "fwrite"},
        {"params", "params"},    {"prog", "program"},    {"program", "program"}, {"po", "power"},
        {"xr", "xread"},         {"xw", "xwrite"},       {"h", "history"},      {"q", "quit"},
        {"?", "?"},              {"i", "id"},            {"m", "metadata"},     {"r 1", "reset"},
        {"s 'a b'", "system"},   {"syst 'a b'", "system"},
        // too short
        {"f", nullptr},          {"fi", nullptr},        {"param", nullptr},    {"pr", nullptr},
        {"pro", nullptr},        {"p", nullptr},         {"x", nullptr},        {"", nullptr},
        // a character that does not agree: no longer the row whose minimum it reaches
        {"exit", nullptr},       {"end", nullptr},       {"progXYZ", nullptr},  {"paramsX", nullptr},
        {"erasee", nullptr},     {"fidx", nullptr},      {"quiet", nullptr},    {"?x", nullptr},
        {"FREAD", nullptr},      {" fread", nullptr},    {"e\tx", nullptr},
    };
    for (const auto &c : cases) {
        calls.clear();
        int result = 0;
        const std::string out = run(c.line, &result);
        if (c.row == nullptr) {
            EXPECT_EQ(out, "Unknown command: \"" + std::string(c.line) + "\"\n") << c.line;
            EXPECT_TRUE(calls.empty()) << c.line;
            EXPECT_NE(result, 0) << c.line;
        } else {
            EXPECT_EQ(out, "Execute command: \"" + std::string(c.row) + "\"\n") << c.line;
            ASSERT_EQ(calls.size(), 1u) << c.line;
            EXPECT_EQ(calls[0].row, row_of(c.row)) << c.line;
            EXPECT_EQ(result, 100 + row_of(c.row)) << c.line;
        }
        EXPECT_EQ(console.line[0], '\0') << "line emptied after " << c.line;
        EXPECT_EQ(console.cursor, 0);
        EXPECT_EQ(console.length, 0);
    }
}

TEST_F(ConsoleTable, ArgumentsAreSplitAndReadAsNumbersAndStrings)
{
    const struct {
        const char *line;
        std::array<int32_t, 4> numbers;
        std::array<const char *, 4> strings;
    } cases[] = {
        {"fw 0x8000 0xF10", {0x8000, 0xF10, 0, 0}, {"0x8000", "0xF10", "", ""}},
        {"fw -0x10 7", {-16, 7, 0, 0}, {"-0x10", "7", "", ""}},
        {"power -1", {-1, 0, 0, 0}, {"-1", "", "", ""}},
        {"params", {0, 0, 0, 0}, {"", "", "", ""}},
        // quotes: either kind, spaces kept, the other kind is ordinary text
        {"file 'my file.bin' b.bin", {0, 0, 0, 0}, {"my file.bin", "b.bin", "", ""}},
        {"params \"it's\" 'say \"hi\"' 3", {0, 0, 3, 0}, {"it's", "say \"hi\"", "3", ""}},
        {"params '' x", {0, 0, 0, 0}, {"", "x", "", ""}},
        {"system 'ls /tmp", {0, 0, 0, 0}, {"ls /tmp", "", "", ""}},      // no closing quote
        {"params 1 'a b c 2 3", {1, 0, 0, 0}, {"1", "a b c 2 3", "", ""}}, // splitting ends there
        {"params 'ab'cd 5", {0, 5, 0, 0}, {"ab", "5", "", ""}},          // text after the closing quote
        // spaces
        {"params   1    2", {1, 2, 0, 0}, {"1", "2", "", ""}},
        {"params 1 ", {1, 0, 0, 0}, {"1", "", "", ""}}, // a trailing space starts an empty argument
        {"params 1\t2", {12, 0, 0, 0}, {"1\t2", "", "", ""}},
        {"params 1 2 3 4 5", {1, 2, 3, 4}, {"1", "2", "3", "4"}},
        {"params 1 2 3 4 '5 6' 7", {1, 2, 3, 4}, {"1", "2", "3", "4"}},
        // numbers: characters that are not digits of the base are passed over
        {"fr 12ab", {12, 0, 0, 0}, {"12ab", "", "", ""}},
        {"params 0XaBc 0x1g2 0z9 1-2", {0xABC, 0x12, 9, 12}, {"0XaBc", "0x1g2", "0z9", "1-2"}},
        {"params 08 010 0 -", {8, 10, 0, 0}, {"08", "010", "0", "-"}}, // no octal
        {"params x12 -x 0x --5", {12, 0, 0, -5}, {"x12", "-x", "0x", "--5"}},
        // 32-bit wrap-around
        {"params 4294967297 0x1FFFFFFFF 2147483648 -2147483648",
         {1, -1, INT32_MIN, INT32_MIN},
         {"4294967297", "0x1FFFFFFFF", "2147483648", "-2147483648"}},
        {"params -0x80000000 4294967295 -4294967295 99999999999",
         {INT32_MIN, -1, 1, static_cast<int32_t>(99999999999ull & 0xFFFFFFFFu)},
         {"-0x80000000", "4294967295", "-4294967295", "99999999999"}},
        // bytes above 0x7F are text, whatever the signedness of char
        {"params \xe9\x31 '\xff'", {1, 0, 0, 0}, {"\xe9\x31", "\xff", "", ""}},
    };
    for (const auto &c : cases) {
        calls.clear();
        run(c.line);
        ASSERT_EQ(calls.size(), 1u) << c.line;
        for (int i = 0; i < CONSOLE_ARGS; ++i) {
            EXPECT_EQ(calls[0].numbers[i], c.numbers[i]) << c.line << " gNumber[" << i << "]";
            EXPECT_EQ(calls[0].strings[i], c.strings[i]) << c.line << " gString[" << i << "]";
        }
    }
}

TEST_F(ConsoleTable, ArgumentsStayUntilTheNextCommandFoundInTheTable)
{
    // (gString points into the line buffer, so only the numbers outlive the line.)
    run("params 7 8");
    run("nothing 1 2 3");
    EXPECT_EQ(console.gNumber[0], 7);
    EXPECT_EQ(console.gNumber[1], 8);
    run("params 9");
    EXPECT_EQ(console.gNumber[0], 9);
    EXPECT_EQ(console.gNumber[1], 0);
    EXPECT_STREQ(console.gString[1], "");
}

TEST_F(ConsoleTable, ALineLongerThan127CharactersIsRefusedUnrun)
{
    int result = 0;
    const std::string longest = "params " + std::string(120, '7');
    run(longest, &result);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].strings[0], std::string(120, '7'));

    calls.clear();
    for (const std::string &line : {longest + "8", "#echo " + std::string(200, 'x')}) {
        EXPECT_EQ(run(line, &result), "Console command too long: " + std::to_string(line.size()) +
                                          " characters, at most 127\n");
        EXPECT_NE(result, 0);
        EXPECT_TRUE(calls.empty());
    }
}

TEST_F(ConsoleTable, ParamsPrintsNumbersInHexAndDecimalThenStrings)
{
    EXPECT_EQ(run("params -0x10 0x7fffffff 'a b'", nullptr, true), "Execute command: \"params\"\n"
                                                    "gNumber[0] = 0xfffffff0 (-16)\n"
                                                    "gNumber[1] = 0x7fffffff (2147483647)\n"
                                                    "gNumber[2] = 0x00000000 (0)\n"
                                                    "gNumber[3] = 0x00000000 (0)\n"
                                                    "gString[0] = \"-0x10\"\n"
                                                    "gString[1] = \"0x7fffffff\"\n"
                                                    "gString[2] = \"a b\"\n"
                                                    "gString[3] = \"\"\n");
}

TEST_F(ConsoleTable, QuestionMarkListsTheTableAndQuitSetsTheFlag)
{
    std::string list = "Execute command: \"?\"\nCommands available:\n";
    for (size_t i = 0; i < console_commands.count; ++i)
        list += std::string(console_commands.rows[i].name) + "\n";
    EXPECT_EQ(run("?", nullptr, true), list);
    EXPECT_NE(list.find("\nerase\nfids\nfile\nfread\nfwrite\nid\nmetadata\nprogram\npower\nreset\nsystem\n"
                        "xread\nxwrite\nparams\nhistory\nquit\n?\nverify\ndump\n"),
              std::string::npos);

    EXPECT_EQ(console.quit, 0);
    EXPECT_EQ(run("quit", nullptr, true), "Execute command: \"quit\"\n");
    EXPECT_EQ(console.quit, 1);
}

TEST_F(ConsoleTable, ShellEscapeRunsTheRestOfTheLineAndFailsWithTheShell)
{
    run("params 5");
    int result = 0;
    EXPECT_EQ(run("#exit 3", &result), "Execute shell command \"exit 3\"\n");
    EXPECT_NE(result, 0);
    EXPECT_EQ(run("#echo  'a  b'", &result), "Execute shell command \"echo  'a  b'\"\na  b\n");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(calls.size(), 1u) << "no handler runs";
    EXPECT_EQ(console.gNumber[0], 5) << "arguments untouched";
    EXPECT_EQ(run(" #echo x"), "Unknown command: \" #echo x\"\n");
}

// The history rules, with the history command printing the result.
TEST_F(ConsoleTable, HistoryKeepsSixteenDistinctLinesNewestFirst)
{
    std::string empty;
    for (int n = 15; n >= 0; --n)
        empty += std::to_string(n) + ": \n";
    EXPECT_EQ(run("history", nullptr, true), "Execute command: \"history\"\n" + empty);

    auto entries = [this] {
        std::vector<std::string> v;
        for (const auto &e : console.history)
            v.emplace_back(e);
        return v;
    };
    for (int i = 0; i < 16; ++i)
        console_history_add(console, ("line " + std::to_string(i)).c_str());
    // entry n holds line 15-n; entering line 10 again (entry 5) moves it to the top
    console_history_add(console, "line 10");
    std::vector<std::string> expected = {"line 10", "line 15", "line 14", "line 13", "line 12", "line 11"};
    for (int i = 9; i >= 0; --i)
        expected.push_back("line " + std::to_string(i));
    EXPECT_EQ(entries(), expected);

    console_history_add(console, "line 10"); // the same line again: still one copy
    EXPECT_EQ(entries(), expected);

    console_history_add(console, "new"); // a new line drops the oldest
    expected.insert(expected.begin(), "new");
    expected.pop_back();
    EXPECT_EQ(entries(), expected);
    EXPECT_EQ(entries()[15], "line 1");

    std::string printed = "Execute command: \"history\"\n";
    for (int n = 15; n >= 0; --n)
        printed += std::to_string(n) + ": " + expected[n] + "\n";
    EXPECT_EQ(run("history", nullptr, true), printed);

    // Lines are compared over 127 characters, as long as the line buffer holds.
    console = console_state{};
    const std::string a = std::string(127, 'a');
    console_history_add(console, a.c_str());
    console_history_add(console, "b");
    console_history_add(console, a.c_str());
    EXPECT_EQ(entries()[0], a);
    EXPECT_EQ(entries()[1], "b");
    EXPECT_EQ(entries()[2], "");
}

} // namespace
