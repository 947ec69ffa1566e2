// XP2 configuration against the simulated XP2: bit order, the erase and
// programming sequences, every failure they report, and what the simulated
// configuration port refuses.
#include "board/spi.h"
#include "mezztool/mailbox.h"
#include "mezztool/mezz_board_id.h"
#include "mezztool/mezz_link.h"
#include "mezztool/mezz_regs.h"
#include "mezztool/xp2.h"
#include "mezztool/xp2_commands.h"
#include "platform/platform.h"
#include "tests/support/sim_fixture.h"
#include "tests/xp2/jedec_files.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testsupport::ScriptedTarget;
using testsupport::SimTest;
using testsupport::StateFolder;
using xp2test::generate;
using xp2test::Generated;
using xp2test::hex32;
using xp2test::program_transcript;
using xp2test::stdout_of;


bool ends_with(const std::string &s, const std::string &tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

class Xp2Test : public SimTest {
protected:
    void SetUp() override { SimTest::SetUp(); }
    void TearDown() override
    {
        if (sspia_selected != 0)
            sspi_release();
        mezz_link_close();
        SimTest::TearDown();
    }

    // A fresh instrument from this description (state in memory, or in `folder`).
    void start(const std::string &board = "", const std::string &folder = "")
    {
        if (mezz_link_is_open() != 0) {
            mezz_link_close();
            unmap_windows();
        }
        if (folder.empty())
            use_board(board);
        else
            sim::Instrument::install(std::make_unique<sim::Instrument>(
                sim::BoardDescription::parse(board, "board.txt"), sim::StateDir(folder)));
        map_windows();
        mezz_link_open();
        mark();
    }

    // xp2_program with the port selected; its output and result.
    int program(const std::string &path, std::string &out)
    {
        sspi_select();
        int r = 0;
        out = stdout_of([&] { r = xp2_program(path.c_str()); });
        sspi_release();
        return r;
    }

    // The console's erase: xp2_erase with the port selected; its output.
    static std::string erase()
    {
        return stdout_of([] {
            const sspi_selection port;
            EXPECT_EQ(xp2_erase(), 0);
        });
    }

    // The opcodes of the command frames sent to the configuration port since the mark.
    std::vector<unsigned> opcodes()
    {
        std::vector<unsigned> out;
        for (const auto &m : messages_since_mark("spidev2.0", 4))
            if (!m.out.empty())
                out.push_back(m.out[0]);
        return out;
    }
    static bool has(const std::vector<unsigned> &v, unsigned opcode)
    {
        return std::find(v.begin(), v.end(), opcode) != v.end();
    }
    std::vector<std::string> refusals()
    {
        std::vector<std::string> out;
        for (const auto &e : events_since_mark())
            if (e.device == "xp2" && e.kind == sim::EventKind::Refused)
                out.push_back(e.text);
        return out;
    }

    void frame(uint8_t opcode)
    {
        const uint8_t f[4] = {opcode, 0, 0, 0};
        spi_write(SPI_PORT_MEZZ, f, 4);
    }
    void frame_data(uint8_t opcode, const std::vector<uint8_t> &data)
    {
        const uint8_t f[4] = {opcode, 0, 0, 0};
        spi_write_write(SPI_PORT_MEZZ, f, 4, data.data(), static_cast<int>(data.size()));
    }

    StateFolder files;
};

TEST(BitOrder, ReverseTablesAndWords)
{
    const struct {
        uint8_t in, out;
    } bytes[] = {{0x01, 0x80}, {0x03, 0xC0}, {0x80, 0x01}, {0x40, 0x02}, {0x78, 0x1E},
                 {0x56, 0x6A}, {0x34, 0x2C}, {0x12, 0x48}, {0x00, 0x00}, {0xA5, 0xA5}};
    for (const auto &b : bytes)
        EXPECT_EQ(bit_reverse8(b.in), b.out) << int(b.in);
    EXPECT_EQ(bit_reverse32(0xC2099480u), 0x01299043u);
    EXPECT_EQ(bit_reverse32(0x00000001u), 0x80000000u);
    EXPECT_EQ(bit_reverse32(0x12345678u), 0x1E6A2C48u);
}

TEST(RowShift, MovesTheRowTowardsItsEndAndDropsThePadBits)
{
    uint8_t data[160];
    memset(data, 0xFF, 79);
    data[79] = 0xFC; // 638 one-bits
    for (int i = 80; i < 160; ++i)
        data[i] = static_cast<uint8_t>(i * 37);
    jedec_bitstream b{};
    b.rows = 2;
    b.bits_per_row = 638;
    b.bytes_per_row = 80;
    b.data = data;
    uint8_t out[80];
    xp2_row_shift(&b, 0, 2, out);
    EXPECT_EQ(out[0], 0x3F);
    for (int i = 1; i < 80; ++i)
        ASSERT_EQ(out[i], 0xFF) << i;
    xp2_row_shift(&b, 1, 0, out);
    EXPECT_EQ(memcmp(out, data + 80, 80), 0);
    xp2_row_shift(&b, 1, 3, out);
    EXPECT_EQ(out[0], data[80] >> 3);
    EXPECT_EQ(out[5], static_cast<uint8_t>((data[85] >> 3) | (data[84] << 5)));
}

TEST_F(Xp2Test, WordsAndStatusAreReadLeastSignificantBitFirst)
{
    start();
    const struct {
        std::vector<uint8_t> answer;
        uint32_t id;
    } ids[] = {{{0, 0, 0, 0, 0xC2, 0x09, 0x94, 0x80}, 0x01299043u}, {{0, 0, 0, 0, 0x80, 0, 0, 0}, 0x00000001u}};
    for (const auto &c : ids) {
        ScriptedTarget xp2(c.answer);
        inst().router().attach(4, &xp2);
        sspi_select();
        EXPECT_EQ(xp2_read_id(), c.id);
        EXPECT_EQ(std::vector<uint8_t>(xp2.received.begin(), xp2.received.begin() + 4),
                  (std::vector<uint8_t>{0x98, 0, 0, 0}));
        sspi_release();
    }
    const struct {
        uint8_t wire, status;
    } statuses[] = {{0x80, XP2_STATUS_FAILED}, {0x40, XP2_STATUS_DONE}};
    for (const auto &c : statuses) {
        ScriptedTarget xp2({0, 0, 0, 0, c.wire});
        inst().router().attach(4, &xp2);
        sspi_select();
        EXPECT_EQ(sspi_read_status(), c.status);
        sspi_release();
    }
}

TEST_F(Xp2Test, OperationsRefuseToRunUnselected)
{
    start();
    std::string out = stdout_of([] {
        EXPECT_EQ(xp2_read_id(), 0xFFFFFFFFu);
        EXPECT_EQ(xp2_read_usercode(), 0xFFFFFFFFu);
        EXPECT_EQ(xp2_erase(), -1);
        EXPECT_EQ(xp2_program("/nonexistent.jed"), -1);
    });
    EXPECT_EQ(out, "SSPIA not selected!\nSSPIA not selected!\nSSPIA not selected!\nSSPIA not selected!\n");
    EXPECT_TRUE(opcodes().empty());
}

TEST_F(Xp2Test, ProgramWritesVerifiesAndSetsUsercodeAndDone)
{
    start();
    const Generated g = generate(files, "design.jed", {"--seed", "11"});
    std::string out;
    ASSERT_EQ(program(g.path, out), 0) << out;
    EXPECT_EQ(out, program_transcript(g.crc));
    const auto &flash = inst().xp2().flash();
    EXPECT_TRUE(std::string(flash.begin(), flash.end()) == g.packed);
    EXPECT_EQ(inst().xp2().usercode(), g.crc);
    EXPECT_TRUE(inst().xp2().done());
    EXPECT_FALSE(inst().xp2().background());
    EXPECT_TRUE(refusals().empty()) << refusals()[0];
    const auto ops = opcodes();
    ASSERT_GE(ops.size(), 3u);
    EXPECT_EQ(std::vector<unsigned>(ops.end() - 3, ops.end()),
              (std::vector<unsigned>{XP2_CMD_DISABLE, XP2_CMD_REFRESH, XP2_CMD_READ_STATUS}));

    // The command after the pair that clears DONE carries the erase.
    EXPECT_EQ(std::vector<unsigned>(ops.begin(), ops.begin() + 5),
              (std::vector<unsigned>{XP2_CMD_READ_ID, XP2_CMD_READ_USERCODE, XP2_CMD_ENABLE, XP2_CMD_CLEAR_DONE,
                                     XP2_CMD_ERASE}));
}

TEST_F(Xp2Test, AnAllOnesRowIsSentShiftedAndReadBackUnshifted)
{
    start();
    const Generated g = generate(files, "ones.jed", {"--fill", "1"});
    std::string out;
    ASSERT_EQ(program(g.path, out), 0) << out;
    bool sent = false, read = false;
    for (const auto &m : messages_since_mark("spidev2.0", 4)) {
        sent = sent || testsupport::starts_with(m.out, {0xe6, 0x00, 0x00, 0x00, 0x3f, 0xff, 0xff, 0xff});
        read = read || (testsupport::starts_with(m.out, {0x56, 0x00, 0x00, 0x00}) &&
                        testsupport::starts_with(m.in, {0xff, 0xff, 0xff, 0xff}));
    }
    EXPECT_TRUE(sent && read);
    const auto &flash = inst().xp2().flash();
    EXPECT_EQ(flash[79], 0xFC);
    EXPECT_EQ(flash[80 * 1938 - 1], 0xFC);
}

TEST_F(Xp2Test, VendorFilesProgramAndReadBackTheSameRows)
{
    for (const char *name : {"lfxp2-5e-design-a.jed", "lfxp2-5e-design-b.jed"}) {
        const std::string path = xp2test::vendor_file(name);
        if (path.empty())
            GTEST_SKIP() << "the vendor's JEDEC files are not on this machine";
        start();
        jedec_bitstream *b = nullptr;
        stdout_of([&] { b = jedec_load(path.c_str()); });
        ASSERT_TRUE(b != nullptr && b->data != nullptr);
        std::string out;
        EXPECT_EQ(program(path, out), 0) << out;
        EXPECT_TRUE(ends_with(out, "Refresh FPGA\nDONE is high\n")) << out;
        const auto &flash = inst().xp2().flash();
        EXPECT_EQ(memcmp(flash.data(), b->data, flash.size()), 0) << name;
        EXPECT_EQ(inst().xp2().usercode(), b->crc);
        jedec_free(b);
    }
}

TEST_F(Xp2Test, FlashUsercodeAndDoneOutliveTheRun)
{
    StateFolder state;
    start("", state.path());
    const Generated g = generate(files, "design.jed", {"--seed", "2", "--layout", "wrapped"});
    std::string out;
    ASSERT_EQ(program(g.path, out), 0) << out;
    mezz_link_close();
    EXPECT_EQ(state.read("xp2/config.txt"), "usercode = " + hex32(g.crc) + "\ndone = yes\nbackground = no\n");
    EXPECT_TRUE(state.read("xp2/flash.bin") == g.packed);

    start("", state.path());
    const std::string fids = stdout_of(xp2_cmd_fids);
    EXPECT_TRUE(ends_with(fids, "XP2 JEDEC ID = 0x01299043\nXP2 usercode = " + hex32(g.crc) + "\nDONE is high\n"))
        << fids;
    EXPECT_TRUE(inst().xp2().done());

    const std::string erased = erase();
    EXPECT_TRUE(ends_with(erased, "Terminate background programming mode\nRefresh FPGA\nDONE is low\nFPGA erased OK\n"))
        << erased;
    mezz_link_close();
    EXPECT_EQ(state.read("xp2/config.txt"), "usercode = 0x00000000\ndone = no\nbackground = no\n");
    EXPECT_TRUE(state.read("xp2/flash.bin") == std::string(80u * 1938u, '\0'));
}

TEST_F(Xp2Test, EraseShowsOneDotPerBusyPoll)
{
    const struct {
        const char *board;
        std::string dots;
    } cases[] = {{"xp2.erase_ms = 0\n", "."}, {"xp2.erase_ms = 250\n", "..."}, {"", std::string(30, '.')}};
    for (const auto &c : cases) {
        start(c.board);
        sspi_select();
        int r = 1;
        const std::string out = stdout_of([&] { r = xp2_erase(); });
        sspi_release();
        EXPECT_EQ(r, 0);
        EXPECT_EQ(out, "Enter background programming mode\nClear the DONE bit\nErasing    : " + c.dots +
                           " OK\nTerminate background programming mode\nRefresh FPGA\nDONE is low\nFPGA erased OK\n")
            << c.board;
    }
}

TEST_F(Xp2Test, EraseFailuresLeaveBackgroundModeWithoutRefresh)
{
    const struct {
        const char *board;
        std::string tail;
        int result;
    } cases[] = {
        {"xp2.fault.erase = failed\n",
         "Erase failed, status = 0x03\nTerminate background programming mode\nError erasing FPGA\n", -2},
        {"xp2.fault.erase = stuck\n",
         std::string(1200, '.') + "\nTimeout during Erase\nTerminate background programming mode\nError erasing FPGA\n",
         -1},
    };
    for (const auto &c : cases) {
        start(c.board);
        sspi_select();
        int r = 0;
        const std::string out = stdout_of([&] { r = xp2_erase(); });
        sspi_release();
        EXPECT_EQ(r, c.result) << c.board;
        EXPECT_TRUE(ends_with(out, c.tail)) << out.substr(out.size() > 300 ? out.size() - 300 : 0);
        const auto ops = opcodes();
        EXPECT_EQ(ops.back(), XP2_CMD_DISABLE) << c.board;
        EXPECT_FALSE(has(ops, XP2_CMD_REFRESH)) << c.board;
    }
}

TEST_F(Xp2Test, EveryProgrammingFailureIsReportedAndNothingIsChangedBeforeTheErase)
{
    const Generated good = generate(files, "good.jed", {"--seed", "4"});
    const Generated other = generate(files, "other.jed", {"--device", "LFXP2-8E"});
    const Generated shortfile = generate(files, "short.jed", {"--defect", "short"});
    const auto stuck_expected = static_cast<uint8_t>(good.packed[700 * 80 + 3]);
    char verify[128];
    snprintf(verify, sizeof verify, "\nVerify failed at row 700, byte 3. Expected 0x%02x, got 0x%02x\n", stuck_expected,
             stuck_expected ^ 0x80);
    const std::string leave = "Terminate background programming mode\n";
    const struct {
        const char *what;
        std::string board;
        std::string file;
        std::string tail;
        int result;
        bool background;
    } cases[] = {
        {"another ID", "xp2.idcode = 0x0129A043\n", good.path, "ID code = 0x0129a043. LFXP2-5E not detected!", -1,
         false},
        {"no mezzanine", "mezzanine = absent\n", good.path, "ID code = 0xffffffff. LFXP2-5E not detected!", -1, false},
        {"no file", "", "/nonexistent/x.jed",
         "detected OK\nCan't open file \"/nonexistent/x.jed\"\nCan't read JEDEC file \"/nonexistent/x.jed\"\n", -1,
         false},
        {"no bitstream", "", shortfile.path,
         "Reached end of JEDEC data\nData load failed: line 15514: '*' after 1937 of the LFXP2-5E's 1938 rows and 637 "
         "of the next row's 638 fuses: expected more fuses\n",
         -1, false},
        {"another device", "", other.path,
         "Reached end of JEDEC data\nJEDEC file \"" + other.path + "\" is for the LFXP2-8E, not for the fitted LFXP2-5E\n",
         -1, false},
        {"erase fails", "xp2.fault.erase = failed\n", good.path, " OK\nErase failed, status = 0x03\n" + leave, -2, true},
        {"erase never ends", "xp2.fault.erase = stuck\n", good.path, "...\nTimeout during Erase\n" + leave, -1, true},
        {"row fails", "xp2.fault.row = 5 failed\n", good.path,
         " OK\nProgramming: .\nProgram failed, status = 0x03\n" + leave, -1, true},
        {"row never ends", "xp2.fault.row = 130 stuck\n", good.path,
         " OK\nProgramming: ..\nTimeout waiting for Program\n" + leave, -1, true},
        {"stuck bit", "xp2.fault.stuck_bit = 700 3\n", good.path, "Verifying  : ......" + std::string(verify) + leave,
         -2, true},
        {"usercode never ends", "xp2.fault.usercode = stuck\n", good.path,
         "Program usercode: " + hex32(good.crc) + "\nTimeout programming usercode\n" + leave, -1, true},
        {"DONE never ends", "xp2.fault.done = stuck\n", good.path,
         "Set the DONE bit\nTimeout programming DONE bit\n" + leave, -1, true},
        {"DONE fails", "xp2.fault.done = failed\n", good.path,
         "Set the DONE bit\nProgram DONE bit failed, status = 0x03\n" + leave, -1, true},
    };
    for (const auto &c : cases) {
        start(c.board);
        std::string out;
        EXPECT_EQ(program(c.file, out), c.result) << c.what;
        EXPECT_TRUE(ends_with(out, c.tail)) << c.what << ":\n" << out.substr(out.size() > 400 ? out.size() - 400 : 0);
        const auto ops = opcodes();
        if (c.background) {
            EXPECT_EQ(ops.back(), XP2_CMD_DISABLE) << c.what;
            EXPECT_FALSE(has(ops, XP2_CMD_REFRESH)) << c.what;
        } else {
            EXPECT_FALSE(has(ops, XP2_CMD_ENABLE)) << c.what;
            EXPECT_FALSE(has(ops, XP2_CMD_ERASE)) << c.what;
            EXPECT_TRUE(inst().xp2().done()) << c.what;
        }
    }
}

TEST_F(Xp2Test, ProgramRefusesAnythingButARegularFileWhileTheRouterStillReachesTheRegisters)
{
    // A FIFO would block the JEDEC reader with the XP2 selected: refused before the selection.
    const std::string fifo = files.path() + "/fifo.jed";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const struct {
        std::string path;
        const char *kind;
    } cases[] = {{fifo, "FIFO"}, {files.path(), "directory"}, {"/dev/zero", "character device"}};
    for (const auto &c : cases) {
        start();
        testing::internal::CaptureStderr();
        int r = 0;
        const std::string out = stdout_of([&] { r = xp2_cmd_program(c.path.c_str()); });
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "'" + c.path + "' is a " + c.kind + ", not a regular file\n");
        EXPECT_EQ(out, "");
        EXPECT_EQ(r, 1);
        EXPECT_TRUE(trace_since_mark().empty()) << c.path << ": nothing on the link, the router left in mode 5";
    }
}

