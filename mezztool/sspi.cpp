#include "mezztool/sspi.h"

#include "board/spi.h"
#include "mezztool/bit_reverse.h"
#include "mezztool/mezz_regs.h"
#include "platform/platform.h"

#include <cstdio>

int sspia_selected = 0;

namespace {

// Ready polls at this interval or longer show progress.
constexpr unsigned kDotIntervalUs = 16384;
// The byte the XP2 takes, in router mode 6, to clock in the command before it.
constexpr uint8_t kIdleByte = 0xFF;

uint8_t frame[4];
uint8_t receive[4];

} // namespace

uint8_t bit_reverse8(uint8_t v) { return kBitReverse[v]; }

uint32_t bit_reverse32(uint32_t v)
{
    return static_cast<uint32_t>(kBitReverse[v & 0xFFu]) << 24 | static_cast<uint32_t>(kBitReverse[(v >> 8) & 0xFFu]) << 16 |
           static_cast<uint32_t>(kBitReverse[(v >> 16) & 0xFFu]) << 8 | kBitReverse[v >> 24];
}

void sspi_select()
{
    mezz_reg_write(MEZZ_REG_CTRL, 1);
    spi_router_mode(SPI_PORT_MEZZ, SPI_ROUTER_XP2);
    sspia_selected = 1;
}

void sspi_release()
{
    spi_router_mode(SPI_PORT_MEZZ, SPI_ROUTER_MEZZ);
    sspia_selected = 0;
}

bool sspi_unselected()
{
    if (sspia_selected != 0)
        return false;
    printf("SSPIA not selected!\n");
    return true;
}

void sspi_command(uint8_t opcode)
{
    frame[0] = opcode;
    spi_write(SPI_PORT_MEZZ, frame, sizeof frame);
}

void sspi_command_data(uint8_t opcode, const uint8_t *data, int length)
{
    frame[0] = opcode;
    spi_write_write(SPI_PORT_MEZZ, frame, sizeof frame, data, length);
}

void sspi_command_read(uint8_t opcode, uint8_t *reply, int length, uint16_t delay_us)
{
    frame[0] = opcode;
    if (delay_us != 0)
        spi_write_read_delay(SPI_PORT_MEZZ, frame, sizeof frame, reply, length, delay_us);
    else
        spi_write_read(SPI_PORT_MEZZ, frame, sizeof frame, reply, length);
}

uint32_t sspi_read_word(uint8_t opcode, uint16_t delay_us)
{
    sspi_command_read(opcode, receive, 4, delay_us);
    return bit_reverse32(static_cast<uint32_t>(receive[0]) << 24 | static_cast<uint32_t>(receive[1]) << 16 |
                         static_cast<uint32_t>(receive[2]) << 8 | receive[3]);
}

void sspi_idle_byte()
{
    spi_router_mode(SPI_PORT_MEZZ, SPI_ROUTER_XP2_IDLE);
    spi_write(SPI_PORT_MEZZ, &kIdleByte, 1);
    spi_router_mode(SPI_PORT_MEZZ, SPI_ROUTER_XP2);
}

int sspi_wait_ready(int count, unsigned interval_us)
{
    for (int i = 0; i < count; ++i) {
        platform::sleep_us(interval_us);
        sspi_command_read(XP2_CMD_POLL_READY, receive, 1, kSspiReplyDelayUs);
        if (receive[0] != 0)
            return 0;
        if (interval_us >= kDotIntervalUs)
            sspi_progress_dot();
    }
    return -1;
}

uint8_t sspi_read_status()
{
    sspi_command_read(XP2_CMD_READ_STATUS, receive, 1, kSspiReplyDelayUs);
    return bit_reverse8(receive[0]);
}

void sspi_progress_dot()
{
    printf(".");
    fflush(stdout);
}
