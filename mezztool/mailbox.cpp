#include "mezztool/mailbox.h"
#include "board/spi.h"
#include "mezztool/file_source.h"
#include "mezztool/mezz_regs.h"
#include "mezztool/stop.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kChunk = 2048;
constexpr int kHeaderSize = 128;
constexpr int kNameSize = 116;
// About one second of busy per instruction before it is given up.
constexpr uint64_t kBusyBudgetUs = 1000000;
// The CPU takes an instruction in a hundred microseconds or a few hundred:
// the first readings follow each other at once, then busy is read in steps
// short beside a chunk's time on the wire, so the next chunk follows nearly
// as soon as it may; a CPU busy for longer is read once a millisecond.
constexpr int kQuickReadings = 8;
constexpr uint64_t kShortStepsForUs = 5000;
constexpr unsigned long kShortStepUs = 20;
constexpr unsigned long kLongStepUs = 1000;
constexpr int kDots = 50;

constexpr int INSTR_FILE_START = 1;
constexpr int INSTR_FILE_DATA = 2;
constexpr int INSTR_FILE_END = 3;
constexpr int INSTR_SYSTEM = 4;

// Shared by the command line and the file chunks; every use starts at byte 0.
uint8_t mezz_transfer_buffer[kChunk];
int mezz_dots = 0;

void put_le32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

void progress(int64_t sent, int64_t total)
{
    if (sent == 0)
        mezz_dots = 0;
    const int64_t target = total == 0 ? kDots : sent * kDots / total;
    while (mezz_dots < target) {
        printf(".");
        fflush(stdout);
        ++mezz_dots;
    }
}

// The busy time of one instruction, over its wait before the shared RAM
// write and its wait before the instruction write.
struct busy_budget {
    uint64_t start_us = platform::clock_us();
};

// Reads the busy register until it reads 0 or the instruction's budget is
// spent.
bool wait_ready(const busy_budget &budget)
{
    for (int reading = 1;; ++reading) {
        if (mezz_reg_read(MEZZ_REG_BUSY) == 0)
            return true;
        const uint64_t busy_us = platform::clock_us() - budget.start_us;
        if (busy_us >= kBusyBudgetUs)
            return false;
        if (reading >= kQuickReadings)
            platform::sleep_us(busy_us < kShortStepsForUs ? kShortStepUs : kLongStepUs);
    }
}

// Why the mezzanine CPU would keep no file under the first `length`
// characters of `name` (as the header carries them), or null.
const char *name_refusal(const char *name, size_t length)
{
    bool names_a_file = false;
    for (size_t start = 0; start <= length;) {
        size_t end = start;
        while (end < length && name[end] != '/')
            ++end;
        const size_t n = end - start;
        if (n == 2 && name[start] == '.' && name[start + 1] == '.')
            return "has a '..' component";
        names_a_file = names_a_file || (n > 0 && !(n == 1 && name[start] == '.'));
        start = end + 1;
    }
    return names_a_file ? nullptr : "names no file";
}

} // namespace

int mezz_ram_write(const uint8_t *data, int length)
{
    const uint8_t header[3] = {0x68, static_cast<uint8_t>(MEZZ_SHARED_RAM & 0xFF),
                               static_cast<uint8_t>(MEZZ_SHARED_RAM >> 8)};
    if (spi_write_write(SPI_PORT_MEZZ, header, 3, data, (length + 3) & ~3) != 0) {
        printf("ERROR Writing Shared RAM\n");
        return 1;
    }
    return 0;
}

int mezz_send_instruction(int code, uint32_t length, const uint8_t *ram, int ram_length)
{
    // The mezzanine CPU reads the shared RAM until it has taken the last
    // instruction, so the RAM waits for busy to clear as the instruction does.
    busy_budget budget;
    const bool ram_ready = ram == nullptr || wait_ready(budget);
    int failed = 0;
    if (ram_ready && ram != nullptr)
        failed = mezz_ram_write(ram, ram_length);
    if (!ram_ready || !wait_ready(budget)) {
        fprintf(stderr, "Timeout writing instruction\n");
        return MEZZ_INSTR_TIMEOUT;
    }
    failed |= mezz_reg_write(MEZZ_REG_INSTR, static_cast<uint32_t>(code) << 28 | (length & 0x0FFFFFFFu));
    return failed != 0 ? MEZZ_INSTR_SPI_FAILED : 0;
}

