#include "mezztool/mezz_link.h"
#include "board/spi.h"
#include "mezztool/mezz_i2c.h"
#include "mezztool/mezz_regs.h"

#include <cstdio>

namespace {

int mezz_link = 0;

constexpr uint8_t kCmdCpuBoardId = 0x01;
constexpr uint8_t kCmdFirmware = 0x03;
constexpr uint32_t kLinkSpeed = 12000000;

} // namespace

int mezz_present()
{
    spi_open(SPI_PORT_MEZZ);
    spi_router_mode(SPI_PORT_MEZZ, SPI_ROUTER_PRESENCE);

    // One answer cell, cleared once: a failed second read leaves the first answer in it.
    uint8_t answer = 0;
    uint8_t command = kCmdCpuBoardId;
    if (spi_write_read(SPI_PORT_MEZZ, &command, 1, &answer, 1) != 0)
        printf("ERROR Reading CPU Board ID\n");
    const uint8_t cpu_board_id = answer;
    command = kCmdFirmware;
    if (spi_write_read(SPI_PORT_MEZZ, &command, 1, &answer, 1) != 0)
        printf("ERROR Reading MEZZ_NPRESENT\n");
    const uint8_t firmware = answer;
    spi_close(SPI_PORT_MEZZ);

    printf("CPU Board ID = 0x%02x\n", static_cast<uint8_t>(~cpu_board_id));
    printf("Firmware reg = 0x%02x\n", firmware);
    return firmware & 1;
}

int mezz_link_open()
{
    mezz_link = spi_open(SPI_PORT_MEZZ);
    if (mezz_link == 0)
        return 0;
    spi_set_speed(SPI_PORT_MEZZ, kLinkSpeed);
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

int mezz_id_report()
{
    // The board ID first, then the FPGA register.
    bool acknowledged = false;
    const uint8_t board_id = mezz_board_id(&acknowledged);
    printf("Mezz Board ID = 0x%02x\n", board_id);
    bool read_ok = false;
    const int revision = mezz_fpga_revision(&read_ok);
    printf("FPGA Revision = 0x%02x\n", revision);
    // All ones: no design answers on the register link, and every register
    // write would go nowhere.
    const bool silent = read_ok && revision == 0xFF;
    if (silent)
        printf("The mezzanine FPGA does not answer (revision 0xff): its configuration may be erased; see fids\n");
    return acknowledged && read_ok && !silent ? 0 : 1;
}
