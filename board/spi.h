// The SoC's SPI controllers through Linux spidev, and the router that picks
// what SPI port 1 reaches.  Transfer operations return 0 when the message was
// sent and 1 when it was not.
#pragma once

#include <cstdint>
#include <linux/spi/spidev.h>

struct spi_port {
    const char *device;
    int fd;
    int open;
    // A message of n transfers is issued from descriptor 0, so they are contiguous.
    spi_ioc_transfer xfer[7];
};

inline constexpr int SPI_PORT_COUNT = 4;
inline constexpr int SPI_PORT_MEZZ = 1;
inline constexpr int SPI_PORT_SLOTS = 3;

// Router modes of port 1.
inline constexpr int SPI_ROUTER_PRESENCE = 3;
inline constexpr int SPI_ROUTER_XP2 = 4;
inline constexpr int SPI_ROUTER_MEZZ = 5;
inline constexpr int SPI_ROUTER_XP2_IDLE = 6;

spi_port *get_spi(int port);
int spi_open(int port);
void spi_close(int port);
void spi_set_speed(int port, uint32_t speed);
void spi_set_delay(int port, int descriptor, uint16_t delay_us);
int spi_write(int port, const uint8_t *tx, int len);
int spi_write_read(int port, const uint8_t *tx, int tx_len, uint8_t *rx, int rx_len);
int spi_write_write(int port, const uint8_t *first, int first_len, const uint8_t *second, int second_len);
int spi_write_read_delay(int port, const uint8_t *tx, int tx_len, uint8_t *rx, int rx_len, uint16_t delay_us);
// `ack_out`, when given, receives the acknowledge byte read before the block.
int spi_write_ack_read(int port, const uint8_t *tx, int tx_len, uint8_t *block, int block_len, uint16_t delay,
                       uint8_t *ack_out = nullptr);
void spi_router_mode(int port, int mode);
// A port that cannot be set up: prints `message` with the system's error
// text, closes the open ports, unmaps the memory windows and ends the
// process with status 1.
[[noreturn]] void fatal(const char *message);
