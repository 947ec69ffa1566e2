#include "mezztool/xp2.h"

#include "board/spi.h"
#include "mezztool/mezz_regs.h"
#include "board/stop_signal.h"
#include "platform/platform.h"

#include <array>
#include <cstdio>
#include <cstring>

int sspia_selected = 0;

namespace {

constexpr std::array<uint8_t, 256> make_reverse_table()
{
    std::array<uint8_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned r = 0;
        for (unsigned b = 0; b < 8; ++b)
            r |= ((i >> b) & 1u) << (7 - b);
        t[i] = static_cast<uint8_t>(r);
    }
    return t;
}

constexpr std::array<uint8_t, 256> kReverse = make_reverse_table();

// The XP2 needs this long between a read command and its reply.
constexpr uint16_t kReplyDelayUs = 5;
// Ready polls at this interval or longer show progress.
constexpr unsigned kDotIntervalUs = 16384;
constexpr int kDotEveryRows = 128;

uint8_t frame[4];
uint8_t receive[4];
uint8_t row_buffer[XP2_ROW_BYTES];
uint8_t readback_buffer[XP2_ROW_BYTES];

void send_command(uint8_t opcode)
{
    frame[0] = opcode;
    spi_write(SPI_PORT_MEZZ, frame, sizeof frame);
}

void send_command_data(uint8_t opcode, const uint8_t *data, int length)
{
    frame[0] = opcode;
    spi_write_write(SPI_PORT_MEZZ, frame, sizeof frame, data, length);
}

void send_command_read(uint8_t opcode, uint8_t *reply, int length, uint16_t delay_us)
{
    frame[0] = opcode;
    if (delay_us != 0)
        spi_write_read_delay(SPI_PORT_MEZZ, frame, sizeof frame, reply, length, delay_us);
    else
        spi_write_read(SPI_PORT_MEZZ, frame, sizeof frame, reply, length);
}

uint32_t read_word(uint8_t opcode, uint16_t delay_us)
{
    send_command_read(opcode, receive, 4, delay_us);
    return bit_reverse32(static_cast<uint32_t>(receive[0]) << 24 | static_cast<uint32_t>(receive[1]) << 16 |
                         static_cast<uint32_t>(receive[2]) << 8 | receive[3]);
}

bool selected()
{
    if (sspia_selected != 0)
        return true;
    printf("SSPIA not selected!\n");
    return false;
}

void enter_background_mode()
{
    printf("Enter background programming mode\n");
    send_command(XP2_CMD_ENABLE);
    printf("Clear the DONE bit\n");
    send_command(XP2_CMD_CLEAR_DONE);
    sspi_idle_byte();
    platform::sleep_us(1000);
}

// Background mode without clearing DONE, for reading the rows: a read that
// is cut short leaves the flash and DONE as they were, and the running
// configuration keeps running.  The idle byte and the settle time are those
// that follow the entry when programming.
void enter_background_keeping_done()
{
    printf("Enter background programming mode\n");
    send_command(XP2_CMD_ENABLE);
    sspi_idle_byte();
    platform::sleep_us(1000);
}

void leave_background_mode()
{
    printf("Terminate background programming mode\n");
    send_command(XP2_CMD_DISABLE);
    platform::sleep_us(1000);
}

void refresh()
{
    printf("Refresh FPGA\n");
    send_command(XP2_CMD_REFRESH);
    platform::sleep_us(2000);
    printf("DONE is %s\n", (sspi_read_status() & XP2_STATUS_DONE) != 0 ? "high" : "low");
}

void progress_dot()
{
    printf(".");
    fflush(stdout);
}

// True, reported, when a signal asked the run to stop: the steps below end
// between rows, never inside an erase or a row the XP2 is still writing.
bool stopping()
{
    if (stop_signal() == 0)
        return false;
    stop_report();
    return true;
}

// The next row from the row start, as the XP2 returns it: fuses first, then the pad bits.
void read_row(uint8_t *into, int length)
{
    send_command_read(XP2_CMD_READ_ROW, into, length, kReplyDelayUs);
    sspi_idle_byte();
}

