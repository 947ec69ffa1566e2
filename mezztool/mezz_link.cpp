#include "mezztool/mezz_link.h"
#include "board/spi.h"

#include <cstdint>

namespace {

int mezz_link = 0;

// The mezzanine FPGA's register interface takes the link at 12 MHz.
constexpr uint32_t kLinkSpeedHz = 12000000;

} // namespace

int mezz_link_open()
{
    mezz_link = spi_open(SPI_PORT_MEZZ);
    if (mezz_link == 0)
        return 0;
    spi_set_speed(SPI_PORT_MEZZ, kLinkSpeedHz);
    spi_router_mode(SPI_PORT_MEZZ, SPI_ROUTER_MEZZ);
    return mezz_link;
}

void mezz_link_close()
{
    if (mezz_link == 0)
        return;
    spi_close(SPI_PORT_MEZZ);
    mezz_link = 0;
}

int mezz_link_is_open() { return mezz_link; }