int mezz_send_system(const char *command_line)
{
    const size_t length = strlen(command_line);
    if (length + 1 > sizeof mezz_transfer_buffer) {
        printf("Command too long, can't send!\n");
        return 1;
    }
    printf("Sending system command \"%s\"\n", command_line);
    memcpy(mezz_transfer_buffer, command_line, length + 1);
    return mezz_send_instruction(INSTR_SYSTEM, static_cast<uint32_t>(length), mezz_transfer_buffer,
                                 static_cast<int>(length + 1)) != 0
               ? 1
               : 0;
}

int mezz_send_file(const char *path, const char *name, mezz_file_name from)
{
    file_source file;
    if (!file.open(path))
        return 1;
    // A name of 116 characters or more fills the field and has no terminator.
    const size_t name_length = strnlen(name, kNameSize);
    if (const char *why = name_refusal(name, name_length)) {
        // The CPU would take the whole file and keep none, and could not say so.
        fprintf(stderr, "Not sent: the name on the mezzanine, '%.*s', %s\n", static_cast<int>(name_length), name, why);
        if (from == mezz_file_name::typed_path)
            fprintf(stderr, "Give the name on the mezzanine as a second argument: file %s NAME\n", path);
        return 1;
    }
    const int32_t size = file.size();

    uint8_t header[kHeaderSize] = {};
    put_le32(header, static_cast<uint32_t>(size));
    put_le32(header + 4, file.mode());
    put_le32(header + 8, 0xFFFFFFFFu);
    memcpy(header + 12, name, name_length);
    printf("Send file '%.*s', %d bytes\n", static_cast<int>(name_length), name, size);

    int r = mezz_send_instruction(INSTR_FILE_START, 0, header, kHeaderSize);
    if (r == MEZZ_INSTR_TIMEOUT) {
        printf("Can't start file transfer!\n");
        return 1;
    }
    bool failed = r != 0;

    printf("Sending file :  ");
    int64_t sent = 0;
    for (;;) {
        progress(sent, size);
        if (stop_signal() != 0) {
            stop_report();
            failed = true;
            break;
        }
        const int count = file.read(mezz_transfer_buffer, kChunk);
        if (count < 0) {
            // A read error is not the end of the file: say so instead of " OK".
            const int err = errno;
            printf("\nERROR during file transfer\n");
            fprintf(stderr, "%s reading file '%s'\n", strerror(err), path);
            return 1; // the CPU is not told to store what it has
        }
        // The header announced the size: a file that has other bytes by now
        // would be stored as a wrong file, so the CPU is not told to store it.
        const int64_t left = size - sent;
        if (count > left || (count < kChunk && count < left)) {
            printf("\nERROR during file transfer\n");
            fprintf(stderr, "'%s' changed while it was sent: %d bytes announced, %s%lld found; not stored\n", path,
                    size, count > left ? "at least " : "", static_cast<long long>(sent + count));
            return 1;
        }
        if (count == 0) {
            printf(" OK\nSent %lld bytes\n", static_cast<long long>(sent));
            break;
        }
        const auto length_field = static_cast<uint32_t>(count - 1);
        r = mezz_send_instruction(INSTR_FILE_DATA, length_field, mezz_transfer_buffer, count);
        if (r == MEZZ_INSTR_TIMEOUT) {
            printf("\nERROR during file transfer\n");
            failed = true;
            break;
        }
        failed = failed || r != 0;
        sent += count;
    }
    r = mezz_send_instruction(INSTR_FILE_END, 0, nullptr, 0);
    if (r == MEZZ_INSTR_TIMEOUT)
        printf("Error closing file\n");
    return failed || r != 0 ? 1 : 0;
}
