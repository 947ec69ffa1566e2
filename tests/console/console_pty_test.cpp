// The interactive console (mezztool -c) in a real pseudo-terminal against the
// simulated board: keys typed in, the exact bytes the editor echoes, history
// recall, the line limit, the terminal's raw mode and its restoration, and
// the ways the console ends.
#include "tests/console/pty_session.h"

#include <csignal>
#include <gtest/gtest.h>

namespace {

using testsupport::PtySession;
using testsupport::StateFolder;

const std::string kPrompt = "mezz> ";
const std::string kCtrlC = "\x03";
const std::string kQuitLine = "\nCtrl+C pressed: quit\n";
const std::string kUp = "\x1b[A", kDown = "\x1b[B", kRight = "\x1b[C", kLeft = "\x1b[D";

std::string unknown(const std::string &line) { return "Unknown command: \"" + line + "\"\n"; }

std::string times(int n, const std::string &s)
{
    std::string r;
    for (int i = 0; i < n; ++i)
        r += s;
    return r;
}

class Console : public ::testing::Test {
protected:
    // Starts mezztool -c and reads up to its first prompt.
    void start(const termios &attributes = testsupport::cooked_attributes())
    {
        session_ = std::make_unique<PtySession>(MEZZTOOL, std::vector<std::string>{"mezztool", "-c"}, state_,
                                                attributes);
        const std::string head = session_->read_until(kPrompt);
        ASSERT_NE(head.find("Mezzanine is present\n" + kPrompt), std::string::npos) << head;
    }
    // Types the keys, then Ctrl+C; returns everything after the first prompt.
    std::string session(const std::string &keys, const termios &attributes = testsupport::cooked_attributes())
    {
        start(attributes);
        session_->type(keys + kCtrlC);
        const std::string out = session_->read_to_end();
        EXPECT_EQ(session_->wait(), 0);
        return out;
    }
    // The link closed and the windows released after the console ended.
    void expect_released()
    {
        const auto t = state_.trace();
        const auto last = [&](const std::string &needle) {
            for (size_t i = t.size(); i-- > 0;)
                if (t[i].find(needle) != std::string::npos)
                    return static_cast<long>(i);
            return -1L;
        };
        EXPECT_GT(last("router mode 5"), 0);
        EXPECT_GT(last("kernel close fd 67"), last("router mode 5")) << "link closed";
        EXPECT_GT(last("munmap physical 0x20000000"), last("kernel close fd 67"));
        EXPECT_GT(last("munmap physical 0x48000000"), last("munmap physical 0x20000000"));
    }

