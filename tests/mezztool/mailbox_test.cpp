// The mailbox against the simulated mezzanine CPU: the shared RAM frames,
// the instruction words and their order, the header record, and the busy
// handshake.  Transcripts of the options are in the end-to-end tests.
#include "mezztool/mailbox.h"
#include "tests/mezztool/mezz_fixture.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using mezztest::MezzTest;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;
using Strings = std::vector<std::string>;

class Mailbox : public MezzTest {
protected:
    // The first three bytes of each shared RAM write since the mark and its length.
    Strings ram_writes() const
    {
        Strings out;
        for (const auto &l : since("mezz-fpga shared RAM write"))
            out.push_back(l.substr(l.find("write")));
        return out;
    }
};

TEST_F(Mailbox, CommandLineGoesWithItsNulAndTheLengthWithoutIt)
{
    open_board();
    CaptureStdout();
    EXPECT_EQ(mezz_send_system("ls"), 0);
    EXPECT_EQ(GetCapturedStdout(), "Sending system command \"ls\"\n");
    const auto frames = frames_out();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].substr(0, 20), "68 00 40 6c 73 00 00") << "one rounding byte after the NUL";
    EXPECT_EQ(frames[0].size(), std::string("68 00 40 6c 73 00 00").size());
    EXPECT_EQ(frames[1], "c8 04 50") << "busy polled after the RAM write";
    EXPECT_EQ(frames[2], "48 00 50 02 00 00 40");
    EXPECT_EQ(since("mezz-cpu command line 'ls'").size(), 1u);
}

TEST_F(Mailbox, LongestCommandLineFillsTheRamAndOneMoreIsRefusedUnsent)
{
    open_board();
    const std::string longest(2047, 'x');
    CaptureStdout();
    EXPECT_EQ(mezz_send_system(longest.c_str()), 0);
    GetCapturedStdout();
    EXPECT_EQ(ram_writes(), Strings{"write at 0x4000: 2048 bytes"});
    EXPECT_EQ(writes_to("0x5000"), Strings{"0x400007ff"});
    EXPECT_EQ(inst().state().read("mezzanine/commands.txt"), longest + "\n");

    mark();
    const std::string too_long(2048, 'y');
    CaptureStdout();
    EXPECT_NE(mezz_send_system(too_long.c_str()), 0);
    EXPECT_EQ(GetCapturedStdout(), "Command too long, can't send!\n");
    EXPECT_TRUE(frames_out().empty());
}

TEST_F(Mailbox, BusyThatNeverClearsGivesUpAfter1000ReadsAboutOneSecondWithoutAnInstruction)
{
    open_board("mezz.fault.busy = stuck\n");
    const uint64_t start = inst().clock().now_ns();
    CaptureStdout();
    CaptureStderr();
    EXPECT_EQ(mezz_send_system("reboot"), 1);
    EXPECT_EQ(GetCapturedStdout(), "Sending system command \"reboot\"\n");
    EXPECT_EQ(GetCapturedStderr(), "Timeout writing instruction\n");
    EXPECT_EQ(ram_writes().size(), 1u);
    EXPECT_EQ(since("mezz-fpga read 0x5004 -> 0x00000001").size(), 1000u);
    EXPECT_EQ(since("sleep 1000us").size(), 999u);
    EXPECT_TRUE(writes_to("0x5000").empty());
    EXPECT_NEAR(static_cast<double>(inst().clock().now_ns() - start) / 1e9, 1.0, 0.05);
}

TEST_F(Mailbox, FileGoesAsHeaderChunksAndEndEachRamWriteBeforeItsInstruction)
{
    open_board();
    std::string contents(5000, '\0');
    for (size_t i = 0; i < contents.size(); ++i)
        contents[i] = static_cast<char>(i * 7 + 3);
    const std::string path = temp_file(contents);
    CaptureStdout();
    mezz_send_file(path.c_str(), "fw.bin");
    GetCapturedStdout();
    EXPECT_EQ(writes_to("0x5000"), (Strings{"0x10000000", "0x200007ff", "0x200007ff", "0x20000387", "0x30000000"}));
    EXPECT_EQ(ram_writes(), (Strings{"write at 0x4000: 128 bytes", "write at 0x4000: 2048 bytes",
                                     "write at 0x4000: 2048 bytes", "write at 0x4000: 904 bytes"}));
    // Order on the wire: RAM, busy polls (as many as it takes), instruction.
    Strings order;
    for (const auto &f : frames_out())
        if (order.empty() || f.substr(0, 2) != "c8" || order.back() != "c8")
            order.push_back(f.substr(0, 2));
    EXPECT_EQ(order, (Strings{"68", "c8", "48", "68", "c8", "48", "68", "c8", "48", "68", "c8", "48", "c8", "48"}));
    EXPECT_EQ(inst().state().read("mezzanine/files/fw.bin"), contents);
    EXPECT_TRUE(since("! ").empty());
}

TEST_F(Mailbox, HeaderRecordCarriesSizeModeMarkerAndTheNameCutTo116)
{
    const struct {
        std::string name;
        std::string field; // bytes 12-127
    } cases[] = {
        {"abc", "abc" + std::string(113, '\0')},
        {std::string(115, 'n'), std::string(115, 'n') + '\0'},
        {std::string(116, 'm'), std::string(116, 'm')},
        {std::string(130, 'k'), std::string(116, 'k')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.size());
        open_board();
        const std::string path = temp_file("");
        chmod(path.c_str(), 0640);
        CaptureStdout();
        mezz_send_file(path.c_str(), c.name.c_str());
        const std::string out = GetCapturedStdout();
        EXPECT_EQ(out.substr(0, out.find('\n')), "Send file '" + c.field.substr(0, c.field.find('\0')) + "', 0 bytes");
        // An empty file sends no chunk: the shared RAM still holds the header.
        const uint8_t *ram = board().shared_ram();
        const uint8_t fixed[12] = {0, 0, 0, 0, 0xA0, 0x81, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
        EXPECT_EQ(std::string(ram, ram + 12), std::string(fixed, fixed + 12));
        EXPECT_EQ(std::string(ram + 12, ram + 128), c.field);
        EXPECT_EQ(writes_to("0x5000"), (Strings{"0x10000000", "0x30000000"}));
        TearDown();
    }
}

TEST_F(Mailbox, ReadErrorIsReportedAsAFailureAndTheTransferStillEnds)
{
    open_board();
    CaptureStdout();
    CaptureStderr();
    mezz_send_file("/tmp", "tmp");
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(out.substr(out.find("Sending file")), "Sending file :  \nERROR during file transfer\n");
    EXPECT_EQ(GetCapturedStderr(), "Is a directory reading file '/tmp'\n");
    EXPECT_EQ(writes_to("0x5000"), (Strings{"0x10000000", "0x30000000"}));
}

} // namespace
