// The SPI port layer against the simulated driver: speed rounding, the
// descriptors each transfer shape hands to spidev, the delay carry-over, the
// failure reports and the router's register writes.
#include "board/spi.h"
#include "tests/support/sim_fixture.h"

#include <gtest/gtest.h>

using testsupport::ScriptedTarget;
using testsupport::SimTest;

namespace {

class SpiTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        map_windows();
    }
    // Port 1 opened, with the router in mode 7 reaching `device`.
    void open_port1_to(ScriptedTarget &device)
    {
        inst().router().attach(7, &device);
        ASSERT_NE(spi_open(1), 0);
        spi_router_mode(1, 7);
    }
};

struct SpeedCase {
    int port;
    uint32_t request;
    const char *printed;
    uint32_t set;
};

TEST_F(SpiTest, SetSpeedRoundsDownToPowerOfTwoDivider)
{
    const SpeedCase cases[] = {
        {1, 12000000, "", 12000000},
        {3, 375000, "", 375000},
        {3, 1000000,
         "Invalid SPI speed requested 1000000Hz. Speed will be set to 750000Hz (48000000 / 2^6).\n", 750000},
        {1, 100000000,
         "Invalid SPI speed requested 100000000Hz. Speed will be set to 48000000Hz (48000000 / 2^0).\n", 48000000},
        {1, 0, "Invalid SPI speed requested 0Hz. Speed will be set to 1464Hz (48000000 / 2^15).\n", 1464},
        {1, 1000, "Invalid SPI speed requested 1000Hz. Speed will be set to 732Hz (48000000 / 2^16).\n", 732},
        {1, 48000001,
         "Invalid SPI speed requested 48000001Hz. Speed will be set to 48000000Hz (48000000 / 2^0).\n", 48000000},
    };
    ASSERT_NE(spi_open(1), 0);
    ASSERT_NE(spi_open(3), 0);
    for (const auto &c : cases) {
        testing::internal::CaptureStdout();
        spi_set_speed(c.port, c.request);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.request;
        EXPECT_EQ(inst().spi(c.port).max_speed_hz(), c.set) << c.request;
    }
    testing::internal::CaptureStdout();
    spi_set_speed(2, 12000000);
    spi_set_speed(7, 12000000);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Invalid / not open port 2\nInvalid / not open port 7\n");
}

TEST_F(SpiTest, TransferShapesBuildTheirDescriptors)
{
    ScriptedTarget device({0, 0, 0, 0x11, 0x22, 0x33, 0x44});
    open_port1_to(device);
    uint8_t out[4] = {0xC8, 0x00, 0xFF, 0x55};
    uint8_t in[4] = {};

    struct Expect {
        bool tx, rx;
        uint32_t len;
    };
    auto check = [&](const char *what, std::vector<Expect> expected) {
        const auto &m = inst().spi(1).last_message();
        ASSERT_EQ(m.size(), expected.size()) << what;
        for (size_t i = 0; i < m.size(); ++i) {
            EXPECT_EQ(m[i].tx_buf != 0, expected[i].tx) << what << " descriptor " << i;
            EXPECT_EQ(m[i].rx_buf != 0, expected[i].rx) << what << " descriptor " << i;
            EXPECT_EQ(m[i].len, expected[i].len) << what << " descriptor " << i;
            EXPECT_EQ(m[i].speed_hz, 0u);
            EXPECT_EQ(m[i].bits_per_word, 0u);
            EXPECT_EQ(m[i].cs_change, 0u);
        }
    };

    EXPECT_EQ(spi_write_read(1, out, 3, in, 4), 0);
    check("write_read", {{true, false, 3}, {false, true, 4}});
    EXPECT_EQ(in[0], 0x11);
    EXPECT_EQ(in[3], 0x44);

    EXPECT_EQ(spi_write(1, out, 4), 0);
    check("write", {{true, false, 4}});

    EXPECT_EQ(spi_write_write(1, out, 3, out + 3, 1), 0);
    check("write_write", {{true, false, 3}, {true, false, 1}});

    EXPECT_EQ(spi_write_read(1, out, 0, in, 1), 0);
    check("write_read with nothing to send", {{true, false, 0}, {false, true, 1}});

    EXPECT_EQ(spi_write_read_delay(1, out, 1, in, 2, 5), 0);
    check("write_read_delay", {{true, false, 1}, {false, true, 2}});
}