TEST_F(Xp2Test, TheConfigurationPortRefusesWhatTheXp2Would)
{
    start("xp2.erase_ms = 0\n");
    sspi_select();
    const std::vector<uint8_t> ones(80, 0xFF);
    const std::vector<uint8_t> pattern(80, 0x5A);

    mark();
    frame_data(XP2_CMD_PROGRAM_ROW, ones);
    sspi_idle_byte();
    EXPECT_EQ(refusals(), (std::vector<std::string>{"! command 0xe6 (program row) outside background mode: refused"}));
    EXPECT_EQ(inst().xp2().flash()[0], 0);

    frame(XP2_CMD_ENABLE);
    platform::sleep_us(1000);
    frame(XP2_CMD_ERASE);
    sspi_idle_byte();
    platform::sleep_us(1000);
    mark();
    frame(XP2_CMD_ROW_START);
    frame_data(XP2_CMD_PROGRAM_ROW, ones); // no idle byte: never programmed
    platform::sleep_us(1000);
    frame_data(XP2_CMD_PROGRAM_ROW, ones); // a byte that is not the idle byte: never programmed either
    spi_router_mode(SPI_PORT_MEZZ, SPI_ROUTER_XP2_IDLE);
    const uint8_t not_idle = 0x00;
    spi_write(SPI_PORT_MEZZ, &not_idle, 1);
    spi_router_mode(SPI_PORT_MEZZ, SPI_ROUTER_XP2);
    platform::sleep_us(1000);
    frame_data(XP2_CMD_PROGRAM_ROW, pattern);
    sspi_idle_byte();
    platform::sleep_us(1000);
    frame_data(XP2_CMD_PROGRAM_ROW, std::vector<uint8_t>(79, 0xFF));
    EXPECT_EQ(refusals(), (std::vector<std::string>{"! program row not followed by its idle byte: dropped",
                                                    "! byte 0x00 where the XP2 takes its idle byte 0xFF: dropped "
                                                    "program row",
                                                    "! program row 1 with 79 data bytes instead of 80: refused"}));
    // Shifted in with two pad bits first: 0x5A 0x5A ... reads back as 0x69 0x69 ... 0x68.
    EXPECT_EQ(inst().xp2().flash()[0], 0x69);
    EXPECT_EQ(inst().xp2().flash()[79], 0x68);
    EXPECT_EQ(inst().xp2().flash()[80], 0x00);

    for (int row = 1; row < 1938; ++row) {
        frame_data(XP2_CMD_PROGRAM_ROW, pattern);
        sspi_idle_byte();
        platform::sleep_us(1000);
    }
    mark();
    frame_data(XP2_CMD_PROGRAM_ROW, pattern);
    uint8_t reply[4] = {0, 0, 0, 0};
    const uint8_t usercode[4] = {XP2_CMD_READ_USERCODE, 0, 0, 0};
    spi_write_read_delay(SPI_PORT_MEZZ, usercode, 4, reply, 4, 0); // no pause before the reply
    frame(XP2_CMD_DISABLE);
    platform::sleep_us(1000);
    frame(XP2_CMD_REFRESH);
    frame(XP2_CMD_ERASE);
    const auto r = refusals();
    ASSERT_EQ(r.size(), 3u) << testing::PrintToString(r);
    EXPECT_EQ(r[0], "! program row 1938: beyond the last row, refused");
    EXPECT_EQ(r[1].rfind("! reply to read usercode clocked ", 0), 0u) << r[1];
    EXPECT_EQ(r[2], "! command 0xc0 (erase) outside background mode: refused");
    EXPECT_EQ(reply[0], 0xFF);
    sspi_release();
}