bool all_zero(const uint8_t *bytes, int length)
{
    for (int i = 0; i < length; ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

// Inside background mode: every row of the fitted device from the row start,
// one dot per 128 rows, each handed to `row_read` (row, bytes), which returns
// false to stop.  0 all read, 1 stopped by `row_read`, -1 stopped by a signal.
template <typename F> int read_rows(const char *label, F row_read)
{
    printf("%s", label);
    send_command(XP2_CMD_ROW_START);
    for (int row = 0; row < XP2_FITTED.rows; ++row) {
        if (stopping())
            return -1;
        if (row % kDotEveryRows == 0)
            progress_dot();
        read_row(readback_buffer, XP2_ROW_BYTES);
        if (!row_read(row, readback_buffer))
            return 1;
    }
    return 0;
}

// The ID (the fitted device or nothing further), the usercode and DONE, all
// read before background mode.
bool identify(uint32_t &usercode, bool &done)
{
    const uint32_t id = xp2_read_id();
    printf("ID code = 0x%08x. %s ", id, XP2_FITTED.name);
    if (id != XP2_FITTED.jedec_id) {
        printf("not detected!\n");
        return false;
    }
    printf("detected OK\n");
    usercode = xp2_read_usercode();
    done = (sspi_read_status() & XP2_STATUS_DONE) != 0;
    return true;
}

const char *done_text(bool done) { return done ? "high" : "low"; }

// Every row read back as 0: with DONE high a configuration runs, so the rows
// cannot be what its flash holds.
void report_zero_rows(bool done)
{
    if (done)
        printf("The XP2 refuses read-back: every row reads 0 while its configuration runs (DONE is high), as it "
               "does with its security fuse set\n");
    else
        printf("Every row reads 0: the XP2's flash is erased\n");
}

// Erase, rows, verify, usercode and DONE, inside background mode.
int program_configuration(const jedec_bitstream *b)
{
    int r = xp2_erase_array();
    if (r != 0)
        return r;

    const int shift = b->bytes_per_row * 8 - b->bits_per_row;
    printf("Programming: ");
    send_command(XP2_CMD_ROW_START);
    for (int row = 0; row < b->rows; ++row) {
        if (stopping())
            return -1;
        if (row % kDotEveryRows == 0)
            progress_dot();
        xp2_row_shift(b, row, shift, row_buffer);
        send_command_data(XP2_CMD_PROGRAM_ROW, row_buffer, b->bytes_per_row);
        sspi_idle_byte();
        if (sspi_wait_ready(10, 1000) != 0) {
            printf("\nTimeout waiting for Program\n");
            return -1;
        }
        const uint8_t status = sspi_read_status();
        if ((status & XP2_STATUS_FAILED) != 0) {
            printf("\nProgram failed, status = 0x%02x\n", status);
            return -1;
        }
    }
    printf(" OK\n");

    printf("Verifying  : ");
    send_command(XP2_CMD_ROW_START);
    for (int row = 0; row < b->rows; ++row) {
        if (stopping())
            return -1;
        if (row % kDotEveryRows == 0)
            progress_dot();
        xp2_row_shift(b, row, 0, row_buffer);
        read_row(readback_buffer, b->bytes_per_row);
        for (int i = 0; i < b->bytes_per_row; ++i)
            if (row_buffer[i] != readback_buffer[i]) {
                printf("\nVerify failed at row %d, byte %d. Expected 0x%02x, got 0x%02x\n", row, i, row_buffer[i],
                       readback_buffer[i]);
                return -2;
            }
    }
    printf(" OK\n");
    if (stopping())
        return -1;

    const uint32_t usercode = b->crc;
    printf("Program usercode: 0x%08x\n", usercode);
    const uint8_t word[4] = {bit_reverse8(static_cast<uint8_t>(usercode)), bit_reverse8(static_cast<uint8_t>(usercode >> 8)),
                             bit_reverse8(static_cast<uint8_t>(usercode >> 16)),
                             bit_reverse8(static_cast<uint8_t>(usercode >> 24))};
    send_command_data(XP2_CMD_PROGRAM_USERCODE, word, sizeof word);
    sspi_idle_byte();
    if (sspi_wait_ready(10, 1000) != 0) {
        printf("Timeout programming usercode\n");
        return -1;
    }
    printf("Verify  usercode: 0x%08x\n", xp2_read_usercode());

    printf("Set the DONE bit\n");
    send_command(XP2_CMD_PROGRAM_DONE);
    sspi_idle_byte();
    if (sspi_wait_ready(25, 1000) != 0) {
        printf("Timeout programming DONE bit\n");
        return -1;
    }
    const uint8_t status = sspi_read_status();
    if ((status & XP2_STATUS_FAILED) != 0) {
        printf("Program DONE bit failed, status = 0x%02x\n", status);
        return -1;
    }
    return 0;
}

} // namespace

uint8_t bit_reverse8(uint8_t v) { return kReverse[v]; }

uint32_t bit_reverse32(uint32_t v)
{
    return static_cast<uint32_t>(kReverse[v & 0xFFu]) << 24 | static_cast<uint32_t>(kReverse[(v >> 8) & 0xFFu]) << 16 |
           static_cast<uint32_t>(kReverse[(v >> 16) & 0xFFu]) << 8 | kReverse[v >> 24];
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

void sspi_idle_byte()
{
    static const uint8_t idle = 0xFF;
    spi_router_mode(SPI_PORT_MEZZ, SPI_ROUTER_XP2_IDLE);
    spi_write(SPI_PORT_MEZZ, &idle, 1);
    spi_router_mode(SPI_PORT_MEZZ, SPI_ROUTER_XP2);
}

int sspi_wait_ready(int count, unsigned interval_us)
{
    for (int i = 0; i < count; ++i) {
        platform::sleep_us(interval_us);
        send_command_read(XP2_CMD_POLL_READY, receive, 1, kReplyDelayUs);
        if (receive[0] != 0)
            return 0;
        if (interval_us >= kDotIntervalUs)
            progress_dot();
    }
    return -1;
}

uint8_t sspi_read_status()
{
    send_command_read(XP2_CMD_READ_STATUS, receive, 1, kReplyDelayUs);
    return bit_reverse8(receive[0]);
}

uint32_t xp2_read_id()
{
    if (!selected())
        return 0xFFFFFFFFu;
    return read_word(XP2_CMD_READ_ID, 0);
}

uint32_t xp2_read_usercode()
{
    if (!selected())
        return 0xFFFFFFFFu;
    return read_word(XP2_CMD_READ_USERCODE, kReplyDelayUs);
}

int xp2_erase_array()
{
    printf("Erasing    : .");
    fflush(stdout);
    send_command(XP2_CMD_ERASE);
    sspi_idle_byte();
    if (sspi_wait_ready(1200, 100000) != 0) {
        printf("\nTimeout during Erase\n");
        return -1;
    }
    printf(" OK\n");
    const uint8_t status = sspi_read_status();
    if ((status & XP2_STATUS_FAILED) != 0) {
        printf("Erase failed, status = 0x%02x\n", status);
        return -2;
    }
    return 0;
}

int xp2_erase()
{
    if (!selected())
        return -1;
    enter_background_mode();
    const int r = xp2_erase_array();
    leave_background_mode();
    if (r != 0) {
        printf("Error erasing FPGA\n");
        return r;
    }
    refresh();
    printf("FPGA erased OK\n");
    return 0;
}

void xp2_row_shift(const jedec_bitstream *b, int row, int shift, uint8_t *output)
{
    const uint8_t *in = b->data + static_cast<size_t>(row) * static_cast<size_t>(b->bytes_per_row);
    unsigned prev = 0;
    for (int i = 0; i < b->bytes_per_row; ++i) {
        output[i] = static_cast<uint8_t>(((in[i] >> shift) | (prev << (8 - shift))) & 0xFFu);
        prev = in[i];
    }
}

int xp2_program(const char *path)
{
    if (!selected())
        return -1;
    const uint32_t id = xp2_read_id();
    printf("ID code = 0x%08x. %s ", id, XP2_FITTED.name);
    if (id != XP2_FITTED.jedec_id) {
        printf("not detected!");
        return -1;
    }
    printf("detected OK\n");

    jedec_bitstream *b = jedec_load(path);
    if (b == nullptr) {
        printf("Can't read JEDEC file \"%s\"\n", path);
        return -1;
    }
    if (b->data == nullptr) {
        printf("Data load failed: %s\n", b->problem);
        jedec_free(b);
        return -1;
    }
    // The row buffers hold the fitted device's rows; a file for another
    // device of the family is refused before the flash is touched.
    const xp2_device *device = jedec_device(b);
    if (device != &XP2_FITTED) {
        printf("JEDEC file \"%s\" is for the %s, not for the fitted %s\n", path, device->name, XP2_FITTED.name);
        jedec_free(b);
        return -1;
    }

    printf("Old usercode = 0x%08x\n", xp2_read_usercode());
    printf("New usercode = 0x%08x\n", b->crc);

    enter_background_mode();
    const int r = program_configuration(b);
    leave_background_mode();
    if (r == 0)
        refresh();
    jedec_free(b);
    return r;
}

int xp2_verify(const jedec_bitstream *b)
{
    if (!selected())
        return -1;
    uint32_t usercode = 0;
    bool done = false;
    if (!identify(usercode, done))
        return -1;
    printf("Usercode = 0x%08x; program writes 0x%08x for this file\n", usercode, b->crc);
    printf("DONE is %s\n", done_text(done));

    enter_background_keeping_done();
    bool zero = true; // every row so far read as 0
    int diff_row = -1, diff_byte = 0;
    uint8_t expected = 0, got = 0;
    const int r = read_rows("Verifying  : ", [&](int row, const uint8_t *read) {
        xp2_row_shift(b, row, 0, row_buffer);
        zero = zero && all_zero(read, b->bytes_per_row);
        for (int i = 0; diff_row < 0 && i < b->bytes_per_row; ++i)
            if (row_buffer[i] != read[i]) {
                diff_row = row;
                diff_byte = i;
                expected = row_buffer[i];
                got = read[i];
            }
        // Past the first difference only while every row reads 0: a part
        // that refuses read-back or an erased one shows that in every row.
        return diff_row < 0 || zero;
    });
    if (r == 0 && diff_row < 0)
        printf(" OK\n");
    else if (r >= 0)
        printf("\nVerify failed at row %d, byte %d. Expected 0x%02x, got 0x%02x\n", diff_row, diff_byte, expected, got);
    if (r == 0 && zero && diff_row >= 0)
        report_zero_rows(done);
    leave_background_mode();
    if (r != 0 || diff_row >= 0)
        return r < 0 ? -1 : -2;

    printf("Verify OK\n");
    if (usercode != b->crc)
        printf("Note: the usercode is not the 0x%08x that program writes for this file; the rows are the "
               "configuration, and another tool may have written the usercode\n",
               b->crc);
    if (!done) {
        printf("DONE is low: the board will not configure from its flash at power-up, although its rows match\n");
        return -2;
    }
    return 0;
}

int xp2_read_back(uint8_t *rows, uint32_t *usercode, bool *done)
{
    if (!selected())
        return -1;
    if (!identify(*usercode, *done))
        return -1;
    printf("XP2 usercode = 0x%08x\n", *usercode);
    printf("DONE is %s\n", done_text(*done));

    enter_background_keeping_done();
    bool zero = true;
    const int r = read_rows("Reading    : ", [&](int row, const uint8_t *read) {
        memcpy(rows + static_cast<size_t>(row) * XP2_ROW_BYTES, read, XP2_ROW_BYTES);
        zero = zero && all_zero(read, XP2_ROW_BYTES);
        return true;
    });
    if (r == 0)
        printf(" OK\n");
    if (r == 0 && zero)
        report_zero_rows(*done);
    leave_background_mode();
    if (r != 0)
        return -1;
    return zero ? -2 : 0;
}