TEST_F(SpiTest, DelaysCarryOverBetweenOperations)
{
    ScriptedTarget device;
    open_port1_to(device);
    uint8_t out[3] = {1, 2, 3};
    uint8_t in[4] = {};
    auto delays = [&] {
        const auto &m = inst().spi(1).last_message();
        std::vector<int> d;
        for (const auto &x : m)
            d.push_back(x.delay_usecs);
        return d;
    };

    spi_write_read(1, out, 3, in, 4);
    EXPECT_EQ(delays(), (std::vector<int>{6, 6})) << "after open every descriptor pauses 6 us";
    spi_write_read_delay(1, out, 3, in, 4, 5);
    EXPECT_EQ(delays(), (std::vector<int>{5, 5}));
    spi_write_read(1, out, 3, in, 4);
    EXPECT_EQ(delays(), (std::vector<int>{0, 0})) << "the delayed transfer leaves 0 behind";
    spi_set_delay(1, 1, 9);
    spi_set_delay(1, 7, 100); // no such descriptor: ignored
    spi_write_write(1, out, 3, out, 1);
    EXPECT_EQ(delays(), (std::vector<int>{0, 9}));
    spi_close(1);
    ASSERT_NE(spi_open(1), 0);
    spi_write(1, out, 3);
    EXPECT_EQ(delays(), (std::vector<int>{6}));
}

TEST_F(SpiTest, WriteAckReadReportsAMissingAckAndStillReadsTheBlock)
{
    // Bytes the device drives: 2 during the command, the acknowledge, then the block.
    ScriptedTarget device({0x00, 0x00, 0x1F, 0xA1, 0xA2, 0xA3});
    open_port1_to(device);
    const uint8_t cmd[2] = {0x11, 0xEE};
    uint8_t block[3] = {0x01, 0x02, 0x03};
    testing::internal::CaptureStdout();
    EXPECT_EQ(spi_write_ack_read(1, cmd, 2, block, 3, 6), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Not Ack: 0x1f\n");
    EXPECT_EQ(block[0], 0xA1);
    EXPECT_EQ(block[2], 0xA3);
    // The block's old contents were clocked out while the answer came in.
    EXPECT_EQ(device.received, (std::vector<uint8_t>{0x11, 0xEE, 0x00, 0x01, 0x02, 0x03}));
    const auto &m = inst().spi(1).last_message();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].tx_buf, m[0].rx_buf);
    EXPECT_EQ(m[0].delay_usecs, 12) << "twice the delay argument";
}

