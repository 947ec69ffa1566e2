#include "mezztool/xp2.h"

#include "board/stop_signal.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstring>

namespace {

// After entering or leaving background mode the XP2 takes no command for
// this long.
constexpr unsigned kSettleUs = 1000;
// A refresh loads the configuration from the flash in this time; DONE reads
// low before it has.
constexpr unsigned kRefreshUs = 2000;
// Erasing the whole flash takes the XP2 up to about two minutes.
constexpr int kErasePolls = 1200;
constexpr unsigned kErasePollUs = 100000;
// Programming a row, the usercode or the DONE bit ends within this many
// polls of this interval.
constexpr int kRowPolls = 10;
constexpr int kUsercodePolls = 10;
constexpr int kDonePolls = 25;
constexpr unsigned kProgramPollUs = 1000;
// One dot for this many rows of a pass.
constexpr int kDotEveryRows = 128;

uint8_t row_buffer[XP2_ROW_BYTES];
uint8_t readback_buffer[XP2_ROW_BYTES];

// How a step of an XP2 operation ended.  `rejected`: the XP2 reported the
// erase failed, or a row reads back other than it should; `failed`: every
// other failure, a stop signal included.
enum class [[nodiscard]] step { ok, failed, rejected };

step step_of(int result) { return result == 0 ? step::ok : result == -2 ? step::rejected : step::failed; }
int result_of(step s) { return s == step::ok ? 0 : s == step::rejected ? -2 : -1; }

// True, reported, when a signal asked the run to stop: the steps below end
// between rows, never inside an erase or a row the XP2 is still writing.
bool stopping()
{
    if (stop_signal() == 0)
        return false;
    stop_report();
    return true;
}

// True when the command just sent finished within `polls`; `timeout`
// printed when it did not.
bool finished(int polls, unsigned interval_us, const char *timeout)
{
    if (sspi_wait_ready(polls, interval_us) == 0)
        return true;
    printf("%s", timeout);
    return false;
}

// True, with `what` and the status printed, when the XP2 reports that the
// command just finished failed.
bool reported_failure(const char *what)
{
    const uint8_t status = sspi_read_status();
    if ((status & XP2_STATUS_FAILED) == 0)
        return false;
    printf("%s, status = 0x%02x\n", what, status);
    return true;
}

const char *done_text(bool done) { return done ? "high" : "low"; }

void refresh()
{
    printf("Refresh FPGA\n");
    sspi_command(XP2_CMD_REFRESH);
    platform::sleep_us(kRefreshUs);
    printf("DONE is %s\n", done_text((sspi_read_status() & XP2_STATUS_DONE) != 0));
}

enum class done_bit { clear, keep };

// Background programming mode for the guard's life, left on every way out,
// a failure or a stop signal included.  Erasing and programming clear DONE
// on entry; the reads keep it, so that a read cut short leaves the flash and
// DONE as they were and the running configuration keeps running.  The idle
// byte clocks in the last command of the entry either way.
class background_mode {
public:
    explicit background_mode(done_bit done)
    {
        printf("Enter background programming mode\n");
        sspi_command(XP2_CMD_ENABLE);
        if (done == done_bit::clear) {
            printf("Clear the DONE bit\n");
            sspi_command(XP2_CMD_CLEAR_DONE);
        }
        sspi_idle_byte();
        platform::sleep_us(kSettleUs);
    }
    ~background_mode()
    {
        printf("Terminate background programming mode\n");
        sspi_command(XP2_CMD_DISABLE);
        platform::sleep_us(kSettleUs);
    }
    background_mode(const background_mode &) = delete;
    background_mode &operator=(const background_mode &) = delete;
};

// The one loop over the rows of the fitted device, inside background mode:
// `label`, the row start, then for each row the stop check, a dot every
// kDotEveryRows rows and `each` (row), whose first result that is not ok
// ends the pass with it.
template <typename F> step each_row(const char *label, F each)
{
    printf("%s", label);
    sspi_command(XP2_CMD_ROW_START);
    for (int row = 0; row < XP2_FITTED.rows; ++row) {
        if (stopping())
            return step::failed;
        if (row % kDotEveryRows == 0)
            sspi_progress_dot();
        const step r = each(row);
        if (r != step::ok)
            return r;
    }
    return step::ok;
}

// The same, each row read back first and handed to `each` (row, bytes) as
// the XP2 returns it: fuses first, then the pad bits.
template <typename F> step each_row_read(const char *label, F each)
{
    return each_row(label, [&](int row) {
        sspi_command_read(XP2_CMD_READ_ROW, readback_buffer, XP2_ROW_BYTES, kSspiReplyDelayUs);
        sspi_idle_byte();
        return each(row, readback_buffer);
    });
}

bool all_zero(const uint8_t *bytes)
{
    for (int i = 0; i < XP2_ROW_BYTES; ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

// The first byte where the rows read differ from a bitstream's rows.
class row_difference {
public:
    // Notes the row's first difference, unless one was noted before.
    void check(const jedec_bitstream &b, int row, const uint8_t *read)
    {
        xp2_row_shift(&b, row, 0, row_buffer);
        for (int i = 0; row_ < 0 && i < XP2_ROW_BYTES; ++i)
            if (row_buffer[i] != read[i]) {
                row_ = row;
                byte_ = i;
                expected_ = row_buffer[i];
                got_ = read[i];
            }
    }
    bool found() const { return row_ >= 0; }
    void report() const
    {
        printf("\nVerify failed at row %d, byte %d. Expected 0x%02x, got 0x%02x\n", row_, byte_, expected_, got_);
    }

private:
    int row_ = -1;
    int byte_ = 0;
    uint8_t expected_ = 0, got_ = 0;
};

// The ID read and shown: true for the fitted device, otherwise false with
// `refusal` printed.
bool fitted_device_answers(const char *refusal)
{
    const uint32_t id = xp2_read_id();
    printf("ID code = 0x%08x. %s ", id, XP2_FITTED.name);
    if (id != XP2_FITTED.jedec_id) {
        printf("%s", refusal);
        return false;
    }
    printf("detected OK\n");
    return true;
}

// The ID (the fitted device or nothing further), the usercode and DONE, all
// read before background mode.
bool identified(uint32_t &usercode, bool &done)
{
    if (!fitted_device_answers("not detected!\n"))
        return false;
    usercode = xp2_read_usercode();
    done = (sspi_read_status() & XP2_STATUS_DONE) != 0;
    return true;
}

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

// ---- the steps of programming, inside background mode ----

step program_row(const jedec_bitstream &b, int row, int shift)
{
    xp2_row_shift(&b, row, shift, row_buffer);
    sspi_command_data(XP2_CMD_PROGRAM_ROW, row_buffer, b.bytes_per_row);
    sspi_idle_byte();
    if (!finished(kRowPolls, kProgramPollUs, "\nTimeout waiting for Program\n"))
        return step::failed;
    return reported_failure("\nProgram failed") ? step::failed : step::ok;
}

// Each row shifted by its pad bits, which the XP2 takes first.
step program_rows(const jedec_bitstream &b)
{
    const int shift = b.bytes_per_row * 8 - b.bits_per_row;
    const step r = each_row("Programming: ", [&](int row) { return program_row(b, row, shift); });
    if (r == step::ok)
        printf(" OK\n");
    return r;
}

// Each row read back against the unshifted packed row: the XP2 returns the
// row's fuses first, followed by pad bits that read 0.
step verify_rows(const jedec_bitstream &b)
{
    row_difference difference;
    const step r = each_row_read("Verifying  : ", [&](int row, const uint8_t *read) {
        difference.check(b, row, read);
        return difference.found() ? step::rejected : step::ok;
    });
    if (r == step::ok)
        printf(" OK\n");
    else if (r == step::rejected)
        difference.report();
    return r;
}

// The usercode goes out as a word, least significant bit first.
step program_usercode(uint32_t usercode)
{
    printf("Program usercode: 0x%08x\n", usercode);
    const uint8_t word[4] = {bit_reverse8(static_cast<uint8_t>(usercode)), bit_reverse8(static_cast<uint8_t>(usercode >> 8)),
                             bit_reverse8(static_cast<uint8_t>(usercode >> 16)),
                             bit_reverse8(static_cast<uint8_t>(usercode >> 24))};
    sspi_command_data(XP2_CMD_PROGRAM_USERCODE, word, sizeof word);
    sspi_idle_byte();
    if (!finished(kUsercodePolls, kProgramPollUs, "Timeout programming usercode\n"))
        return step::failed;
    printf("Verify  usercode: 0x%08x\n", xp2_read_usercode());
    return step::ok;
}

step program_done_bit()
{
    printf("Set the DONE bit\n");
    sspi_command(XP2_CMD_PROGRAM_DONE);
    sspi_idle_byte();
    if (!finished(kDonePolls, kProgramPollUs, "Timeout programming DONE bit\n"))
        return step::failed;
    return reported_failure("Program DONE bit failed") ? step::failed : step::ok;
}

// Erase, rows, verify, usercode and DONE, in background mode; the first step
// that does not succeed ends the sequence, and background mode is left.
step program_configuration(const jedec_bitstream &b)
{
    const background_mode mode(done_bit::clear);
    step r = step_of(xp2_erase_array());
    if (r == step::ok)
        r = program_rows(b);
    if (r == step::ok)
        r = verify_rows(b);
    // A stop after the last row is read back still comes before the usercode.
    if (r == step::ok && stopping())
        r = step::failed;
    if (r == step::ok)
        r = program_usercode(b.crc);
    if (r == step::ok)
        r = program_done_bit();
    return r;
}

step erase_in_background()
{
    const background_mode mode(done_bit::clear);
    return step_of(xp2_erase_array());
}

// ---- reading the rows back, keeping DONE ----

// Compares every row with the bitstream's; rejected when one differs.  Past
// the first difference only while every row reads 0: a part that refuses
// read-back or an erased one shows that in every row.
step compare_rows(const jedec_bitstream &b, bool done)
{
    const background_mode mode(done_bit::keep);
    bool zero = true; // every row so far read as 0
    row_difference difference;
    const step r = each_row_read("Verifying  : ", [&](int row, const uint8_t *read) {
        zero = zero && all_zero(read);
        difference.check(b, row, read);
        return difference.found() && !zero ? step::rejected : step::ok;
    });
    if (r == step::failed)
        return r;
    if (!difference.found()) {
        printf(" OK\n");
        return step::ok;
    }
    difference.report();
    if (zero)
        report_zero_rows(done);
    return step::rejected;
}

step copy_rows(uint8_t *rows, bool done)
{
    const background_mode mode(done_bit::keep);
    bool zero = true;
    const step r = each_row_read("Reading    : ", [&](int row, const uint8_t *read) {
        memcpy(rows + static_cast<size_t>(row) * XP2_ROW_BYTES, read, XP2_ROW_BYTES);
        zero = zero && all_zero(read);
        return step::ok;
    });
    if (r != step::ok)
        return r;
    printf(" OK\n");
    if (!zero)
        return step::ok;
    report_zero_rows(done);
    return step::rejected;
}

} // namespace

uint32_t xp2_read_id()
{
    if (sspi_unselected())
        return 0xFFFFFFFFu;
    return sspi_read_word(XP2_CMD_READ_ID, 0);
}

uint32_t xp2_read_usercode()
{
    if (sspi_unselected())
        return 0xFFFFFFFFu;
    return sspi_read_word(XP2_CMD_READ_USERCODE, kSspiReplyDelayUs);
}

int xp2_erase_array()
{
    printf("Erasing    : ");
    sspi_progress_dot();
    sspi_command(XP2_CMD_ERASE);
    sspi_idle_byte();
    if (!finished(kErasePolls, kErasePollUs, "\nTimeout during Erase\n"))
        return -1;
    printf(" OK\n");
    return reported_failure("Erase failed") ? -2 : 0;
}

int xp2_erase()
{
    if (sspi_unselected())
        return -1;
    const step r = erase_in_background();
    if (r != step::ok) {
        printf("Error erasing FPGA\n");
        return result_of(r);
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

jedec_record xp2_load_bitstream(const char *path)
{
    jedec_record b(jedec_load(path));
    if (b == nullptr) {
        printf("Can't read JEDEC file \"%s\"\n", path);
        return nullptr;
    }
    if (b->data == nullptr) {
        printf("Data load failed: %s\n", b->problem);
        return nullptr;
    }
    // The row buffers hold the fitted device's rows; a file for another
    // device of the family is refused before the flash is touched.
    const xp2_device *device = jedec_device(b.get());
    if (device != &XP2_FITTED) {
        printf("JEDEC file \"%s\" is for the %s, not for the fitted %s\n", path, device->name, XP2_FITTED.name);
        return nullptr;
    }
    return b;
}

int xp2_program(const char *path)
{
    if (sspi_unselected())
        return -1;
    if (!fitted_device_answers("not detected!"))
        return -1;
    const jedec_record b = xp2_load_bitstream(path);
    if (b == nullptr)
        return -1;
    printf("Old usercode = 0x%08x\n", xp2_read_usercode());
    printf("New usercode = 0x%08x\n", b->crc);
    const step r = program_configuration(*b);
    if (r == step::ok)
        refresh();
    return result_of(r);
}

int xp2_verify(const jedec_bitstream *b)
{
    if (sspi_unselected())
        return 1;
    uint32_t usercode = 0;
    bool done = false;
    if (!identified(usercode, done))
        return 1;
    printf("Usercode = 0x%08x; program writes 0x%08x for this file\n", usercode, b->crc);
    printf("DONE is %s\n", done_text(done));
    if (compare_rows(*b, done) != step::ok)
        return 1;
    printf("Verify OK\n");
    if (usercode != b->crc)
        printf("Note: the usercode is not the 0x%08x that program writes for this file; the rows are the "
               "configuration, and another tool may have written the usercode\n",
               b->crc);
    if (!done) {
        printf("DONE is low: the board will not configure from its flash at power-up, although its rows match\n");
        return 1;
    }
    return 0;
}

int xp2_read_back(uint8_t *rows, uint32_t *usercode, bool *done)
{
    if (sspi_unselected())
        return 1;
    if (!identified(*usercode, *done))
        return 1;
    printf("XP2 usercode = 0x%08x\n", *usercode);
    printf("DONE is %s\n", done_text(*done));
    return copy_rows(rows, *done) == step::ok ? 0 : 1;
}
