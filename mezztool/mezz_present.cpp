#include "mezztool/mezz_present.h"
#include "board/spi.h"

#include <cstdint>
#include <cstdio>

namespace {

constexpr uint8_t kCmdCpuBoardId = 0x01;
constexpr uint8_t kCmdFirmware = 0x03;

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
