// A spidev device node of the simulated kernel: the ioctls of Linux's spidev
// driver with its checks and results, on an OMAP3 McSPI controller (48 MHz
// functional clock divided by 2^n, modes 0-3, 4-32 bits per word), and the
// messages clocked byte by byte through whatever device the port reaches.
#pragma once

#include "sim/device.h"

#include <cstdint>
#include <functional>
#include <linux/spi/spidev.h>
#include <string>
#include <vector>

namespace sim {

class Clock;
class Trace;
class Vcd;

class SpidevPort {
public:
    static constexpr uint32_t kControllerHz = 48000000;
    static constexpr uint32_t kMinHz = kControllerHz >> 15;
    static constexpr uint32_t kBufsiz = 4096; // spidev's default per-message buffer

    // What the port reaches now, and how the trace names that route.
    struct Route {
        SpiTarget *target = nullptr;
        std::string label;
    };

    SpidevPort(int port, Clock &clock, Trace &trace, std::function<Route()> route)
        : port_(port), clock_(clock), trace_(trace), route_(std::move(route))
    {
    }

    std::string path() const { return "/dev/spidev" + std::to_string(port_ + 1) + ".0"; }
    std::string source() const { return "spidev" + std::to_string(port_ + 1) + ".0"; }
    int port() const { return port_; }

    // The spidev ioctl: result and errno as the driver gives them.
    int ioctl(unsigned long request, void *arg, int &err);

    // Fail the message with this 1-based number on this port (0: none);
    // with `onwards` every later message fails too.
    void fail_message(uint32_t number, bool onwards, int err)
    {
        fail_number_ = number;
        fail_onwards_ = onwards;
        fail_errno_ = err;
    }

    uint32_t max_speed_hz() const { return max_speed_hz_; }
    uint32_t messages() const { return messages_; }
    // The descriptors of the last message the driver accepted, as it received them.
    const std::vector<spi_ioc_transfer> &last_message() const { return last_message_; }

    // The bit rate the controller makes of a requested speed.
    static uint32_t clock_rate(uint32_t requested_hz);

    // Records the port's clock, data and chip select lines there.
    void dump_to(Vcd &vcd);

private:
    int message(const void *transfers, uint32_t size, int &err);
    // The driver's checks, before anything is clocked: the message's length
    // in bytes, or -1 with `err` set.
    int check_transfers(const std::vector<spi_ioc_transfer> &xfers, const std::string &src, int &err) const;
    // Clocks the accepted message through whatever the port reaches now.
    void clock_message(const std::vector<spi_ioc_transfer> &xfers, const std::string &src);
    // One transfer's bytes through `target` (0xFF from a port that reaches
    // nothing): what came back.
    std::vector<uint8_t> clock_transfer(const spi_ioc_transfer &x, SpiTarget *target);
    // The lines during one byte that ended now, clocked at `hz`.
    void dump_byte(uint64_t start_ns, uint32_t hz, uint8_t mosi, uint8_t miso);
    void dump_select(bool selected);

    int port_;
    Clock &clock_;
    Trace &trace_;
    std::function<Route()> route_;
    uint8_t mode_ = 0;
    uint8_t bits_per_word_ = 8;
    uint32_t max_speed_hz_ = kControllerHz;
    uint32_t messages_ = 0;
    uint32_t fail_number_ = 0;
    bool fail_onwards_ = false;
    int fail_errno_ = 0;
    std::vector<spi_ioc_transfer> last_message_;
    Vcd *vcd_ = nullptr;
    int sclk_ = 0, mosi_ = 0, miso_ = 0, cs_ = 0;
};

} // namespace sim
