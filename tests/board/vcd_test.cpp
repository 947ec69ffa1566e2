// The bus dump: a known frame read back from the file, edge by edge, and the
// choice of ports and time window.
#include "platform/platform.h"
#include "tests/support/sim_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/spi/spidev.h>
#include <map>
#include <sstream>

namespace {

using testsupport::ScriptedTarget;
using testsupport::StateFolder;

struct Change {
    uint64_t ps;
    std::string value;
};

// A dump read back: per signal ("scope.name") its changes, $dumpvars included.
struct Dump {
    std::map<std::string, std::vector<Change>> signals;
    std::vector<Change> edges(const std::string &name, const std::string &value) const
    {
        std::vector<Change> out;
        for (const auto &c : signals.at(name))
            if (c.value == value)
                out.push_back(c);
        return out;
    }
    // The value a signal holds at `ps`.
    std::string at(const std::string &name, uint64_t ps) const
    {
        std::string v = "?";
        for (const auto &c : signals.at(name))
            if (c.ps <= ps)
                v = c.value;
        return v;
    }
};

Dump read_dump(const std::string &text)
{
    Dump d;
    std::map<std::string, std::string> names;
    std::istringstream in(text);
    std::string word, scope;
    uint64_t now = 0;
    while (in >> word) {
        if (word == "$comment") {
            while (in >> word && word != "$end") {
            }
        } else if (word == "$scope") {
            in >> word >> scope;
        } else if (word == "$var") {
            std::string type, width, id, name;
            in >> type >> width >> id >> name;
            names[id] = scope + "." + name;
            d.signals[scope + "." + name];
        } else if (word[0] == '#') {
            now = std::stoull(word.substr(1));
        } else if (word[0] == 'b') {
            std::string id;
            in >> id;
            d.signals[names.at(id)].push_back({now, word.substr(1)});
        } else if (word[0] != '$' && names.count(word.substr(1)) != 0) {
            d.signals[names.at(word.substr(1))].push_back({now, word.substr(0, 1)});
        }
    }
    return d;
}

class VcdTest : public testsupport::SimTest {
protected:
    // One byte 0xA5 on spidev2.0 at 12 MHz at 1 ms, the device answering
    // 0x3C, then the router lines moving from mode 7 to mode 5 at 2 ms.
    Dump run(const std::vector<std::string> &ports, sim::Vcd::Window window)
    {
        use_board("gpio5.inputs = 0x07000000\n");
        ScriptedTarget device({0x3C});
        inst().router().attach(7, &device);
        const std::string path = folder.path() + "/bus.vcd";
        inst().dump_buses(std::make_unique<sim::Vcd>(path, window, inst().clock()), ports);
        platform::sleep_us(1000);
        const int fd = platform::dev_open("/dev/spidev2.0", O_RDWR);
        uint32_t hz = 12000000;
        EXPECT_EQ(platform::dev_ioctl(fd, SPI_IOC_WR_MAX_SPEED_HZ, &hz), 0);
        uint8_t out = 0xA5, in = 0;
        spi_ioc_transfer x{};
        x.tx_buf = reinterpret_cast<uintptr_t>(&out);
        x.rx_buf = reinterpret_cast<uintptr_t>(&in);
        x.len = 1;
        EXPECT_EQ(platform::dev_ioctl(fd, SPI_IOC_MESSAGE(1), &x), 1);
        EXPECT_EQ(in, 0x3C);
        platform::dev_close(fd);
        platform::sleep_us(1000);
        inst().gpio5().store(sim::GpioBank::kDataOut, 0x05000000);
        inst().gpio5().store(sim::GpioBank::kOe, ~0x07000000u);
        platform::sleep_us(1000);
        sim::Instrument::install(nullptr); // the file is complete
        return read_dump(folder.read("bus.vcd"));
    }
    StateFolder folder;
};

constexpr uint64_t kMs = 1000000000;  // in picoseconds
constexpr uint64_t kBitPs = 83333;     // at 12 MHz

TEST_F(VcdTest, AFrameIsEightClocksWithTheDataSampledOnTheRisingEdges)
{
    const Dump d = run({}, {});
    const auto low = d.edges("spidev2_0.cs_n", "0"), high = d.edges("spidev2_0.cs_n", "1");
    ASSERT_EQ(low.size(), 1u);
    EXPECT_EQ(low[0].ps, 1 * kMs);
    ASSERT_EQ(high.size(), 2u); // idle at 0, released after the byte
    EXPECT_NEAR(static_cast<double>(high[1].ps), static_cast<double>(kMs + 8 * kBitPs), 8.0);
    const auto rising = d.edges("spidev2_0.sclk", "1");
    ASSERT_EQ(rising.size(), 8u);
    std::string mosi, miso;
    for (size_t i = 0; i < rising.size(); ++i) {
        EXPECT_NEAR(static_cast<double>(rising[i].ps), kMs + (i + 0.5) * kBitPs, 2.0) << i;
        mosi += d.at("spidev2_0.mosi", rising[i].ps);
        miso += d.at("spidev2_0.miso", rising[i].ps);
    }
    EXPECT_EQ(mosi, "10100101");
    EXPECT_EQ(miso, "00111100");
    EXPECT_EQ(d.at("spidev2_0.sclk", 1 * kMs + 8 * kBitPs + 10), "0") << "the clock idles low in mode 0";
    EXPECT_EQ(d.at("router.gpio5_24_26", 2 * kMs - 1), "111");
    EXPECT_EQ(d.at("router.gpio5_24_26", 2 * kMs + kMs / 1000), "101");
    EXPECT_EQ(d.at("slots.slot2_nreset", 0), "1");
}

TEST_F(VcdTest, OnlyTheChosenPortsAndTheWindowAreWritten)
{
    // From 1.5 ms on: the frame is over, the values of that moment open the dump.
    Dump d = run({"spidev2.0"}, {1500 * kMs / 1000, 3 * kMs});
    EXPECT_EQ(d.signals.count("spidev1_0.sclk"), 0u);
    EXPECT_EQ(d.edges("spidev2_0.sclk", "1").size(), 0u);
    ASSERT_EQ(d.signals.at("spidev2_0.cs_n").size(), 1u);
    EXPECT_EQ(d.signals.at("spidev2_0.cs_n")[0].ps, 1500 * kMs / 1000);
    EXPECT_EQ(d.signals.at("spidev2_0.cs_n")[0].value, "1");
    EXPECT_EQ(d.at("router.gpio5_24_26", 2 * kMs + kMs / 1000), "101");

    // Up to 0.5 ms: nothing happened yet.
    d = run({"spidev4.0"}, {0, kMs / 2});
    EXPECT_EQ(d.signals.count("spidev2_0.sclk"), 0u);
    EXPECT_EQ(d.edges("spidev4_0.sclk", "1").size(), 0u);
    EXPECT_EQ(d.signals.at("router.gpio5_24_26").size(), 1u);

    use_board("");
    EXPECT_THROW(inst().dump_buses(std::make_unique<sim::Vcd>(folder.path() + "/x.vcd", sim::Vcd::Window{},
                                                              inst().clock()),
                                   {"spidev9.0"}),
                 sim::BoardError);
}

} // namespace
