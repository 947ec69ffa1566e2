#include "board/spi.h"
#include "board/mem_map.h"
#include "board/regs.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/ioctl.h>

namespace {

struct spi_port_config {
    const char *device;
    uint32_t open_speed;
};

constexpr spi_port_config kPortConfig[SPI_PORT_COUNT] = {
    {"/dev/spidev1.0", 48000000},
    {"/dev/spidev2.0", 24000000},
    {"/dev/spidev3.0", 3000000},
    {"/dev/spidev4.0", 12000000},
};

constexpr uint32_t kSpiClockHz = 48000000;

// SoC GPIO registers as byte offsets in window 1 ("CPU L4", from 0x48000000).
constexpr uint32_t GPIO1_DATAIN = 0x48310038 - 0x48000000;
constexpr uint32_t GPIO1_CLEARDATAOUT = 0x48310090 - 0x48000000;
constexpr uint32_t GPIO5_OE = 0x49056034 - 0x48000000;
constexpr uint32_t GPIO5_DATAOUT = 0x4905603C - 0x48000000;
constexpr uint32_t kRouterLines = 7u << 24;
constexpr uint32_t kGpio1Line24 = 1u << 24;
constexpr uint32_t kGpio1Line26 = 1u << 26;
// The router's GPIO lines need this long on each side of the change that
// makes them outputs.
constexpr unsigned kRouterDirectionSettleUs = 10000;
// The router and the device it reaches need this long between the steps of a
// mode change.
constexpr unsigned kRouterStepUs = 1000;
// The pause every descriptor starts with after each byte, until an operation
// sets its own.
constexpr uint16_t kOpenDelayUs = 6;

spi_port spi_ports[SPI_PORT_COUNT] = {
    {kPortConfig[0].device, -1, 0, {}},
    {kPortConfig[1].device, -1, 0, {}},
    {kPortConfig[2].device, -1, 0, {}},
    {kPortConfig[3].device, -1, 0, {}},
};

uint64_t user_address(const void *p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

void set_buffers(spi_ioc_transfer &x, const void *tx, void *rx, int len)
{
    x.tx_buf = user_address(tx);
    x.rx_buf = user_address(rx);
    x.len = static_cast<uint32_t>(len);
}

// One spidev message of `count` descriptors; a result of 0 bytes counts as failed.
int spi_message(int port, spi_port *p, unsigned count, const char *failure)
{
    const int sent = platform::dev_ioctl(p->fd, count == 1 ? SPI_IOC_MESSAGE(1) : SPI_IOC_MESSAGE(2), p->xfer);
    if (sent > 0)
        return 0;
    printf("SPI %d: ", port);
    perror(failure);
    return 1;
}

spi_port *open_port(int port)
{
    spi_port *p = get_spi(port);
    return p != nullptr && p->open != 0 ? p : nullptr;
}

// Makes the three router lines outputs.
void router_lines_to_outputs()
{
    const uint32_t oe = reg_read(MEM_WINDOW_CPU_L4, GPIO5_OE);
    platform::sleep_us(kRouterDirectionSettleUs);
    reg_write(MEM_WINDOW_CPU_L4, GPIO5_OE, oe & ~kRouterLines);
    platform::sleep_us(kRouterDirectionSettleUs);
}

// Mode 0, 8 bits per word and the port's speed, each set and read back; a
// refusal ends the process.
void apply_settings(const spi_port *p, uint32_t speed)
{
    uint8_t mode = 0;
    uint8_t bits = 8;
    const struct {
        unsigned long request;
        void *value;
        const char *failure;
    } settings[] = {
        {SPI_IOC_WR_MODE, &mode, "Can't set SPI mode"},
        {SPI_IOC_RD_MODE, &mode, "Can't get SPI mode"},
        {SPI_IOC_WR_BITS_PER_WORD, &bits, "Can't set SPI bits per word"},
        {SPI_IOC_RD_BITS_PER_WORD, &bits, "Can't get SPI bits per word"},
        {SPI_IOC_WR_MAX_SPEED_HZ, &speed, "Can't set SPI max speed hz"},
        {SPI_IOC_RD_MAX_SPEED_HZ, &speed, "Can't get SPI max speed hz"},
    };
    for (const auto &s : settings)
        if (platform::dev_ioctl(p->fd, s.request, s.value) == -1) {
            // The device is let go with the rest; errno still tells why.
            const int err = errno;
            platform::dev_close(p->fd);
            errno = err;
            fatal(s.failure);
        }
}

} // namespace

spi_port *get_spi(int port)
{
    if (port < 0 || port >= SPI_PORT_COUNT)
        return nullptr;
    return &spi_ports[port];
}

void fatal(const char *message)
{
    perror(message);
    // Nothing the run holds outlives it: the ports and windows are let go
    // in the order a normal end lets go of them; the run-wide lock goes
    // with the process.
    for (auto &p : spi_ports)
        if (p.open != 0) {
            platform::dev_close(p.fd);
            p.open = 0;
        }
    mem_map_release();
    fflush(stdout);
    exit(1);
}

int spi_open(int port)
{
    spi_port *p = get_spi(port);
    if (p == nullptr) {
        printf("Couldn't open SPI port %d\n", port);
        return 0;
    }
    router_lines_to_outputs();
    p->fd = platform::dev_open(p->device, O_RDWR);
    if (p->fd < 0)
        fatal("Can't open SPI device");
    apply_settings(p, kPortConfig[port].open_speed);
    for (auto &x : p->xfer) {
        x.speed_hz = 0;
        x.delay_usecs = kOpenDelayUs;
        x.bits_per_word = 0;
        x.cs_change = 0;
    }
    p->open = -1;
    return p->open;
}

void spi_close(int port)
{
    spi_port *p = open_port(port);
    if (p == nullptr)
        return;
    platform::dev_close(p->fd);
    p->open = 0;
}

void spi_set_speed(int port, uint32_t speed)
{
    spi_port *p = open_port(port);
    if (p == nullptr) {
        printf("Invalid / not open port %d\n", port);
        return;
    }
    int n = 15;
    if (speed != 0) {
        n = 16;
        for (int i = 0; i <= 15; ++i)
            if ((kSpiClockHz >> i) <= speed) {
                n = i;
                break;
            }
    }
    uint32_t actual = kSpiClockHz >> n;
    if (actual != speed) {
        printf("Invalid SPI speed requested %dHz. ", static_cast<int>(speed));
        printf("Speed will be set to %dHz (%d / 2^%d).\n", static_cast<int>(actual), static_cast<int>(kSpiClockHz), n);
    }
    if (platform::dev_ioctl(p->fd, SPI_IOC_WR_MAX_SPEED_HZ, &actual) != 0)
        perror("Can't set SPI max speed Hz");
}

void spi_set_delay(int port, int descriptor, uint16_t delay_us)
{
    spi_port *p = open_port(port);
    if (p == nullptr || descriptor < 0 || descriptor > 6)
        return;
    p->xfer[descriptor].delay_usecs = delay_us;
}

int spi_write(int port, const uint8_t *tx, int len)
{
    spi_port *p = open_port(port);
    if (p == nullptr)
        return 1;
    set_buffers(p->xfer[0], tx, nullptr, len);
    return spi_message(port, p, 1, "Can't send SPI write message");
}

int spi_write_read(int port, const uint8_t *tx, int tx_len, uint8_t *rx, int rx_len)
{
    spi_port *p = open_port(port);
    if (p == nullptr)
        return 1;
    set_buffers(p->xfer[0], tx, nullptr, tx_len);
    set_buffers(p->xfer[1], nullptr, rx, rx_len);
    return spi_message(port, p, 2, "Can't send SPI r/w message");
}

int spi_write_write(int port, const uint8_t *first, int first_len, const uint8_t *second, int second_len)
{
    spi_port *p = open_port(port);
    if (p == nullptr)
        return 1;
    set_buffers(p->xfer[0], first, nullptr, first_len);
    set_buffers(p->xfer[1], second, nullptr, second_len);
    return spi_message(port, p, 2, "Can't send SPI w/w message");
}

int spi_write_read_delay(int port, const uint8_t *tx, int tx_len, uint8_t *rx, int rx_len, uint16_t delay_us)
{
    spi_port *p = open_port(port);
    if (p == nullptr)
        return 1;
    set_buffers(p->xfer[0], tx, nullptr, tx_len);
    set_buffers(p->xfer[1], nullptr, rx, rx_len);
    p->xfer[0].delay_usecs = delay_us;
    p->xfer[1].delay_usecs = delay_us;
    const int result = spi_message(port, p, 2, "Can't send SPI w/r delay message");
    p->xfer[0].delay_usecs = 0;
    p->xfer[1].delay_usecs = 0;
    return result;
}

int spi_write_ack_read(int port, const uint8_t *tx, int tx_len, uint8_t *block, int block_len, uint16_t delay,
                       uint8_t *ack_out)
{
    spi_port *p = open_port(port);
    if (p == nullptr)
        return 1;
    uint8_t ack = 0;
    // The acknowledge and the block after it are paced at twice the caller's
    // byte pause.
    constexpr int kAckPauseFactor = 2;
    const auto d = static_cast<uint16_t>(delay * kAckPauseFactor);
    set_buffers(p->xfer[0], tx, nullptr, tx_len);
    set_buffers(p->xfer[1], nullptr, &ack, 1);
    p->xfer[0].delay_usecs = d;
    p->xfer[1].delay_usecs = d;
    spi_message(port, p, 2, "Can't send SPI w/r delay message");
    if (ack != 0x79)
        printf("Not Ack: %#x\n", ack);
    if (ack_out != nullptr)
        *ack_out = ack;
    set_buffers(p->xfer[0], block, block, block_len);
    const int result = spi_message(port, p, 1, "Can't read SPI block");
    p->xfer[0].delay_usecs = 0;
    p->xfer[1].delay_usecs = 0;
    return result;
}

void spi_router_mode(int port, int mode)
{
    if (open_port(port) == nullptr) {
        printf("\033[31m\nError spi_router_mode() can't get_spi()\n\n\033[39m");
        return;
    }
    if (mode != 0) {
        platform::sleep_us(kRouterStepUs);
        if ((reg_read(MEM_WINDOW_CPU_L4, GPIO1_DATAIN) & kGpio1Line26) == 0) {
            platform::sleep_us(kRouterStepUs);
            reg_write(MEM_WINDOW_CPU_L4, GPIO1_CLEARDATAOUT, kGpio1Line24);
        }
    }
    platform::sleep_us(kRouterStepUs);
    uint32_t out = reg_read(MEM_WINDOW_CPU_L4, GPIO5_DATAOUT);
    out = (out & ~kRouterLines) | ((static_cast<uint32_t>(mode) & 7u) << 24);
    platform::sleep_us(kRouterStepUs);
    reg_write(MEM_WINDOW_CPU_L4, GPIO5_DATAOUT, out);
}
