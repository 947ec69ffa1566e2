// The mailbox against the simulated mezzanine CPU: the shared RAM frames,
// the instruction words and their order, the header record, and the busy
// handshake.  Transcripts of the options are in the end-to-end tests.
#include "mezztool/file_transfer.h"
#include "mezztool/mailbox.h"
#include "tests/mezztool/mezz_fixture.h"

#include <cstdio>
#include <algorithm>
#include <fstream>
#include <functional>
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
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0], "c8 04 50") << "busy polled before the RAM write";
    EXPECT_EQ(frames[1], "68 00 40 6c 73 00 00") << "one rounding byte after the NUL";
    EXPECT_EQ(frames[2], "c8 04 50") << "and again before the instruction";
    EXPECT_EQ(frames[3], "48 00 50 02 00 00 40");
    let_cpu_take();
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
    let_cpu_take();
    EXPECT_EQ(inst().state().read("mezzanine/commands.txt"), longest + "\n");

    mark();
    const std::string too_long(2048, 'y');
    CaptureStdout();
    EXPECT_NE(mezz_send_system(too_long.c_str()), 0);
    EXPECT_EQ(GetCapturedStdout(), "Command too long, can't send!\n");
    EXPECT_TRUE(frames_out().empty());
}

TEST_F(Mailbox, BusyThatNeverClearsGivesUpAfterAboutOneSecondWritingNothing)
{
    open_board("mezz.fault.busy = stuck\n");
    const uint64_t start = inst().clock().now_ns();
    CaptureStdout();
    CaptureStderr();
    EXPECT_EQ(mezz_send_system("reboot"), 1);
    EXPECT_EQ(GetCapturedStdout(), "Sending system command \"reboot\"\n");
    EXPECT_EQ(GetCapturedStderr(), "Timeout writing instruction\n");
    EXPECT_TRUE(ram_writes().empty()) << "the shared RAM may still be read by the mezzanine";
    EXPECT_TRUE(writes_to("0x5000").empty());
    EXPECT_NEAR(static_cast<double>(inst().clock().now_ns() - start) / 1e9, 1.0, 0.05);
    // Busy that lasts is read about once a millisecond, not flooded.
    const size_t readings = since("mezz-fpga read 0x5004 -> 0x00000001").size();
    EXPECT_GT(readings, 900u);
    EXPECT_LT(readings, 1300u);
}

// The busy register as the test decides, by reading and virtual time;
// everything else reaches the board.
class ScriptedBusy : public sim::SpiTarget {
public:
    ScriptedBusy(sim::SpiTarget &board, std::function<uint32_t()> answer) : board_(board), answer_of_(std::move(answer))
    {
    }
    std::string name() const override { return board_.name(); }
    void select() override
    {
        position_ = 0;
        board_.select();
    }
    uint8_t exchange(uint8_t mosi) override
    {
        const uint8_t real = board_.exchange(mosi);
        if (position_ < 3)
            header_[position_] = mosi;
        const int at = position_++ - 3;
        if (at < 0 || header_[0] != 0xC8 || header_[1] != 0x04 || header_[2] != 0x50)
            return real;
        if (at == 0)
            answer_ = answer_of_();
        return at < 4 ? static_cast<uint8_t>(answer_ >> (8 * at)) : real;
    }
    void deselect() override { board_.deselect(); }

private:
    sim::SpiTarget &board_;
    std::function<uint32_t()> answer_of_;
    uint8_t header_[3] = {};
    int position_ = 0;
    uint32_t answer_ = 0;
};

TEST_F(Mailbox, BothWaitsOfAnInstructionShareOneSecondOfBusy)
{
    // Busy for 0.6 s, ready once (the shared RAM is written), then busy
    // again: the wait before the instruction has the 0.4 s left.
    open_board();
    const uint64_t start = inst().clock().now_ns();
    bool ready_given = false;
    ScriptedBusy busy(board(), [&]() -> uint32_t {
        if (ready_given || inst().clock().now_ns() - start < 600000000u)
            return 1;
        ready_given = true;
        return 0;
    });
    inst().router().attach(5, &busy);
    CaptureStdout();
    CaptureStderr();
    EXPECT_EQ(mezz_send_system("ls"), 1);
    GetCapturedStdout();
    EXPECT_EQ(GetCapturedStderr(), "Timeout writing instruction\n");
    inst().router().attach(5, &board());
    EXPECT_NEAR(static_cast<double>(inst().clock().now_ns() - start) / 1e9, 1.0, 0.05);
    EXPECT_EQ(ram_writes().size(), 1u);
    EXPECT_TRUE(writes_to("0x5000").empty());
}