// The XP2 settles after entering and leaving background mode and loads its
// configuration after a refresh; a command that comes too soon is refused, a
// status read too soon shows DONE low.  Times in the refusals read "T ms".
TEST_F(Xp2Test, CommandsTooSoonAfterAModeChangeOrARefreshAreRefused)
{
    auto timeless = [](std::vector<std::string> lines) {
        for (auto &l : lines) {
            const auto at = l.find(" ms after");
            const auto from = l.rfind(' ', at - 1);
            if (at != std::string::npos && from != std::string::npos)
                l.replace(from + 1, at - from - 1, "T");
        }
        return lines;
    };
    auto done_high = [] { return (sspi_read_status() & XP2_STATUS_DONE) != 0; };
    const struct {
        const char *what;
        unsigned wait_us; // between the mode change and the next command
        std::vector<std::string> refused;
        bool done; // DONE after the refresh
    } cases[] = {
        // Erased: the refresh loads no configuration.
        {"enough waits", 1000, {}, false},
        // Neither the erase nor the refresh is taken: the old configuration still runs.
        {"erase at once after enable",
         0,
         {"! command 0xc0 (erase) T ms after entering background mode, before the XP2 has settled: refused",
          "! command 0xc4 (refresh) T ms after leaving background mode, before the XP2 has settled: refused"},
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        start("xp2.erase_ms = 0\n");
        sspi_select();
        frame(XP2_CMD_ENABLE);
        frame(XP2_CMD_CLEAR_DONE); // taken at once: it completes the entry
        sspi_idle_byte();
        mark();
        frame(XP2_CMD_ENABLE);
        platform::sleep_us(c.wait_us);
        frame(XP2_CMD_ERASE);
        sspi_idle_byte();
        platform::sleep_us(1000);
        frame(XP2_CMD_DISABLE);
        platform::sleep_us(c.wait_us);
        frame(XP2_CMD_REFRESH);
        platform::sleep_us(2000);
        EXPECT_EQ(done_high(), c.done);
        EXPECT_EQ(timeless(refusals()), c.refused);
        sspi_release();
    }

    // A status read inside the 2 ms a refresh takes sees DONE low, flagged.
    start();
    sspi_select();
    mark();
    frame(XP2_CMD_REFRESH);
    EXPECT_FALSE(done_high());
    EXPECT_EQ(timeless(refusals()),
              (std::vector<std::string>{"! status read T ms after refresh, before the configuration has loaded: DONE "
                                        "reads low"}));
    platform::sleep_us(2000);
    EXPECT_TRUE(done_high());
    sspi_release();
}

// The register link, its mailbox and the CPU control register are the XP2's
// design: erased (DONE low after the refresh), they read all ones and lose
// what is written; the board-ID device is not on the XP2 and still answers.
// A program and refresh, or saved contents with DONE high, bring them back.
TEST_F(Xp2Test, AnUnconfiguredXp2SilencesTheRegisterLinkButNotTheBoardId)
{
    start("xp2.erase_ms = 0\n");
    ASSERT_EQ(stdout_of([] { (void)mezz_reg_read(MEZZ_REG_REVISION); }), "");
    erase();
    mark();
    stdout_of([] {
        EXPECT_EQ(mezz_reg_read(MEZZ_REG_REVISION), 0xFFFFFFFFu);
        mezz_cpu_power(0);
        EXPECT_EQ(mezz_send_system("ls"), 1) << "busy reads all ones: never ready";
        EXPECT_EQ(mezz_board_id(), 0x05);
    });
    EXPECT_EQ(inst().mezzanine().cpu().control(), 0xF11u) << "the CPU keeps its power and reset";
    EXPECT_FALSE(inst().state().exists("mezzanine/commands.txt"));
    const auto silent = testsupport::grep(trace_since_mark(), "mezz-fpga ");
    ASSERT_FALSE(silent.empty());
    for (const auto &l : silent)
        EXPECT_EQ(l.rfind("mezz-fpga ! frame ", 0), 0u) << l;
    const std::string unconfigured = " while the XP2 runs no configuration: ";
    EXPECT_EQ(silent.front(), "mezz-fpga ! frame 0xc8 at 0xff00 of 4 data bytes" + unconfigured + "reads all ones");
    EXPECT_EQ(testsupport::grep(silent, "frame 0x48 at 0x8000 of 4 data bytes" + unconfigured + "lost").size(), 3u)
        << "the three power-off steps";
    EXPECT_TRUE(testsupport::grep(silent, "frame 0x68").empty()) << "the mailbox waits for ready before the shared RAM";
    EXPECT_TRUE(testsupport::grep(trace_since_mark(), "mezz-id !").empty());

    const Generated g = generate(files, "design.jed", {"--seed", "5"});
    std::string out;
    ASSERT_EQ(program(g.path, out), 0) << out;
    EXPECT_EQ(stdout_of([] { EXPECT_EQ(mezz_fpga_revision(), 0x12); }), "");

    // Saved contents decide over the description's DONE.
    StateFolder state;
    sim::StateDir(state.path()).write("xp2/config.txt", "usercode = 0x00000000\ndone = yes\n");
    for (const bool saved : {false, true}) {
        start("xp2.done = no\n", saved ? state.path() : "");
        stdout_of([saved] { EXPECT_EQ(mezz_fpga_revision(), saved ? 0x12 : 0xFF) << saved; });
    }
}

TEST(Xp2Board, DescriptionKeysAreChecked)
{
    const struct {
        const char *text;
        const char *error;
    } cases[] = {
        {"xp2.fault.row = 1938 failed\n",
         "board.txt:1: xp2.fault.row needs one row number (0-1937) and failed or stuck"},
        {"xp2.fault.row = 3 late\n", "board.txt:1: xp2.fault.row needs one row number (0-1937) and failed or stuck"},
        {"xp2.fault.stuck_bit = 3 80\n",
         "board.txt:1: xp2.fault.stuck_bit needs one row number (0-1937) and a byte number (0-79)"},
        {"xp2.fault.usercode = failed\n", "board.txt:1: key 'xp2.fault.usercode' takes one of none, stuck, not 'failed'"},
        {"xp2.idcode = 0x0129A043\nxp2.erase_ms = 10\nxp2.done = no\nxp2.usercode = 7\nxp2.fault.erase = stuck\n", ""},
        {"xp2.program_row_us = 1\nxp2.program_usercode_us = 2\nxp2.program_done_us = 3\nxp2.enable_settle_us = 4\n"
         "xp2.disable_settle_us = 5\nxp2.refresh_us = 6\n",
         ""},
    };
    for (const auto &c : cases) {
        std::string error;
        try {
            sim::Instrument inst(sim::BoardDescription::parse(c.text, "board.txt"), sim::StateDir());
        } catch (const sim::BoardError &e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error) << c.text;
    }
}

} // namespace

