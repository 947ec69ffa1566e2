// The board-ID read over the bit-banged I2C lines against the simulated
// board-ID device, and the device's own view of the protocol.
#include "board/fpga_regs.h"
#include "mezztool/mezz_board_id.h"
#include "mezztool/mezz_i2c.h"
#include "mezztool/mezz_link.h"
#include "tests/mezztool/mezz_fixture.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

using mezztest::MezzTest;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using Strings = std::vector<std::string>;

using MezzI2c = MezzTest;

Strings device_lines(const Strings &trace)
{
    Strings out;
    for (const auto &l : testsupport::grep(trace, "mezz-id "))
        out.push_back(l.substr(8));
    return out;
}

TEST_F(MezzI2c, OneReadIsFramedByStartRepeatedStartAndStopAndClocks36Times)
{
    open_board();
    CaptureStdout();
    EXPECT_EQ(mezz_board_id(), 0x05);
    EXPECT_EQ(GetCapturedStdout(), "");
    const Strings t = trace_since_mark();
    EXPECT_EQ(device_lines(t), (Strings{"START", "address 0x40 (write) ACK", "register pointer 0x00 ACK",
                                        "repeated START", "address 0x41 (read) ACK",
                                        "sent register 0x00 = 0xfa, master NACK", "STOP (36 clocks since the START)"}));
    // Every store is 0-3; SCL rises for the 36 clocks, the repeated START and the STOP.
    int rises = 0;
    bool scl = true;
    for (const auto &l : testsupport::grep(t, "fpga store i2c lines <- ")) {
        const int v = l[l.find("<- ") + 3] - '0';
        EXPECT_EQ(l.substr(l.find("<- ") + 4, 2), " (") << l;
        EXPECT_TRUE(v >= 0 && v <= 3) << l;
        rises += (!scl && (v & 2) != 0) ? 1 : 0;
        scl = (v & 2) != 0;
    }
    EXPECT_EQ(rises, 38);
    EXPECT_EQ(mezz_i2c_shadow, 3u) << "the bus is left idle";
    EXPECT_TRUE(testsupport::grep(t, "! ").empty());
    EXPECT_TRUE(testsupport::grep(t, "spidev").empty()) << "the board ID never uses the SPI link";
}

