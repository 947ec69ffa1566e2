// The simulated kernel and board: description parsing, spidev's checks and
// results, virtual time, GPIO output enables.
#include "platform/platform.h"
#include "tests/support/sim_fixture.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <sys/mman.h>

namespace {

using testsupport::ScriptedTarget;
using testsupport::SimTest;

std::string board_error(const std::string &text)
{
    try {
        sim::Instrument inst(sim::BoardDescription::parse(text, "/tmp/b/board.txt"), sim::StateDir());
    } catch (const sim::BoardError &e) {
        return e.what();
    }
    return "";
}

TEST(BoardDescription, RefusesWhatItCannotUseNamingFileLineAndKey)
{
    const struct {
        const char *text;
        const char *error;
    } cases[] = {
        {"# fitted\nmezzanine = fitted\n", ""},
        {"mezzanine = fitted\n\nmezanine = absent\n", "/tmp/b/board.txt:3: unknown key 'mezanine'"},
        {"presence.firmware = 0x1zz\n",
         "/tmp/b/board.txt:1: key 'presence.firmware' needs a number up to 0xffffffff, not '0x1zz'"},
        {"mezzanine = maybe\n", "/tmp/b/board.txt:1: key 'mezzanine' takes one of fitted, absent, not 'maybe'"},
        {"xp2.done = maybe\n",
         "/tmp/b/board.txt:1: key 'xp2.done' takes one of no, yes, false, true, 0, 1, off, on, not 'maybe'"},
        // Numbered keys exist for their numbers only.
        {"slot4.stm8 = absent\nmezz.decoder3.program_config = 2\ngpio5.inputs = 1\n", ""},
        {"slot5.stm8 = absent\n", "/tmp/b/board.txt:1: unknown key 'slot5.stm8'"},
        {"slotN.stm8.version = 0x10\n", "/tmp/b/board.txt:1: unknown key 'slotN.stm8.version'"},
        {"gpio2.inputs = 1\n", "/tmp/b/board.txt:1: unknown key 'gpio2.inputs'"},
        {"realtime = no\nrealtime = yes\n", "/tmp/b/board.txt:2: key 'realtime' given twice (first on line 1)"},
        {"just some words\n", "/tmp/b/board.txt:1: expected 'key = value', found 'just some words'"},
        {"fail.spi_message = /dev/spidev9.0 1\n",
         "/tmp/b/board.txt:1: fail.spi_message needs a spidev node, a message number (N or N+) and an optional errno"},
        {"fail.mmap = 0x20000000 EWHAT\n", "/tmp/b/board.txt:1: unknown errno name 'EWHAT'"},
        {"fail.ioctl = /dev/spidev2.0 SPI_IOC_WR_MODE\nmissing = /dev/mem\nmissing = /dev/i2c-3\n", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(board_error(c.text), c.error) << c.text;
}

TEST(BoardDescription, NumberedKeysReachTheirOwnDevice)
{
    sim::Instrument inst(sim::BoardDescription::parse("slot3.stm8 = absent\n", "board.txt"), sim::StateDir());
    EXPECT_EQ(inst.slots().card(3), nullptr);
    for (int slot : {1, 2, 4})
        EXPECT_NE(inst.slots().card(slot), nullptr) << slot;
}

TEST(BoardDescription, ReadmeTableIsWhatTheInstrumentPrints)
{
    const auto printed = testsupport::run_program(BOARDKEYS, {"boardkeys"});
    ASSERT_EQ(printed.status, 0) << printed.err;
    EXPECT_EQ(printed.out, sim::Instrument::key_table());
    // The README's table: from its header line to the first line that is not a row.
    std::ifstream in(README);
    std::string line, table;
    bool inside = false;
    while (std::getline(in, line)) {
        inside = inside ? line.rfind("|", 0) == 0 : line == "| key | meaning (default) |";
        if (inside)
            table += line + "\n";
    }
    EXPECT_EQ(table, printed.out) << "README.md's key table differs from build/sim/tools/boardkeys";
}

TEST(BoardDescription, UnreadableFileIsRefused)
{
    try {
        sim::BoardDescription::load("/nonexistent/board.txt");
        FAIL();
    } catch (const sim::BoardError &e) {
        EXPECT_STREQ(e.what(), "/nonexistent/board.txt: cannot read the board description: No such file or directory");
    }
}

class SpidevTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        fd = platform::dev_open("/dev/spidev1.0", O_RDWR);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override
    {
        platform::dev_close(fd);
        SimTest::TearDown();
    }
    int message(std::vector<spi_ioc_transfer> x)
    {
        return platform::dev_ioctl(fd, SPI_IOC_MESSAGE(1) + ((x.size() - 1) << _IOC_SIZESHIFT) * sizeof x[0],
                                   x.data());
    }
    int fd = -1;
};

TEST_F(SpidevTest, MessageReturnsTheBytesMovedAndRefusesWhatTheDriverRefuses)
{
    static uint8_t buf[5000];
    auto xfer = [](uint32_t len, bool tx, bool rx) {
        spi_ioc_transfer x{};
        x.len = len;
        x.tx_buf = tx ? reinterpret_cast<uintptr_t>(buf) : 0;
        x.rx_buf = rx ? reinterpret_cast<uintptr_t>(buf) : 0;
        return x;
    };
    EXPECT_EQ(message({xfer(3, true, false), xfer(4, false, true)}), 7);
    EXPECT_EQ(message({xfer(4096, true, false), xfer(4096, false, true)}), 8192) << "the limit is per direction";

    errno = 0;
    EXPECT_EQ(message({xfer(4096, true, false), xfer(1, true, false)}), -1);
    EXPECT_EQ(errno, EMSGSIZE);
    auto padded = xfer(1, true, false);
    padded.pad = 1;
    errno = 0;
    EXPECT_EQ(message({padded}), -1);
    EXPECT_EQ(errno, EINVAL);

    uint32_t slow = 1000;
    ASSERT_EQ(platform::dev_ioctl(fd, SPI_IOC_WR_MAX_SPEED_HZ, &slow), 0);
    errno = 0;
    EXPECT_EQ(message({xfer(1, true, false)}), -1) << "below the controller's slowest clock";
    EXPECT_EQ(errno, EINVAL);

    uint8_t mode = SPI_LOOP;
    errno = 0;
    EXPECT_EQ(platform::dev_ioctl(fd, SPI_IOC_WR_MODE, &mode), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(platform::dev_ioctl(fd, 0x1234, nullptr), -1);
    EXPECT_EQ(errno, ENOTTY);
    errno = 0;
    EXPECT_EQ(platform::dev_ioctl(999, SPI_IOC_RD_MODE, &mode), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST_F(SpidevTest, TransfersAdvanceVirtualTimeByWireTimeAndDelays)
{
    uint32_t hz = 12000000;
    ASSERT_EQ(platform::dev_ioctl(fd, SPI_IOC_WR_MAX_SPEED_HZ, &hz), 0);
    static uint8_t buf[1027];
    spi_ioc_transfer a{}, b{};
    a.tx_buf = reinterpret_cast<uintptr_t>(buf);
    a.len = 3;
    a.delay_usecs = 6;
    b.rx_buf = reinterpret_cast<uintptr_t>(buf);
    b.len = 1024;
    b.delay_usecs = 6;
    const uint64_t t0 = inst().clock().now_ns();
    ASSERT_EQ(message({a, b}), 1027);
    // 1027 bytes x 8 bits at 12 MHz, plus two 6 us pauses.
    EXPECT_EQ(inst().clock().now_ns() - t0, 1027u * 8u * 1000u / 12u + 12000u);

    const uint64_t t1 = inst().clock().now_ns();
    platform::sleep_us(250000);
    EXPECT_EQ(inst().clock().now_ns() - t1, 250000000u);
}

// A message is one event with every byte, whatever its line shows.
TEST_F(SpidevTest, AMessageIsOneEventWithAllItsBytesWhileItsLineCutsALongTransfer)
{
    static uint8_t buf[40];
    for (uint8_t i = 0; i < sizeof buf; ++i)
        buf[i] = i;
    static uint8_t reply[2];
    spi_ioc_transfer a{}, b{};
    a.tx_buf = reinterpret_cast<uintptr_t>(buf);
    a.len = sizeof buf;
    b.rx_buf = reinterpret_cast<uintptr_t>(reply);
    b.len = sizeof reply;
    mark();
    ASSERT_EQ(message({a, b}), 42);
    const auto events = events_since_mark();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, sim::EventKind::Message);
    EXPECT_EQ(events[0].device, "spidev1.0");
    EXPECT_EQ(events[0].out, std::vector<uint8_t>(buf, buf + sizeof buf));
    EXPECT_EQ(events[0].in, (std::vector<uint8_t>{0xff, 0xff})) << "nothing answers on this port";
    EXPECT_NE(events[0].text.find(" 1f ... (+8)] [in ff ff]"), std::string::npos) << events[0].text;
}

// A program's instrument keeps no events, however long it runs: the trace
// file gets each line as it happens, and without one nothing is made.
TEST(SimTrace, AProgramsInstrumentKeepsNoEventsAndWritesTheFileAsItGoes)
{
    testsupport::StateFolder folder;
    unsetenv("SIM_STATE");
    unsetenv("SIM_TRACE");
    auto silent = sim::Instrument::from_environment();
    EXPECT_FALSE(silent->trace().wanted());
    silent->sleep_us(5);
    EXPECT_TRUE(silent->trace().events().empty());

    setenv("SIM_TRACE", folder.trace_path().c_str(), 1);
    auto traced = sim::Instrument::from_environment();
    unsetenv("SIM_TRACE");
    traced->sleep_us(5);
    traced->sleep_us(7);
    EXPECT_TRUE(traced->trace().events().empty());
    EXPECT_EQ(folder.read("trace.txt"), "     0.000000 clock sleep 5us\n     0.000005 clock sleep 7us\n");
}

TEST_F(SimTest, RouterFollowsOnlyTheLinesThatAreOutputs)
{
    use_board("gpio5.inputs = 0x07000000\n");
    // Lines still inputs: the board's levels select mode 7.
    EXPECT_EQ(inst().router().mode(), 7);
    inst().gpio5().store(sim::GpioBank::kDataOut, 0x05000000);
    EXPECT_EQ(inst().router().mode(), 7);
    inst().gpio5().store(sim::GpioBank::kOe, ~0x01000000u); // only line 24 an output
    EXPECT_EQ(inst().router().mode(), 7);
    inst().gpio5().store(sim::GpioBank::kOe, ~0x07000000u);
    EXPECT_EQ(inst().router().mode(), 5);
}

// Mappings the board's kernel would make useless: a private one (stores land
// in copy-on-write pages) and ranges the SoC does not have.  A /dev/mem
// opened without O_SYNC still opens, flagged: its mappings would be cached.
TEST_F(SimTest, MappingsThatCannotReachTheDevicesAreRefused)
{
    const struct {
        int flags;
        uint64_t phys;
        size_t length;
        int err; // 0: mapped
        const char *why;
    } cases[] = {
        {MAP_SHARED, 0x48000000, 0x1100000, 0, ""},
        {MAP_SHARED, 0x68000000, 0x7000000, 0, ""},
        {MAP_SHARED, 0x20000000, 0x1000, 0, ""},
        {MAP_PRIVATE, 0x20000000, 0x1000000, EINVAL, "MAP_PRIVATE of device memory, stores would never reach the devices"},
        {MAP_SHARED, 0x48000000, 0x1200000, EINVAL, "the range lies outside the SoC's address map"},
        {MAP_SHARED, 0x6EFFF000, 0x2000, EINVAL, "the range lies outside the SoC's address map"},
        {MAP_SHARED, 0x30000000, 0x1000, EINVAL, "the range lies outside the SoC's address map"},
    };
    const int mem = platform::dev_open("/dev/mem", O_RDWR | O_SYNC);
    ASSERT_GE(mem, 0);
    for (const auto &c : cases) {
        mark();
        errno = 0;
        void *p = platform::dev_mmap(c.length, PROT_READ | PROT_WRITE, c.flags, mem, static_cast<off_t>(c.phys));
        if (c.err == 0) {
            EXPECT_NE(p, MAP_FAILED) << std::hex << c.phys;
            EXPECT_EQ(platform::dev_munmap(p, c.length), 0);
            continue;
        }
        EXPECT_EQ(p, MAP_FAILED) << std::hex << c.phys;
        EXPECT_EQ(errno, c.err);
        char line[160];
        snprintf(line, sizeof line, "kernel ! mmap of physical 0x%08llx length 0x%zx refused: %s",
                 static_cast<unsigned long long>(c.phys), c.length, c.why);
        EXPECT_EQ(trace_since_mark(), std::vector<std::string>{line});
    }
    platform::dev_close(mem);

    mark();
    const int cached = platform::dev_open("/dev/mem", O_RDWR);
    ASSERT_GE(cached, 0);
    EXPECT_EQ(trace_since_mark(), (std::vector<std::string>{
                                      "kernel ! open /dev/mem without O_SYNC -> fd " + std::to_string(cached) +
                                          ": its mappings are cached, stores may never reach the devices",
                                  }));
    platform::dev_close(cached);
}

TEST_F(SimTest, MissingNodesAndMappingFaultsGiveTheKernelsErrors)
{
    use_board("missing = /dev/spidev2.0\nfail.mmap = 0x20000000 ENOMEM\n");
    errno = 0;
    EXPECT_EQ(platform::dev_open("/dev/spidev2.0", O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(platform::dev_open("/dev/ttyS0", O_RDWR), -1);
    const int mem = platform::dev_open("/dev/mem", O_RDWR | O_SYNC);
    ASSERT_GE(mem, 0);
    errno = 0;
    EXPECT_EQ(platform::dev_mmap(0x1000000, PROT_READ | PROT_WRITE, MAP_SHARED, mem, 0x20000000), MAP_FAILED);
    EXPECT_EQ(errno, ENOMEM);
    void *l4 = platform::dev_mmap(0x1100000, PROT_READ | PROT_WRITE, MAP_SHARED, mem, 0x48000000);
    EXPECT_NE(l4, MAP_FAILED);
    EXPECT_EQ(platform::dev_munmap(l4, 0x1000), -1) << "not the whole mapping";
    EXPECT_EQ(platform::dev_munmap(l4, 0x1100000), 0);
    const int spi = platform::dev_open("/dev/spidev1.0", O_RDWR);
    errno = 0;
    EXPECT_EQ(platform::dev_mmap(0x1000, PROT_READ, MAP_SHARED, spi, 0), MAP_FAILED);
    EXPECT_EQ(errno, ENODEV);
    platform::dev_close(spi);
    platform::dev_close(mem);
}

} // namespace