namespace {

TEST_F(Xp2Test, SelectWritesTheControlRegisterThenSwitchesAndReleaseSwitchesBack)
{
    start();
    sspi_select();
    EXPECT_NE(sspia_selected, 0);
    sspi_release();
    EXPECT_EQ(sspia_selected, 0);
    std::vector<sim::Event> seen;
    for (const auto &e : events_since_mark())
        if ((e.kind == sim::EventKind::Message && e.text.rfind("msg router", 0) == 0) || e.device == "router")
            seen.push_back(e);
    ASSERT_EQ(seen.size(), 3u);
    // MEZZ_REG_CTRL = 1, written while the link still reaches the mezzanine FPGA.
    EXPECT_EQ(seen[0].text.rfind("msg router 5:", 0), 0u) << seen[0].text;
    EXPECT_EQ(testsupport::hex(seen[0].out), "48 00 20 01 00 00 00");
    EXPECT_EQ(seen[1].text.rfind("mode 4", 0), 0u) << seen[1].text;
    EXPECT_EQ(seen[2].text.rfind("mode 5", 0), 0u) << seen[2].text;

    // The guard releases on the way out of its scope, an early return included.
    const auto select_and_leave = [] {
        const sspi_selection port;
        if (sspia_selected != 0)
            return;
        ADD_FAILURE() << "not selected inside the guard";
    };
    select_and_leave();
    EXPECT_EQ(sspia_selected, 0);
    const auto after = events_since_mark();
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.back().device, "router");
    EXPECT_EQ(after.back().text.rfind("mode 5", 0), 0u) << after.back().text;
}

} // namespace

