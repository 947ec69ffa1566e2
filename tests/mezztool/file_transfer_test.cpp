// What a file transfer announces against what it sends: files that report
// no size, files that change while they are sent, and the names the
// mezzanine CPU keeps no file under.
#include "mezztool/file_transfer.h"
#include "tests/mezztool/mezz_fixture.h"

#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

namespace {

using mezztest::MezzTest;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;
using Strings = std::vector<std::string>;

// Calls `then` with the count of instruction words written so far, right
// after each one; everything reaches the board.
class AfterInstruction : public sim::SpiTarget {
public:
    AfterInstruction(sim::SpiTarget &board, std::function<void(int)> then) : board_(board), then_(std::move(then)) {}
    std::string name() const override { return board_.name(); }
    void select() override
    {
        position_ = 0;
        board_.select();
    }
    uint8_t exchange(uint8_t mosi) override
    {
        if (position_ < 3)
            header_[position_] = mosi;
        ++position_;
        return board_.exchange(mosi);
    }
    void deselect() override
    {
        board_.deselect();
        if (header_[0] == 0x48 && header_[1] == 0x00 && header_[2] == 0x50)
            then_(++instructions_);
        header_[0] = 0;
    }

private:
    sim::SpiTarget &board_;
    std::function<void(int)> then_;
    uint8_t header_[3] = {};
    int position_ = 0;
    int instructions_ = 0;
};

std::string read_whole(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class FileTransfer : public MezzTest {
protected:
    Strings instructions() const
    {
        Strings out;
        for (const auto &l : since("mezz-fpga write 0x5000 <- "))
            out.push_back(l.substr(l.find(" <- ") + 4));
        return out;
    }
};

TEST_F(FileTransfer, FileThatChangesWhileSentEndsAsAFailureWithoutTheStoreInstruction)
{
    // 5000 bytes go as chunks of 2048, 2048 and 904; the file changes right
    // after instruction `after` (1: the header).
    const struct {
        const char *what;
        int after;
        off_t truncate_to; // -1: not truncated
        size_t append;
        const char *found;
        size_t chunks;
    } cases[] = {
        {"emptied after the header", 1, 0, 0, "0", 0},
        {"cut inside the next chunk", 2, 3000, 0, "3000", 1},
        {"cut at a chunk's end", 2, 4096, 0, "4096", 2},
        {"grown inside the last chunk", 3, -1, 100, "at least 5100", 2},
        {"grown after the last chunk", 4, -1, 10, "at least 5010", 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        open_board();
        const std::string path = temp_file(std::string(5000, 'v'));
        AfterInstruction change(board(), [&](int n) {
            if (n != c.after)
                return;
            if (c.truncate_to >= 0) {
                ASSERT_EQ(truncate(path.c_str(), c.truncate_to), 0);
            }
            std::ofstream(path, std::ios::app) << std::string(c.append, 'w');
        });
        inst().router().attach(5, &change);
        CaptureStdout();
        CaptureStderr();
        EXPECT_EQ(mezz_send_file(path.c_str(), "v.bin"), 1);
        const std::string out = GetCapturedStdout();
        EXPECT_EQ(out.substr(out.rfind('\n', out.size() - 2)), "\nERROR during file transfer\n");
        EXPECT_EQ(GetCapturedStderr(),
                  "'" + path + "' changed while it was sent: 5000 bytes announced, " + c.found + " found; not stored\n");
        inst().router().attach(5, &board());
        Strings expected{"0x10000000"};
        for (size_t i = 0; i < c.chunks; ++i)
            expected.push_back(i < 2 ? "0x200007ff" : "0x20000387");
        EXPECT_EQ(instructions(), expected) << "no store instruction";
        let_cpu_take();
        EXPECT_FALSE(inst().state().exists("mezzanine/files/v.bin"));
        TearDown();
    }
}

TEST_F(FileTransfer, FileThatReportsNoSizeIsReadToItsEndAndAnnouncedWithTheBytesRead)
{
    // The process's own command line: its status says 0 bytes.
    const std::string contents = read_whole("/proc/self/cmdline");
    ASSERT_FALSE(contents.empty());
    open_board();
    CaptureStdout();
    EXPECT_EQ(mezz_send_file("/proc/self/cmdline", "cmdline"), 0);
    const std::string n = std::to_string(contents.size());
    EXPECT_EQ(GetCapturedStdout(), "Send file 'cmdline', " + n + " bytes\nSending file :  " + std::string(50, '.') +
                                       " OK\nSent " + n + " bytes\n");
    let_cpu_take();
    EXPECT_EQ(inst().state().read("mezzanine/files/cmdline"), contents);
    EXPECT_EQ(since("mezz-cpu file header: size " + n + ",").size(), 1u);
    EXPECT_TRUE(refusals_since_mark().empty());
}

TEST_F(FileTransfer, FileThatReportsNoSizeIsRefusedUnsentWhenUnreadableOrOverTheCap)
{
    const struct {
        const char *path;
        std::string err;
    } cases[] = {
        // Its first read fails: the process's memory at address 0.
        {"/proc/self/mem", "Input/output error reading file '/proc/self/mem'\n"},
        // Eight bytes for every page of the address space: far more than the cap.
        {"/proc/self/pagemap", "'/proc/self/pagemap' reports no size and holds more than 16 MiB: not sent\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        open_board();
        CaptureStdout();
        CaptureStderr();
        EXPECT_EQ(mezz_send_file(c.path, "f"), 1);
        EXPECT_EQ(GetCapturedStdout(), "");
        EXPECT_EQ(GetCapturedStderr(), c.err);
        EXPECT_TRUE(frames_out().empty());
        TearDown();
    }
}

TEST_F(FileTransfer, NameTheCpuKeepsNoFileUnderIsRefusedBeforeAnythingIsSent)
{
    const struct {
        std::string name;
        std::string err;
    } cases[] = {
        {"../fw.bin",
         "Not sent: the name on the mezzanine, '../fw.bin', has a '..' component\n"},
        {"a/../b", "Not sent: the name on the mezzanine, 'a/../b', has a '..' component\n"},
        {"fw/..", "Not sent: the name on the mezzanine, 'fw/..', has a '..' component\n"},
        {"", "Not sent: the name on the mezzanine, '', names no file\n"},
        {"/", "Not sent: the name on the mezzanine, '/', names no file\n"},
        {"././/", "Not sent: the name on the mezzanine, '././/', names no file\n"},
        // Cut to the 116 characters the header carries, the name ends in "..".
        {std::string(113, 'n') + "/..x",
         "Not sent: the name on the mezzanine, '" + std::string(113, 'n') + "/..', has a '..' component\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        open_board();
        const std::string path = temp_file("abc");
        CaptureStdout();
        CaptureStderr();
        EXPECT_EQ(mezz_send_file(path.c_str(), c.name.c_str()), 1);
        EXPECT_EQ(GetCapturedStdout(), "");
        EXPECT_EQ(GetCapturedStderr(), c.err);
        EXPECT_TRUE(frames_out().empty());
        TearDown();
    }
    // A name that is the path as typed says how to give another one.
    open_board();
    const std::string file = temp_file("abc");
    const std::string typed = file.substr(0, file.rfind('/')) + "/../" +
                              file.substr(file.rfind('/', file.rfind('/') - 1) + 1);
    CaptureStdout();
    CaptureStderr();
    EXPECT_EQ(mezz_send_file(typed.c_str(), typed.c_str(), mezz_file_name::typed_path), 1);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(GetCapturedStderr(), "Not sent: the name on the mezzanine, '" + typed +
                                       "', has a '..' component\nGive the name on the mezzanine as a second "
                                       "argument: file " + typed + " NAME\n");
    EXPECT_TRUE(frames_out().empty());
    TearDown();

    // Dots inside a component are a name like any other.
    for (const char *name : {"fw..bin", "...", ".hidden", "a/./b"}) {
        SCOPED_TRACE(name);
        open_board();
        CaptureStdout();
        EXPECT_EQ(mezz_send_file(temp_file("abc").c_str(), name), 0);
        GetCapturedStdout();
        TearDown();
    }
}

} // namespace