TEST_F(MezzI2c, BoardIdIsTheInverseOfRegister0AndAFailedReadGivesZeroWithTwoLines)
{
    const struct {
        const char *board;
        uint8_t id;
        const char *printed;
    } cases[] = {
        {"mezz.id.register = 0xFA\n", 0x05, ""},
        {"mezz.id.register = 0x3C\n", 0xC3, ""},
        {"mezz.id.register = 0xFF\n", 0x00, ""},
        {"mezz.fault.id_device = absent\n", 0x00, "mezz_i2c_read_byte: NO ACK!\nCan't read Mezzanine Board ID\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.board);
        open_board(c.board);
        CaptureStdout();
        EXPECT_EQ(mezz_board_id(), c.id);
        EXPECT_EQ(GetCapturedStdout(), c.printed);
        EXPECT_EQ(mezz_i2c_shadow, 3u);
        TearDown();
    }
}

TEST_F(MezzI2c, ANackAtAnyByteStopsTheTransactionAndLeavesTheDestination)
{
    const struct {
        int device, reg;
        Strings seen;
    } cases[] = {
        {0x42, 0, {"START", "address 0x42 (write) not this device: NACK", "STOP (9 clocks since the START)"}},
        {0x40, 5,
         {"START", "address 0x40 (write) ACK", "register pointer 0x05 (no such register): NACK",
          "STOP (18 clocks since the START)"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reg);
        open_board();
        uint8_t destination = 0x5A;
        CaptureStdout();
        EXPECT_EQ(mezz_i2c_read_byte(c.device, c.reg, &destination), 0);
        EXPECT_EQ(GetCapturedStdout(), "mezz_i2c_read_byte: NO ACK!\n");
        EXPECT_EQ(destination, 0x5A);
        EXPECT_EQ(device_lines(trace_since_mark()), c.seen);
        TearDown();
    }
}

// Line levels stored straight into the instrument FPGA's I2C register, as a
// faulty master would drive them, each held for 10 us unless said otherwise.
class LineScript {
public:
    LineScript &start() { return set(true, true).set(false, true).set(false, false); }
    LineScript &bit(bool b) { return set(b, false).set(b, true).set(b, false); }
    LineScript &byte(uint8_t v)
    {
        for (int i = 7; i >= 0; --i)
            bit(((v >> i) & 1) != 0);
        return *this;
    }
    LineScript &set(bool sda, bool scl)
    {
        stores.push_back((sda ? FPGA_I2C_SDA : 0u) | (scl ? FPGA_I2C_SCL : 0u));
        return *this;
    }
    LineScript &hold(uint64_t ns)
    {
        hold_ns = ns;
        return *this;
    }
    void drive(sim::Instrument &inst) const
    {
        for (const uint32_t v : stores) {
            inst.fpga().store(FPGA_MEZZ_I2C, v);
            inst.clock().advance_ns(hold_ns);
        }
    }
    std::vector<uint32_t> stores;
    uint64_t hold_ns = 10000;
};

TEST_F(MezzI2c, DeviceRecordsMasterViolations)
{
    const struct {
        const char *what;
        LineScript script;
        const char *violation;
    } cases[] = {
        {"SDA falls mid-byte", LineScript().start().bit(true).bit(false).bit(true).set(true, true).set(false, true),
         "SDA fell while SCL is high after 3 clocks of a byte"},
        {"STOP inside the acknowledge clock",
         LineScript().start().byte(0x42).set(false, false).set(false, true).set(true, true),
         "SDA rose while SCL is high after 8 clocks of a byte"},
        // The device sends register 0's leading 1 while the master holds SDA low.
        {"master drives against a read", LineScript().start().byte(0x41).bit(true).bit(false),
         "SDA low while the device sends a 1: the master drives SDA against it"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        use_board("");
        mark();
        c.script.drive(inst());
        EXPECT_EQ(testsupport::grep(trace_since_mark(), "mezz-id ! "), Strings{std::string("mezz-id ! ") + c.violation});
    }
}

// Each line change is followed by one busy-wait, so SCL is high for one wait
// and low for two (one after SCL falls, one after SDA changes).  A master that
// waits too little, on the product's own loop with a faster CPU or with lines
// held too briefly, is flagged at every short phase.
TEST_F(MezzI2c, DeviceFlagsSclPhasesShorterThanStandardModeAllows)
{
    const struct {
        const char *board;
        const char *first_short; // "": none
    } reads[] = {
        {"", ""},
        // 2501 passes of 1.5 ns (1500 ps): 3.75 us high, 7.5 us low.
        {"cpu.spin_pass_ps = 1500\n", "SCL high for 3.751 us: standard-mode I2C needs at least 4.0 us"},
        // No busy-wait at all: every phase lasts no time.
        {"cpu.spin_pass_ps = 0\n", "SCL low for 0.000 us: standard-mode I2C needs at least 4.7 us"},
    };
    for (const auto &c : reads) {
        SCOPED_TRACE(c.board);
        open_board(c.board);
        CaptureStdout();
        EXPECT_EQ(mezz_board_id(), 0x05) << "the model still answers: only the trace shows the fault";
        GetCapturedStdout();
        const Strings flagged = testsupport::grep(trace_since_mark(), "mezz-id ! SCL");
        if (*c.first_short == '\0') {
            EXPECT_TRUE(flagged.empty()) << flagged.front();
        } else {
            ASSERT_FALSE(flagged.empty());
            EXPECT_EQ(flagged.front(), std::string("mezz-id ! ") + c.first_short);
        }
        TearDown();
    }

    const struct {
        uint64_t hold_ns;
        Strings flagged;
    } scripts[] = {
        {4000, {}},
        {2400, {"SCL high for 2.400 us: standard-mode I2C needs at least 4.0 us"}},
        {2300, {"SCL low for 4.600 us: standard-mode I2C needs at least 4.7 us",
                "SCL high for 2.300 us: standard-mode I2C needs at least 4.0 us"}},
    };
    for (const auto &c : scripts) {
        SCOPED_TRACE(c.hold_ns);
        use_board("");
        mark();
        // One bit: SCL low for two holds, high for one, then low again.
        LineScript().set(true, false).set(false, false).set(false, true).set(false, false).hold(c.hold_ns).drive(inst());
        Strings seen;
        for (const auto &l : testsupport::grep(trace_since_mark(), "mezz-id ! SCL"))
            seen.push_back(l.substr(10));
        EXPECT_EQ(seen, c.flagged);
    }
}

TEST(MezzBoardIdDevice, ATransactionLeftWithoutStopIsRecorded)
{
    sim::Clock clock;
    sim::Trace trace(clock);
    {
        sim::MezzBoardIdDevice device(clock, trace, 0xFA);
        device.lines(false, true);
        EXPECT_TRUE(device.in_transaction());
    }
    const auto &events = trace.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const sim::Event &e) { return e.kind == sim::EventKind::Refused; }),
              1);
    EXPECT_EQ(events.back().device, "mezz-id");
    EXPECT_EQ(events.back().text.rfind("! the transaction never ended with a STOP", 0), 0u) << events.back().text;
}

} // namespace