    StateFolder state_;
    std::unique_ptr<PtySession> session_;
};

TEST_F(Console, EditingKeysEchoExactlyAndLeaveTheLineTheyShow)
{
    const std::string full(127, 'a');
    const struct {
        const char *what;
        std::string keys, echo, line;
    } cases[] = {
        {"insert in the middle", "abc" + kLeft + kLeft + "X", "abc\b\bXbc\b\b", "aXbc"},
        {"backspace in the middle", "abc" + kLeft + "\x08", "abc\b\bc \b\b", "ac"},
        {"DEL is backspace too", "ab\x7f", "ab\b \b", "a"},
        {"backspace and left at the start", "ab\x01\x08" + kLeft, "ab\b\b", "ab"},
        {"Ctrl+A, Ctrl+E", "abc\x01X\x05Y", "abc\b\b\bXabc\b\b\babcY", "XabcY"},
        {"Home and End as four bytes", "abc\x1b[1~X\x1b[4~Y", "abc\b\b\bXabc\b\b\babcY", "XabcY"},
        {"Home and End as xterm sends them", "abc\x1b[HX\x1b[FY", "abc\b\b\bXabc\b\b\babcY", "XabcY"},
        {"Home and End in application mode", "abc\x1bOHX\x1bOFY", "abc\b\b\bXabc\b\b\babcY", "XabcY"},
        {"Delete under the cursor", "abc\x01\x1b[3~", "abc\b\b\bbc \b\b\b", "bc"},
        {"Delete at the end", "abc\x1b[3~", "abc", "abc"},
        {"right arrow", "ab\x01" + kRight + kRight + kRight + "c", "ab\b\babc", "abc"},
        {"Insert, Page Up, Page Down", "a\x1b[2~\x1b[5~\x1b[6~b", "ab", "ab"},
        {"Ctrl+L", "a\x0c" "b", "a\x0c" "b", "ab"},
        {"another encoding's function key", "a\x1bOPb", "aEscape Key = 0x4f,0x50\nb", "ab"},
        {"an unknown cursor key", "a\x1b[Zb", "aCursor = 0x5a\nb", "ab"},
        {"Up and Down with no history", "a" + kUp + kDown + "b", "ab", "ab"},
        {"tab, Ctrl+D and bytes above 0x7F are text", "a\tb\x04\xe9", "a\tb\x04\xe9", "a\tb\x04\xe9"},
        {"the 128th character is dropped", full + "bc\x08z", full + "\b \bz", std::string(126, 'a') + "z"},
        {"a full line still takes inserts after a delete", full + "\x01\x1b[3~Z",
         full + times(127, "\b") + std::string(126, 'a') + " " + times(127, "\b") + "Z" + std::string(126, 'a') +
             times(126, "\b"),
         "Z" + std::string(126, 'a')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        session_.reset();
        const std::string out = session(c.keys + "\n");
        EXPECT_EQ(out, c.echo + "\n" + unknown(c.line) + kPrompt + kQuitLine);
    }
}

TEST_F(Console, CarriageReturnIsEnterThroughTheTerminalAndIgnoredOtherwise)
{
    // The terminal's own CR-to-LF translation stays on, as the console found it.
    EXPECT_EQ(session("ab\r"), "ab\n" + unknown("ab") + kPrompt + kQuitLine);
    session_.reset();
    termios plain = testsupport::cooked_attributes();
    plain.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
    EXPECT_EQ(session("a\rb\n", plain), "ab\n" + unknown("ab") + kPrompt + kQuitLine);
}

TEST_F(Console, TypedNulEndsTheSubmittedLineAndLeavesNothingBehind)
{
    // Ctrl+@ sends a NUL byte: it is edited like any other byte but ends the
    // line as the dispatcher and the history read it.
    const std::string nul(1, '\0');
    std::string keys = "ab" + nul + "c\n";
    std::string expected = "ab" + nul + "c\n" + unknown("ab") + kPrompt;
    // A line that is empty as text still leaves an empty line, however often.
    for (int i = 0; i < 130; ++i) {
        keys += nul + "x\n";
        expected += nul + "x\n" + kPrompt;
    }
    keys += "de" + kUp + "\n";
    expected += "de" + times(2, "\b \b") + "ab\n" + unknown("ab") + kPrompt;
    EXPECT_EQ(session(keys), expected + kQuitLine);
}

TEST_F(Console, EmptyEnterPromptsAgainAndLeavesTheHistoryAlone)
{
    const std::string out = session("\n\nhistory\n");
    std::string history;
    for (int n = 15; n >= 1; --n)
        history += std::to_string(n) + ": \n";
    EXPECT_EQ(out, "\n" + kPrompt + "\n" + kPrompt + "history\nExecute command: \"history\"\n" + history +
                       "0: history\n" + kPrompt + kQuitLine);
}

TEST_F(Console, ArrowsRecallHistoryAndTheRecalledLineCanBeEdited)
{
    const std::string out = session("one\ntwo\n" + kUp + kUp + kUp + kDown + kDown + kLeft + "X\n");
    const std::string erase3 = times(3, "\b \b");
    EXPECT_EQ(out, "one\n" + unknown("one") + kPrompt + "two\n" + unknown("two") + kPrompt +
                       "two" + erase3 + "one" /* Up, Up; a third Up finds nothing */ +
                       erase3 + "two" /* Down; a second Down finds nothing */ +
                       "\bXo\b\n" + unknown("twXo") + kPrompt + kQuitLine);
}

TEST_F(Console, SeventeenLinesLeaveTheSecondAsTheOldest)
{
    std::string keys;
    for (int i = 1; i <= 17; ++i)
        keys += "l" + std::to_string(100 + i) + "\n";
    const std::string out = session(keys + times(17, kUp) + "\n");
    const std::string erase4 = times(4, "\b \b");
    const std::string tail = "l103" + erase4 + "l102\n" + unknown("l102") + kPrompt + kQuitLine;
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << "16 recalls, the 17th finds nothing";
    EXPECT_EQ(out.find("l101", out.find(unknown("l101")) + unknown("l101").size()), std::string::npos)
        << "the first line is gone";
    // Recall erases what is left of the cursor only: the first recall from a fresh line erases nothing.
    EXPECT_NE(out.find(kPrompt + "l117" + erase4 + "l116"), std::string::npos);
}

TEST_F(Console, RecallWipesOnlyWhatIsLeftOfTheCursor)
{
    const std::string out = session("ab\nwxyz" + kLeft + kLeft + kUp + "\n");
    EXPECT_EQ(out, "ab\n" + unknown("ab") + kPrompt + "wxyz\b\b" + "\b \b\b \bab\n" + unknown("ab") + kPrompt +
                       kQuitLine);
}

TEST_F(Console, RawWhileRunningThenCtrlCDropsTheLineAndRestoresTheTerminal)
{
    const termios before = testsupport::cooked_attributes();
    start();
    const termios raw = session_->attributes();
    EXPECT_EQ(raw.c_lflag, before.c_lflag & ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | ECHONL));
    EXPECT_EQ(raw.c_iflag, before.c_iflag);
    EXPECT_EQ(raw.c_oflag, before.c_oflag);
    EXPECT_EQ(raw.c_cflag, before.c_cflag);
    EXPECT_EQ(0, memcmp(raw.c_cc, before.c_cc, sizeof raw.c_cc));

    session_->type("params 1" + kCtrlC + "params 2\n");
    EXPECT_EQ(session_->read_to_end(), "params 1" + kQuitLine) << "the line is not run, nothing after Ctrl+C";
    EXPECT_EQ(session_->wait(), 0);
    const termios after = session_->attributes();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(0, memcmp(after.c_cc, before.c_cc, sizeof raw.c_cc));
    expect_released();
}

TEST_F(Console, QuitCommandEndsWithoutAnotherPromptAndRestoresTheTerminal)
{
    start();
    session_->type("q\nparams\n");
    EXPECT_EQ(session_->read_to_end(), "q\nExecute command: \"quit\"\n");
    EXPECT_EQ(session_->wait(), 0);
    EXPECT_EQ(session_->attributes().c_lflag, testsupport::cooked_attributes().c_lflag);
    expect_released();
}

TEST_F(Console, EndOfInputEndsTheConsoleAndReleasesTheBoard)
{
    start();
    session_->type("abc");
    session_->read_until("abc");
    session_->hang_up();
    session_->read_to_end();
    EXPECT_EQ(session_->wait(), 0);
    expect_released();
}

TEST_F(Console, SignalsEndTheConsoleWithTheTerminalRestoredAndTheBoardReleased)
{
    // A closed SSH session (SIGHUP), a kill (SIGTERM) or an interrupt from
    // outside (SIGINT; Ctrl+C typed is still a key).
    for (const int sig : {SIGHUP, SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        session_.reset();
        state_.write("trace.txt", "");
        start();
        session_->type("par");
        session_->read_until("par");
        session_->signal(sig);
        EXPECT_EQ(session_->read_to_end(), "");
        EXPECT_EQ(session_->wait(), 128 + sig);
        const termios after = session_->attributes();
        EXPECT_EQ(after.c_lflag, testsupport::cooked_attributes().c_lflag) << "the terminal is cooked again";
        expect_released();
    }
}

TEST_F(Console, WithoutAMezzanineTheConsoleOnATerminalHasNothingToReport)
{
    state_.write("board.txt", "mezzanine = absent\n");
    session_ = std::make_unique<PtySession>(MEZZTOOL, std::vector<std::string>{"mezztool", "-c"}, state_,
                                            testsupport::cooked_attributes());
    const std::string out = session_->read_to_end();
    EXPECT_NE(out.find("Mezzanine not present\n"), std::string::npos) << out;
    EXPECT_EQ(out.find(kPrompt), std::string::npos);
    EXPECT_EQ(session_->wait(), 0);
}

TEST_F(Console, ASignalJustBeforeAKeyWaitStillEndsTheConsole)
{
    // The signal comes after the loop has looked for one and before it waits
    // for the next key: the wait must not begin as if none had come.
    state_.write("board.txt", "signal = SIGTERM 2 kernel wait for input\n");
    start();
    session_->type("p");
    EXPECT_EQ(session_->read_to_end(), "p");
    EXPECT_EQ(session_->wait(), 128 + SIGTERM);
    EXPECT_EQ(session_->attributes().c_lflag, testsupport::cooked_attributes().c_lflag);
    expect_released();
}

} // namespace
