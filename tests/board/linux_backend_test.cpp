// The real device layer: sleeps against the monotonic clock, and register
// stores through the memory windows into a stand-in /dev/mem.  The stand-in is
// a sparse regular file bound over /dev/mem in a mount namespace of the test's
// own, on a private /dev that holds nothing else, so no real device is reached.
#include "board/fpga_regs.h"
#include "board/mem_map.h"
#include "mezztool/downmix.h"
#include "mezztool/mezz_board_id.h"
#include "platform/platform.h"
#include "tests/support/run_program.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

uint64_t monotonic_us()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

TEST(LinuxBackend, SleepsLastAtLeastWhatWasAskedAndTheClockSeesThem)
{
    // Below a millisecond, whole milliseconds, and past a second (the
    // seconds part of the conversion).
    for (const unsigned long us : {700ul, 20000ul, 1000300ul}) {
        const uint64_t t0 = monotonic_us();
        const uint64_t c0 = platform::clock_us();
        platform::sleep_us(us);
        const uint64_t c1 = platform::clock_us();
        const uint64_t t1 = monotonic_us();
        EXPECT_GE(t1 - t0, us) << "sleep of " << us << " us";
        EXPECT_GE(c1 - c0, us) << "the platform clock over a sleep of " << us << " us";
        EXPECT_LE(c1 - c0, t1 - t0 + 1) << "the platform clock runs faster than the monotonic clock";
    }
}

// Physical addresses the stores must reach (the file offset is the address).
constexpr uint32_t kGpio5Oe = 0x49056034;
constexpr uint64_t kStandInSize = 0x49100000; // past the end of window 1

class StandInDevMem : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "a private mount namespace needs root";
        char dir[] = "/tmp/devmem-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        folder_ = dir;
        backing_ = folder_ + "/mem";
        const int fd = open(backing_.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(kStandInSize)), 0);
        close(fd);
    }
    void TearDown() override
    {
        if (folder_.empty())
            return;
        unlink(backing_.c_str());
        unlink((folder_ + "/err").c_str());
        rmdir(folder_.c_str());
    }

    void poke(uint32_t phys, uint32_t value) const
    {
        const int fd = open(backing_.c_str(), O_WRONLY);
        ASSERT_EQ(pwrite(fd, &value, sizeof value, static_cast<off_t>(phys)), static_cast<ssize_t>(sizeof value));
        close(fd);
    }
    uint32_t peek(uint32_t phys) const
    {
        uint32_t value = 0;
        const int fd = open(backing_.c_str(), O_RDONLY);
        EXPECT_EQ(pread(fd, &value, sizeof value, static_cast<off_t>(phys)), static_cast<ssize_t>(sizeof value));
        close(fd);
        return value;
    }

    // Runs `body` in a child process that sees the stand-in as /dev/mem and
    // nothing else in /dev; the child's exit status, or -1 when this machine
    // cannot make the namespace.
    int with_stand_in(const std::function<int()> &body) const
    {
        constexpr int kNoNamespace = 99;
        fflush(stdout);
        const pid_t pid = fork();
        if (pid == 0) {
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                _exit(kNoNamespace);
            if (mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") != 0)
                _exit(kNoNamespace);
            const int node = open("/dev/mem", O_CREAT | O_WRONLY, 0600);
            if (node < 0 || close(node) != 0 || mount(backing_.c_str(), "/dev/mem", nullptr, MS_BIND, nullptr) != 0)
                _exit(kNoNamespace);
            fflush(stdout);
            _exit(body());
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status))
            return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        return WEXITSTATUS(status) == kNoNamespace ? -1 : WEXITSTATUS(status);
    }

    std::string folder_;
    std::string backing_;
};

TEST_F(StandInDevMem, WindowStoresLandAtThePhysicalAddressesTheProgramsMean)
{
    poke(0x20000000 + FPGA_MEZZ_I2C, 0);
    const int status = with_stand_in([] {
        mem_map_open(MEM_WINDOW_CPU_L4);
        mem_map_open(MEM_WINDOW_XILINX);
        downmix_write_gain(3, 5, 0.5);
        // A file reads back what the master drives, so no device
        // acknowledges; the transaction still ends with the idle bus.
        (void)mezz_board_id();
        mem_map_close(MEM_WINDOW_XILINX);
        mem_map_close(MEM_WINDOW_CPU_L4);
        return 0;
    });
    if (status < 0)
        GTEST_SKIP() << "this machine cannot make a private mount namespace";
    ASSERT_EQ(status, 0);
    EXPECT_EQ(peek(0x2000C914), 0x40800u) << "row 3, channel 5: gain 0.5 with the channel bit";
    EXPECT_EQ(peek(0x20000000 + FPGA_MEZZ_I2C), FPGA_I2C_SDA | FPGA_I2C_SCL);
}

TEST_F(StandInDevMem, MezztoolMapsWindow1FirstAndItsRouterSetUpReachesTheGpioBank)
{
    poke(kGpio5Oe, 0xFFFFFFFF); // the GPIO bank's reset value: every line an input
    const std::string err_file = folder_ + "/err";
    const int status = with_stand_in([&err_file] {
        const auto r = testsupport::run_program(MEZZTOOL, {"mezztool", "-i"});
        FILE *f = fopen(err_file.c_str(), "w");
        fputs(r.err.c_str(), f);
        fclose(f);
        return r.signal != 0 ? 128 + r.signal : r.status;
    });
    if (status < 0)
        GTEST_SKIP() << "this machine cannot make a private mount namespace";
    // The windows map and the three router lines become outputs; then the
    // SPI port, which the private /dev does not have, ends the run.
    EXPECT_EQ(status, 1);
    FILE *f = fopen(err_file.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char err[256] = {};
    EXPECT_NE(fgets(err, sizeof err, f), nullptr);
    fclose(f);
    EXPECT_STREQ(err, "Can't open SPI device: No such file or directory\n");
    EXPECT_EQ(peek(kGpio5Oe), 0xF8FFFFFFu);
}

} // namespace
