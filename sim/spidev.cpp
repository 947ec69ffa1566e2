#include "sim/spidev.h"
#include "sim/vcd.h"
#include "sim/clock.h"
#include "sim/trace.h"

#include <cerrno>
#include <cstring>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <vector>

namespace sim {

namespace {

constexpr uint32_t kModeBits = SPI_CPHA | SPI_CPOL | SPI_CS_HIGH; // what McSPI supports

// One transfer in the message's trace line ("[out c8 00 | in 00 ff]") and its
// bytes in the event; `rx` is null when the transfer has no receive buffer.
void trace_transfer(std::string &line, std::vector<uint8_t> &sent, std::vector<uint8_t> &received,
                    const uint8_t *tx, const uint8_t *rx, uint32_t len)
{
    line += " [";
    if (tx != nullptr) {
        line += "out " + Trace::hex_bytes(tx, len);
        sent.insert(sent.end(), tx, tx + len);
    }
    if (rx != nullptr) {
        line += std::string(tx != nullptr ? " | " : "") + "in " + Trace::hex_bytes(rx, len);
        received.insert(received.end(), rx, rx + len);
    }
    if (tx == nullptr && rx == nullptr)
        line += "clock " + std::to_string(len);
    line += "]";
}

} // namespace

void SpidevPort::dump_to(Vcd &vcd)
{
    vcd_ = &vcd;
    const std::string scope = "spidev" + std::to_string(port_ + 1) + "_0";
    sclk_ = vcd.signal(scope, "sclk", 1);
    mosi_ = vcd.signal(scope, "mosi", 1);
    miso_ = vcd.signal(scope, "miso", 1);
    cs_ = vcd.signal(scope, "cs_n", 1);
    vcd.change(0, sclk_, (mode_ & SPI_CPOL) != 0);
    vcd.change(0, cs_, 1);
}

void SpidevPort::dump_select(bool selected)
{
    if (vcd_ != nullptr)
        vcd_->change(cs_, selected ? 0 : 1);
}

void SpidevPort::dump_byte(uint64_t start_ns, uint32_t hz, uint8_t mosi, uint8_t miso)
{
    const uint64_t start = start_ns * Vcd::kPsPerNs;
    const uint64_t end = vcd_->now_ps();
    const bool idle = (mode_ & SPI_CPOL) != 0;
    if (!vcd_->inside(start, end)) {
        // Outside the window only the values it ends with matter.
        vcd_->change(end, mosi_, mosi & 1u);
        vcd_->change(end, miso_, miso & 1u);
        return;
    }
    // Most significant bit first: data changes as a bit starts, the clock
    // leaves its idle level half a bit later and comes back at the bit's end.
    const double bit_ps = 1e12 / hz;
    for (int i = 0; i < 8; ++i) {
        const auto at = start + static_cast<uint64_t>(bit_ps * i);
        vcd_->change(at, mosi_, (mosi >> (7 - i)) & 1u);
        vcd_->change(at, miso_, (miso >> (7 - i)) & 1u);
        vcd_->change(at + static_cast<uint64_t>(bit_ps / 2), sclk_, !idle);
        vcd_->change(start + static_cast<uint64_t>(bit_ps * (i + 1)), sclk_, idle);
    }
}

uint32_t SpidevPort::clock_rate(uint32_t requested_hz)
{
    for (int div = 0; div < 15; ++div)
        if (requested_hz >= (kControllerHz >> div))
            return kControllerHz >> div;
    return kMinHz;
}

int SpidevPort::ioctl(unsigned long request, void *arg, int &err)
{
    const std::string src = source();
    switch (request) {
    case SPI_IOC_RD_MODE:
        *static_cast<uint8_t *>(arg) = mode_;
        trace_.eventf(src, "ioctl SPI_IOC_RD_MODE -> %u", mode_);
        return 0;
    case SPI_IOC_RD_MODE32:
        *static_cast<uint32_t *>(arg) = mode_;
        trace_.eventf(src, "ioctl SPI_IOC_RD_MODE32 -> %u", mode_);
        return 0;
    case SPI_IOC_WR_MODE:
    case SPI_IOC_WR_MODE32: {
        const uint32_t v = request == SPI_IOC_WR_MODE ? *static_cast<uint8_t *>(arg) : *static_cast<uint32_t *>(arg);
        if ((v & ~kModeBits) != 0) {
            trace_.eventf(src, "! ioctl SPI_IOC_WR_MODE %u: mode bits the controller lacks", v);
            err = EINVAL;
            return -1;
        }
        mode_ = static_cast<uint8_t>(v);
        trace_.eventf(src, "ioctl SPI_IOC_WR_MODE %u", v);
        return 0;
    }
    case SPI_IOC_RD_LSB_FIRST:
        *static_cast<uint8_t *>(arg) = 0;
        return 0;
    case SPI_IOC_WR_LSB_FIRST:
        if (*static_cast<uint8_t *>(arg) != 0) {
            trace_.eventf(src, "! ioctl SPI_IOC_WR_LSB_FIRST: the controller sends MSB first only");
            err = EINVAL;
            return -1;
        }
        return 0;
    case SPI_IOC_RD_BITS_PER_WORD:
        *static_cast<uint8_t *>(arg) = bits_per_word_;
        trace_.eventf(src, "ioctl SPI_IOC_RD_BITS_PER_WORD -> %u", bits_per_word_);
        return 0;
    case SPI_IOC_WR_BITS_PER_WORD: {
        uint8_t v = *static_cast<uint8_t *>(arg);
        if (v == 0)
            v = 8;
        if (v < 4 || v > 32) {
            trace_.eventf(src, "! ioctl SPI_IOC_WR_BITS_PER_WORD %u refused", v);
            err = EINVAL;
            return -1;
        }
        bits_per_word_ = v;
        trace_.eventf(src, "ioctl SPI_IOC_WR_BITS_PER_WORD %u", v);
        return 0;
    }
    case SPI_IOC_RD_MAX_SPEED_HZ:
        *static_cast<uint32_t *>(arg) = max_speed_hz_;
        trace_.eventf(src, "ioctl SPI_IOC_RD_MAX_SPEED_HZ -> %u", max_speed_hz_);
        return 0;
    case SPI_IOC_WR_MAX_SPEED_HZ: {
        const uint32_t v = *static_cast<uint32_t *>(arg);
        if (v == 0) {
            err = EINVAL;
            return -1;
        }
        // spi_setup() limits the request to the controller's maximum.
        max_speed_hz_ = v > kControllerHz ? kControllerHz : v;
        trace_.eventf(src, "ioctl SPI_IOC_WR_MAX_SPEED_HZ %u (clock %u Hz)", v, clock_rate(max_speed_hz_));
        return 0;
    }
    default:
        break;
    }
    if (_IOC_TYPE(request) == SPI_IOC_MAGIC && _IOC_NR(request) == 0 && _IOC_DIR(request) == _IOC_WRITE)
        return message(arg, _IOC_SIZE(request), err);
    trace_.eventf(src, "! ioctl 0x%lx: not a spidev request", request);
    err = ENOTTY;
    return -1;
}

int SpidevPort::message(const void *arg, uint32_t size, int &err)
{
    const std::string src = source();
    if (size % sizeof(spi_ioc_transfer) != 0) {
        trace_.eventf(src, "! SPI_IOC_MESSAGE of %u bytes: not a whole number of transfers", size);
        err = EINVAL;
        return -1;
    }
    const size_t n = size / sizeof(spi_ioc_transfer);
    if (n == 0)
        return 0;
    std::vector<spi_ioc_transfer> xfers(n);
    memcpy(xfers.data(), arg, size);
    const int total = check_transfers(xfers, src, err);
    if (total < 0)
        return -1;

    ++messages_;
    last_message_ = xfers;
    if (fail_number_ != 0 && (messages_ == fail_number_ || (fail_onwards_ && messages_ > fail_number_))) {
        trace_.eventf(src, "! SPI_IOC_MESSAGE(%zu) number %u fails (%s, set in the board description)", n, messages_,
                      strerrorname_np(fail_errno_));
        err = fail_errno_;
        return -1;
    }
    clock_message(xfers, src);
    return total;
}

int SpidevPort::check_transfers(const std::vector<spi_ioc_transfer> &xfers, const std::string &src, int &err) const
{
    const size_t n = xfers.size();
    uint32_t tx_total = 0, rx_total = 0, total = 0;
    for (size_t i = 0; i < n; ++i) {
        const auto &x = xfers[i];
        const uint32_t bits = x.bits_per_word != 0 ? x.bits_per_word : bits_per_word_;
        const uint32_t hz = x.speed_hz != 0 ? x.speed_hz : max_speed_hz_;
        const char *why = nullptr;
        if (x.pad != 0)
            why = "non-zero pad";
        else if ((x.tx_nbits > 1) || (x.rx_nbits > 1))
            why = "multi-wire transfer on a single-wire controller";
        else if (bits < 4 || bits > 32)
            why = "unsupported bits per word";
        else if (hz < kMinHz)
            why = "speed below the controller's minimum";
        if (why != nullptr) {
            trace_.eventf(src, "! SPI_IOC_MESSAGE(%zu) refused: transfer %zu has %s", n, i, why);
            err = EINVAL;
            return -1;
        }
        if (x.tx_buf != 0)
            tx_total += x.len;
        if (x.rx_buf != 0)
            rx_total += x.len;
        total += x.len;
        if (tx_total > kBufsiz || rx_total > kBufsiz) {
            trace_.eventf(src, "! SPI_IOC_MESSAGE(%zu) refused: more than %u bytes in one direction", n, kBufsiz);
            err = EMSGSIZE;
            return -1;
        }
    }
    return static_cast<int>(total);
}

void SpidevPort::clock_message(const std::vector<spi_ioc_transfer> &xfers, const std::string &src)
{
    const Route route = route_();
    // The line and the bytes are gathered only for a trace someone reads.
    const bool traced = trace_.wanted();
    std::string line;
    std::vector<uint8_t> sent, received;
    if (traced)
        line = route.label.empty() ? "msg:" : "msg " + route.label + ":";
    const size_t n = xfers.size();
    bool selected = false;
    for (size_t i = 0; i < n; ++i) {
        const auto &x = xfers[i];
        const uint32_t bits = x.bits_per_word != 0 ? x.bits_per_word : bits_per_word_;
        const auto *tx = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(x.tx_buf));
        auto *rx = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(x.rx_buf));
        if (!selected && route.target != nullptr)
            route.target->select();
        if (!selected)
            dump_select(true);
        selected = true;
        const std::vector<uint8_t> in = clock_transfer(x, route.target);
        if (traced)
            trace_transfer(line, sent, received, tx, rx != nullptr ? in.data() : nullptr, x.len);
        // After the trace has the bytes sent: a transfer may read into its own send buffer.
        if (rx != nullptr && x.len != 0)
            memcpy(rx, in.data(), x.len);
        if (traced && bits != 8)
            line += " !bits=" + std::to_string(bits);
        if (x.delay_usecs != 0) {
            clock_.advance_us(x.delay_usecs);
            if (traced)
                line += " +" + std::to_string(x.delay_usecs) + "us";
        }
        if (x.cs_change != 0 && i + 1 < n) {
            if (route.target != nullptr)
                route.target->deselect();
            dump_select(false);
            selected = false;
            if (traced)
                line += " cs^";
        }
    }
    const bool keep_selected = xfers[n - 1].cs_change != 0;
    if (route.target != nullptr && !keep_selected)
        route.target->deselect();
    if (!keep_selected)
        dump_select(false);
    trace_.message(src, line, std::move(sent), std::move(received));
}

std::vector<uint8_t> SpidevPort::clock_transfer(const spi_ioc_transfer &x, SpiTarget *target)
{
    const uint32_t hz = clock_rate(x.speed_hz != 0 ? x.speed_hz : max_speed_hz_);
    const auto *tx = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(x.tx_buf));
    std::vector<uint8_t> in(x.len);
    const uint64_t start = clock_.now_ns();
    uint64_t at = start;
    for (uint32_t b = 0; b < x.len; ++b) {
        const uint64_t end = start + (static_cast<uint64_t>(b + 1) * 8u * 1000000000u) / hz;
        clock_.advance_ns(end - at);
        const uint64_t begun = at;
        at = end;
        uint8_t mosi = tx != nullptr ? tx[b] : 0x00;
        // A device wired for mode 0 samples one edge late in the modes with CPHA set.
        if ((mode_ & SPI_CPHA) != 0)
            mosi = static_cast<uint8_t>(mosi >> 1);
        in[b] = target != nullptr ? target->exchange(mosi) : 0xFF;
        if (vcd_ != nullptr)
            dump_byte(begun, hz, tx != nullptr ? tx[b] : 0x00, in[b]);
    }
    return in;
}

} // namespace sim