// ---- verify and dump: reading the rows back without erasing ----

namespace {

using testsupport::grep;

const std::vector<unsigned> kChangingOpcodes = {XP2_CMD_CLEAR_DONE,       XP2_CMD_ERASE,        XP2_CMD_PROGRAM_ROW,
                                                XP2_CMD_PROGRAM_USERCODE, XP2_CMD_PROGRAM_DONE, XP2_CMD_REFRESH};

class Xp2ReadBackTest : public Xp2Test {
protected:
    // A board whose state folder holds these rows and this configuration text.
    void start_with(const std::string &rows, const std::string &config, const std::string &board = "")
    {
        state_ = std::make_unique<StateFolder>();
        state_->write("xp2/flash.bin", rows);
        state_->write("xp2/config.txt", config);
        start(board, state_->path());
    }
    std::string saved() const { return state_->read("xp2/flash.bin") + "|" + state_->read("xp2/config.txt"); }

    int verify(const std::string &path, std::string &out)
    {
        int r = 0;
        out = stdout_of([&] { r = xp2_cmd_verify(path.c_str()); });
        return r;
    }
    int dump(const std::string &path, std::string &out)
    {
        int r = 0;
        out = stdout_of([&] { r = xp2_cmd_dump(path.c_str()); });
        return r;
    }
    void expect_nothing_changed(const std::string &before, const char *what)
    {
        for (const unsigned op : kChangingOpcodes)
            EXPECT_FALSE(has(opcodes(), op)) << what << ": opcode " << op;
        EXPECT_TRUE(refusals().empty()) << what << ": " << refusals()[0];
        mezz_link_close();
        EXPECT_TRUE(saved() == before) << what << ": the state folder changed";
        start("", state_->path());
    }