TEST_F(SpiTest, FailedMessageIsReportedWithThePortAndTheSystemError)
{
    use_board("fail.spi_message = /dev/spidev2.0 1\n");
    map_windows();
    ASSERT_NE(spi_open(1), 0);
    uint8_t out = 0x01, in = 0;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(spi_write_read(1, &out, 1, &in, 1), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "SPI 1: ");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Can't send SPI r/w message: Input/output error\n");
    // The second message goes through.
    EXPECT_EQ(spi_write_read(1, &out, 1, &in, 1), 0);

    // A closed or unknown port is refused without a word.
    testing::internal::CaptureStdout();
    EXPECT_EQ(spi_write(2, &out, 1), 1);
    EXPECT_EQ(spi_write_read(9, &out, 1, &in, 1), 1);
    EXPECT_EQ(spi_write_ack_read(-1, &out, 1, &in, 1, 6), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(SpiTest, OpenMakesRouterLinesOutputsAndConfiguresTheController)
{
    inst().gpio5().store(sim::GpioBank::kOe, 0xFFFF00FF);
    mark();
    ASSERT_NE(spi_open(3), 0);
    EXPECT_EQ(inst().gpio5().oe(), 0xF8FF00FFu);
    const auto t = trace_since_mark();
    const std::vector<std::string> expected = {
        "gpio5 load OE -> 0xffff00ff",
        "clock sleep 10000us",
        "gpio5 store OE <- 0xf8ff00ff",
        "clock sleep 10000us",
        "kernel open /dev/spidev4.0 -> fd 66",
        "spidev4.0 ioctl SPI_IOC_WR_MODE 0",
        "spidev4.0 ioctl SPI_IOC_RD_MODE -> 0",
        "spidev4.0 ioctl SPI_IOC_WR_BITS_PER_WORD 8",
        "spidev4.0 ioctl SPI_IOC_RD_BITS_PER_WORD -> 8",
        "spidev4.0 ioctl SPI_IOC_WR_MAX_SPEED_HZ 12000000 (clock 12000000 Hz)",
        "spidev4.0 ioctl SPI_IOC_RD_MAX_SPEED_HZ -> 12000000",
    };
    EXPECT_EQ(t, expected);
}

TEST_F(SpiTest, OpenOfAnUnknownPortTouchesNothing)
{
    mark();
    testing::internal::CaptureStdout();
    EXPECT_EQ(spi_open(4), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Couldn't open SPI port 4\n");
    EXPECT_TRUE(trace_since_mark().empty());
}

TEST_F(SpiTest, RouterModeWritesTheLinesAndDrivesBank1Line24LowWhenLine26IsLow)
{
    ASSERT_NE(spi_open(1), 0);
    inst().gpio5().store(sim::GpioBank::kDataOut, 0x80000001);
    mark();
    spi_router_mode(1, 5);
    EXPECT_EQ(trace_since_mark(), (std::vector<std::string>{
                                      "clock sleep 1000us",
                                      "gpio1 load DATAIN -> 0x00000000",
                                      "clock sleep 1000us",
                                      "gpio1 store CLEARDATAOUT <- 0x01000000",
                                      "clock sleep 1000us",
                                      "gpio5 load DATAOUT -> 0x80000001",
                                      "clock sleep 1000us",
                                      "gpio5 store DATAOUT <- 0x85000001",
                                      "router mode 5: port 1 reaches mezzanine FPGA",
                                  }));
    EXPECT_EQ(inst().router().mode(), 5);

    mark();
    spi_router_mode(1, 0);
    EXPECT_EQ(trace_since_mark(), (std::vector<std::string>{
                                      "clock sleep 1000us",
                                      "gpio5 load DATAOUT -> 0x85000001",
                                      "clock sleep 1000us",
                                      "gpio5 store DATAOUT <- 0x80000001",
                                      "router mode 0: port 1 reaches nothing",
                                  }))
        << "mode 0 leaves bank 1 alone";

    mark();
    spi_router_mode(1, 0xE); // only the low three bits reach the lines
    EXPECT_EQ(inst().router().mode(), 6);
}

TEST_F(SpiTest, RouterModeLeavesBank1AloneWhenLine26IsHigh)
{
    use_board("gpio1.inputs = 0x04000000\n");
    map_windows();
    ASSERT_NE(spi_open(1), 0);
    mark();
    spi_router_mode(1, 3);
    EXPECT_TRUE(testsupport::grep(trace_since_mark(), "CLEARDATAOUT").empty());
    EXPECT_EQ(inst().router().mode(), 3);
}

TEST_F(SpiTest, RouterModeOnAClosedPortPrintsTheRedErrorAndChangesNothing)
{
    ASSERT_NE(spi_open(1), 0);
    spi_router_mode(1, 5);
    spi_close(1);
    mark();
    testing::internal::CaptureStdout();
    spi_router_mode(1, 4);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\033[31m\nError spi_router_mode() can't get_spi()\n\n\033[39m");
    EXPECT_TRUE(trace_since_mark().empty());
    EXPECT_EQ(inst().router().mode(), 5);
}

} // namespace