TEST_F(Mailbox, BusyOfAFewMillisecondsIsReadInStepsShortBesideAChunk)
{
    // A chunk takes about 1.4 ms on the wire: a CPU busy for a little longer
    // than a few readings must not cost a millisecond per chunk.
    for (const unsigned busy_us : {140u, 500u, 3000u}) {
        SCOPED_TRACE(busy_us);
        open_board("mezz.cpu.busy_us = " + std::to_string(busy_us) + "\n");
        const std::string path = temp_file(std::string(3 * 2048, 'c'));
        CaptureStdout();
        EXPECT_EQ(mezz_send_file(path.c_str(), "c.bin"), 0);
        GetCapturedStdout();
        // From one reading that found the CPU busy to the next one, in
        // microseconds of virtual time (each event is stamped with it).
        double last_busy_us = -1;
        double longest_gap_us = 0;
        size_t busy_readings = 0;
        for (const auto &e : inst().trace().events()) {
            if (e.device != "mezz-fpga" || e.text.rfind("read 0x5004 -> ", 0) != 0)
                continue;
            const double t = static_cast<double>(e.ns) / 1e3;
            if (last_busy_us >= 0)
                longest_gap_us = std::max(longest_gap_us, t - last_busy_us);
            const bool busy_read = e.text.find("-> 0x00000000") == std::string::npos;
            busy_readings += busy_read;
            last_busy_us = busy_read ? t : -1;
        }
        EXPECT_GT(busy_readings, 3u) << "the CPU was busy at the readings after each instruction";
        EXPECT_LT(longest_gap_us, 50.0);
        let_cpu_take();
        EXPECT_EQ(inst().state().read("mezzanine/files/c.bin"), std::string(3 * 2048, 'c'));
        TearDown();
    }
}

// R: shared RAM write, I: instruction write, 0: busy read 0, 1: busy read
// non-zero (a run of them as one).
Strings mailbox_events(const Strings &trace)
{
    Strings out;
    for (const auto &l : trace) {
        std::string e;
        if (l.find("mezz-fpga shared RAM write") != std::string::npos)
            e = "R";
        else if (l.find("mezz-fpga write 0x5000") != std::string::npos)
            e = "I";
        else if (l.find("mezz-fpga read 0x5004 -> 0x00000000") != std::string::npos)
            e = "0";
        else if (l.find("mezz-fpga read 0x5004 -> ") != std::string::npos)
            e = "1";
        if (!e.empty() && !(e == "1" && !out.empty() && out.back() == "1"))
            out.push_back(e);
    }
    return out;
}

TEST_F(Mailbox, FileGoesAsHeaderChunksAndEndEachWriteOnlyAfterBusyReadZero)
{
    // A CPU busy for longer than a chunk takes on the wire: writing the
    // next chunk at once would overwrite the one it is still taking.
    for (const char *board_txt : {"", "mezz.cpu.busy_us = 3000\n"}) {
        SCOPED_TRACE(board_txt);
        open_board(board_txt);
        std::string contents(5000, '\0');
        for (size_t i = 0; i < contents.size(); ++i)
            contents[i] = static_cast<char>(i * 7 + 3);
        const std::string path = temp_file(contents);
        CaptureStdout();
        mezz_send_file(path.c_str(), "fw.bin");
        GetCapturedStdout();
        EXPECT_EQ(writes_to("0x5000"),
                  (Strings{"0x10000000", "0x200007ff", "0x200007ff", "0x20000387", "0x30000000"}));
        EXPECT_EQ(ram_writes(), (Strings{"write at 0x4000: 128 bytes", "write at 0x4000: 2048 bytes",
                                         "write at 0x4000: 2048 bytes", "write at 0x4000: 904 bytes"}));
        // Each write straight after a busy reading of 0; the CPU is busy after every instruction.
        EXPECT_EQ(mailbox_events(trace_since_mark()),
                  (Strings{"0", "R", "0", "I", "1", "0", "R", "0", "I", "1", "0", "R", "0", "I", "1", "0", "R",
                           "0", "I", "1", "0", "I"}));
        let_cpu_take();
        EXPECT_EQ(inst().state().read("mezzanine/files/fw.bin"), contents);
        EXPECT_TRUE(refusals_since_mark().empty());
        TearDown();
    }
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

TEST_F(Mailbox, FileTransferResultSaysWhetherTheWholeFileWentOver)
{
    // Which of the link's messages carries the first chunk (the second shared
    // RAM write), as a transfer without faults shows it.
    open_board();
    const std::string first = temp_file(std::string(5000, 'f'));
    CaptureStdout();
    mezz_send_file(first.c_str(), "f.bin");
    GetCapturedStdout();
    int first_chunk = 0, ram_writes = 0;
    for (const auto &m : messages_since_mark("spidev2.0")) {
        ++first_chunk;
        if (testsupport::starts_with(m.out, {0x68, 0x00, 0x40}) && ++ram_writes == 2)
            break;
    }
    ASSERT_EQ(ram_writes, 2);
    TearDown();

    const struct {
        std::string board;
        int result;
        size_t instructions;
    } cases[] = {
        {"", 0, 5},
        {"mezz.fault.busy_after = 2\n", 1, 2}, // the second chunk is never taken
        {"mezz.fault.busy = stuck\n", 1, 0},   // nor the header
        // The first chunk is lost; the later ones and the end still go.
        {"fail.spi_message = /dev/spidev2.0 " + std::to_string(first_chunk) + "\n", 1, 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.board);
        open_board(c.board);
        // Each case its own file: the one before went with its TearDown.
        const std::string path = temp_file(std::string(5000, 'f'));
        CaptureStdout();
        CaptureStderr();
        const int result = mezz_send_file(path.c_str(), "f.bin");
        const std::string out = GetCapturedStdout();
        GetCapturedStderr();
        EXPECT_EQ(result, c.result) << out;
        EXPECT_EQ(writes_to("0x5000").size(), c.instructions);
        TearDown();
    }
}

} // namespace