    std::unique_ptr<StateFolder> state_;
};

std::string config(uint32_t usercode, bool done, bool security = false)
{
    return "usercode = " + hex32(usercode) + "\ndone = " + (done ? "yes" : "no") + "\nbackground = no\n" +
           (security ? "security = yes\n" : "");
}

// What a successful verify prints after the file's lines.
std::string verified(uint32_t usercode, uint32_t crc)
{
    return "ID code = 0x01299043. LFXP2-5E detected OK\nUsercode = " + hex32(usercode) + "; program writes " +
           hex32(crc) + " for this file\nDONE is high\nEnter background programming mode\nVerifying  : " +
           std::string(16, '.') + " OK\nTerminate background programming mode\nVerify OK\n";
}

TEST_F(Xp2ReadBackTest, VerifyAndDumpReadEveryRowWithoutClearingDoneAndLeaveTheBoardAsItWas)
{
    const Generated g = generate(files, "design.jed", {"--seed", "31"});
    start_with(g.packed, config(g.crc, true));
    const std::string before = saved();
    mark();
    std::string out;
    ASSERT_EQ(verify(g.path, out), 0) << out;
    EXPECT_TRUE(ends_with(out, "Reached end of JEDEC data\n" + verified(g.crc, g.crc))) << out;
    const std::string dumped = files.path() + "/dumped.jed";
    ASSERT_EQ(dump(dumped, out), 0) << out;
    EXPECT_EQ(out, "ID code = 0x01299043. LFXP2-5E detected OK\nXP2 usercode = " + hex32(g.crc) +
                       "\nDONE is high\nEnter background programming mode\nReading    : " + std::string(16, '.') +
                       " OK\nTerminate background programming mode\nWrote \"" + dumped +
                       "\": 1938 rows of the LFXP2-5E, usercode " + hex32(g.crc) + "\n");

    const auto ops = opcodes();
    EXPECT_EQ(std::count(ops.begin(), ops.end(), XP2_CMD_READ_ROW), 2 * 1938);
    EXPECT_EQ(std::count(ops.begin(), ops.end(), XP2_CMD_ENABLE), 2);
    EXPECT_EQ(std::count(ops.begin(), ops.end(), XP2_CMD_DISABLE), 2);
    // The lone ENABLE is clocked in by an idle byte, as when DONE is cleared after it.
    const auto messages = messages_since_mark("spidev2.0");
    for (size_t i = 0; i < messages.size(); ++i)
        if (messages[i].out == std::vector<uint8_t>{0xac, 0x00, 0x00, 0x00}) {
            ASSERT_LT(i + 1, messages.size());
            EXPECT_EQ(messages[i + 1].text.rfind("msg router 6:", 0), 0u) << messages[i + 1].text;
            EXPECT_EQ(testsupport::hex(messages[i + 1].out), "ff");
        }
    // The design kept running: the register link answers.
    EXPECT_EQ(stdout_of([] { EXPECT_EQ(mezz_fpga_revision(), 0x12); }), "");
    expect_nothing_changed(before, "verify and dump");
    EXPECT_TRUE(inst().xp2().done());
    EXPECT_FALSE(inst().xp2().background());
}

// A dump programmed onto another board gives the same rows and usercode,
// and verifies against the board it came from.
TEST_F(Xp2ReadBackTest, ADumpProgramsAnotherBoardToTheSameRowsAndVerifiesAgainstItsOwn)
{
    const Generated g = generate(files, "design.jed", {"--seed", "32", "--layout", "rows"});
    StateFolder first;
    start("", first.path());
    std::string out;
    ASSERT_EQ(program(g.path, out), 0) << out;
    const std::string dumped = files.path() + "/copy.jed";
    ASSERT_EQ(dump(dumped, out), 0) << out;
    const std::string text = xp2test::read_all(dumped);
    char note[96];
    snprintf(note, sizeof note, "NOTE Read back from the mezzanine's LFXP2-5E by mezztool; usercode read: 0x%08X*\r\n",
             g.crc);
    EXPECT_NE(text.find(note), std::string::npos);
    EXPECT_NE(text.find("\r\nL1236444\r\n" + std::string(32, '1') + "*\r\n"), std::string::npos);
    EXPECT_EQ(text.find("\n\n"), std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), std::count(text.begin(), text.end(), '\r'))
        << "CR LF line ends";
    ASSERT_EQ(verify(dumped, out), 0) << out;
    EXPECT_TRUE(ends_with(out, verified(g.crc, g.crc))) << out;

    StateFolder second;
    start("", second.path());
    ASSERT_EQ(program(dumped, out), 0) << out;
    EXPECT_TRUE(std::string(inst().xp2().flash().begin(), inst().xp2().flash().end()) == g.packed);
    EXPECT_EQ(inst().xp2().usercode(), g.crc);
    EXPECT_TRUE(inst().xp2().done());
}

TEST_F(Xp2ReadBackTest, WhatTheRowsDoNotShowIsFailedAndSaid)
{
    const Generated g = generate(files, "design.jed", {"--seed", "33"});
    std::string other_rows = g.packed;
    other_rows[700 * 80 + 3] = static_cast<char>(other_rows[700 * 80 + 3] ^ 0x10);
    files.write("other.bin", other_rows);
    const Generated other = generate(files, "other.jed", {"--from", files.path() + "/other.bin"});
    char differ[96];
    snprintf(differ, sizeof differ, "\nVerify failed at row 700, byte 3. Expected 0x%02x, got 0x%02x\n",
             static_cast<uint8_t>(other_rows[700 * 80 + 3]), static_cast<uint8_t>(g.packed[700 * 80 + 3]));
    const size_t first = g.packed.find_first_not_of('\0');
    char erased[96];
    snprintf(erased, sizeof erased, "\nVerify failed at row %zu, byte %zu. Expected 0x%02x, got 0x00\n", first / 80,
             first % 80, static_cast<uint8_t>(g.packed[first]));
    const std::string zeros(1938u * 80u, '\0');
    const std::string leave = "Terminate background programming mode\n";
    const std::string refuses = "The XP2 refuses read-back: every row reads 0 while its configuration runs (DONE is "
                                "high), as it does with its security fuse set\n";
    const struct {
        const char *what;
        std::string rows, config;
        bool dump; // else verify
        std::string file;
        int result;
        std::string tail;
    } cases[] = {
        {"another design", g.packed, config(g.crc, true), false, other.path, 1, differ + leave},
        {"an erased board", zeros, config(0, false), false, g.path, 1,
         erased + std::string("Every row reads 0: the XP2's flash is erased\n") + leave},
        {"rows that match, DONE low", g.packed, config(g.crc, false), false, g.path, 1,
         leave + "Verify OK\nDONE is low: the board will not configure from its flash at power-up, although its "
                 "rows match\n"},
        {"another tool's usercode", g.packed, config(0x12345678, true), false, g.path, 0,
         "Verify OK\nNote: the usercode is not the " + hex32(g.crc) +
             " that program writes for this file; the rows are the configuration, and another tool may have "
             "written the usercode\n"},
        {"the security fuse set", g.packed, config(g.crc, true, true), false, g.path, 1,
         std::string(16, '.') + "\nVerify failed at row 0, byte " + std::to_string(first % 80) + ". Expected " +
             [&] {
                 char b[8];
                 snprintf(b, sizeof b, "0x%02x", static_cast<uint8_t>(g.packed[first]));
                 return std::string(b);
             }() +
             ", got 0x00\n" + refuses + leave},
        {"dump, the security fuse set", g.packed, config(g.crc, true, true), true, "", 1, " OK\n" + refuses + leave},
        {"dump, an erased board", zeros, config(0, false), true, "", 1,
         " OK\nEvery row reads 0: the XP2's flash is erased\n" + leave},
        {"dump, DONE low", g.packed, config(g.crc, false), true, "", 1,
         "usercode " + hex32(g.crc) +
             "\nDONE is low: the board will not configure from its flash at power-up; the file holds its rows as "
             "read\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        start_with(c.rows, c.config);
        const std::string before = saved();
        mark();
        const std::string target = files.path() + "/dump.jed";
        std::string out;
        EXPECT_EQ(c.dump ? dump(target, out) : verify(c.file, out), c.result);
        EXPECT_TRUE(ends_with(out, c.tail)) << out.substr(out.size() > 600 ? out.size() - 600 : 0);
        if (c.dump) {
            EXPECT_EQ(access(target.c_str(), F_OK) == 0, c.result == 0 || c.what == std::string("dump, DONE low"));
            unlink(target.c_str());
        }
        expect_nothing_changed(before, c.what);
    }
    // No temporary file is left behind.
    for (const auto &e : std::filesystem::directory_iterator(files.path()))
        EXPECT_EQ(e.path().filename().string().rfind("dump.jed.", 0), std::string::npos) << e.path();
}

TEST_F(Xp2ReadBackTest, AnotherDeviceOrANameThatIsNoFileIsRefusedBeforeBackgroundMode)
{
    const Generated g = generate(files, "design.jed", {"--seed", "34"});
    start_with(g.packed, config(g.crc, true), "xp2.idcode = 0x0129A043\n");
    const std::string target = files.path() + "/dump.jed";
    for (const bool dumping : {false, true}) {
        mark();
        std::string out;
        EXPECT_EQ(dumping ? dump(target, out) : verify(g.path, out), 1);
        EXPECT_TRUE(ends_with(out, "ID code = 0x0129a043. LFXP2-5E not detected!\n")) << out;
        EXPECT_FALSE(has(opcodes(), XP2_CMD_ENABLE));
        EXPECT_NE(access(target.c_str(), F_OK), 0);
    }

    // The name to dump into: a new name or a regular file, checked before the port is selected.
    start();
    const std::string fifo = files.path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const std::string link = files.path() + "/link";
    ASSERT_EQ(symlink(g.path.c_str(), link.c_str()), 0);
    const struct {
        std::string path;
        const char *kind;
    } cases[] = {{fifo, "FIFO"}, {link, "symbolic link"}, {files.path(), "directory"}, {"/dev/null", "character device"}};
    for (const auto &c : cases) {
        mark();
        testing::internal::CaptureStderr();
        std::string out;
        EXPECT_EQ(dump(c.path, out), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "'" + c.path + "' is a " + c.kind + ", not a regular file\n");
        EXPECT_EQ(out, "");
        EXPECT_TRUE(trace_since_mark().empty()) << c.path;
    }
    EXPECT_EQ(xp2test::read_all(link), xp2test::read_all(g.path)) << "the file the link names is untouched";
    // A regular file is kept when the dump fails, and replaced whole when it succeeds.
    files.write("old.jed", "old contents");
    std::string out;
    start();
    EXPECT_EQ(dump(files.path() + "/old.jed", out), 1) << "the default board's rows are all 0";
    EXPECT_EQ(files.read("old.jed"), "old contents");
    start_with(g.packed, config(g.crc, true));
    EXPECT_EQ(dump(files.path() + "/old.jed", out), 0) << out;
    EXPECT_EQ(files.read("old.jed").substr(0, 4), "\x02*\r\n");
    jedec_bitstream *b = nullptr;
    stdout_of([&] { b = jedec_load((files.path() + "/old.jed").c_str()); });
    ASSERT_TRUE(b != nullptr && b->data != nullptr);
    EXPECT_TRUE(std::string(reinterpret_cast<const char *>(b->data), g.packed.size()) == g.packed);
    jedec_free(b);
}

} // namespace
