#include "mezztool/jedec.h"
#include "mezztool/user_file.h"

#include <array>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// ---- CRC-32, one table lookup per byte ----

constexpr std::array<uint32_t, 256> make_crc_table()
{
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t v = i;
        for (int k = 0; k < 8; ++k)
            v = (v & 1u) != 0 ? (v >> 1) ^ 0xEDB88320u : v >> 1;
        t[i] = v;
    }
    return t;
}

constexpr std::array<uint32_t, 256> kCrcTable = make_crc_table();

// ---- the file as characters, every line end (LF, CR LF or CR) as one '\n' ----

constexpr size_t kBlockSize = 65536;
constexpr int kEnd = -1;
constexpr int STX = 0x02;
constexpr int ETX = 0x03;
constexpr int kDotEveryRows = 128;

struct reader {
    FILE *file;
    uint8_t *block;
    size_t pos = 0;
    size_t len = 0;
    int line = 0;           // the line of the last character read; 0 before the first
    bool line_ended = true; // the last character read ended its line
    bool after_cr = false;  // ... with a CR: a LF straight after it is the same line end
};

inline int next_byte(reader &r)
{
    if (r.pos == r.len) {
        r.pos = 0;
        r.len = fread(r.block, 1, kBlockSize, r.file);
        if (r.len == 0)
            return kEnd;
    }
    return r.block[r.pos++];
}

inline int next_char(reader &r)
{
    int c = next_byte(r);
    if (c == '\n' && r.after_cr)
        c = next_byte(r);
    r.after_cr = false;
    if (c == kEnd)
        return kEnd;
    if (r.line_ended) {
        ++r.line;
        r.line_ended = false;
    }
    if (c == '\n' || c == '\r') {
        r.after_cr = c == '\r';
        r.line_ended = true;
        return '\n';
    }
    return c;
}

// Passes over the rest of the line and its line end.
void skip_line(reader &r)
{
    for (int c = next_char(r); c != '\n' && c != kEnd; c = next_char(r)) {
    }
}

// The rest of the line without its line end; grows as needed.  A line that
// no longer fits in memory keeps what it has: a field's number comes first.
struct line_buffer {
    char *text = nullptr;
    size_t size = 0;
};

const char *rest_of_line(reader &r, line_buffer &line)
{
    size_t used = 0;
    for (int c = next_char(r); c != '\n' && c != kEnd; c = next_char(r)) {
        if (used + 2 > line.size) {
            const size_t size = line.size != 0 ? 2 * line.size : 256;
            char *grown = static_cast<char *>(realloc(line.text, size));
            if (grown == nullptr) {
                skip_line(r);
                break;
            }
            line.text = grown;
            line.size = size;
        }
        line.text[used++] = static_cast<char>(c);
    }
    if (line.text == nullptr)
        return "";
    line.text[used] = '\0';
    return line.text;
}

// Why the record has no bitstream, for the caller to show.
[[gnu::format(printf, 2, 3)]] void problem(jedec_bitstream *b, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(b->problem, sizeof b->problem, format, args);
    va_end(args);
}

// ---- fuse rows ----

enum class fuse_end { complete, star, end_of_file };

// Packs the fuse bits that follow the L line into the record's rows, the
// first bit of a row into bit 7 of its first byte; `row` and `bit` tell
// where the data ended when it ended early.
fuse_end read_rows(reader &r, jedec_bitstream *b, int &row_reached, int &bit_reached)
{
    // Locals, so that the stores into the rows cannot be taken for stores into them.
    const int rows = b->rows;
    const int bits_per_row = b->bits_per_row;
    const size_t bytes_per_row = static_cast<size_t>(b->bytes_per_row);
    fuse_end end = fuse_end::complete;
    int row = 0, bit = 0;
    for (; row < rows && end == fuse_end::complete; ++row) {
        if (row % kDotEveryRows == 0 && row != 0) {
            printf(".");
            fflush(stdout);
        }
        uint8_t *out = b->data + static_cast<size_t>(row) * bytes_per_row;
        unsigned byte = 0; // the bits of the byte being filled, first bit highest
        const auto put = [&](int fuse) {
            byte = byte << 1 | static_cast<unsigned>(fuse - '0');
            if (++bit % 8 == 0) {
                *out++ = static_cast<uint8_t>(byte);
                byte = 0;
            }
        };
        for (bit = 0; bit < bits_per_row;) {
            const int c = next_char(r);
            if (c == '0' || c == '1') {
                put(c);
                // The rest of the line's run of fuses straight from the block (no
                // line end among them), eight at a time while the row has eight more.
                const uint8_t *block = r.block;
                size_t pos = r.pos;
                const size_t len = r.len;
                while (bit < bits_per_row && pos < len) {
                    if (bits_per_row - bit >= 8 && len - pos >= 8) {
                        // Each character less '0' is its fuse if it is 0 or 1; any other
                        // character leaves a bit above bit 0 in `seen`.
                        unsigned eight = 0, seen = 0;
#pragma GCC unroll 8
                        for (size_t k = 0; k < 8; ++k) {
                            const unsigned fuse = block[pos + k] - unsigned{'0'};
                            seen |= fuse;
                            eight = eight << 1 | fuse;
                        }
                        if (seen <= 1) {
                            // The byte being filled holds bit % 8 bits: it is completed, the rest carried.
                            const auto held = static_cast<unsigned>(bit % 8);
                            const unsigned joined = byte << 8 | eight;
                            *out++ = static_cast<uint8_t>(joined >> held);
                            byte = joined & ((1u << held) - 1);
                            bit += 8;
                            pos += 8;
                            continue;
                        }
                    }
                    if ((block[pos] | 1u) != '1')
                        break;
                    put(block[pos++]);
                }
                r.pos = pos;
            } else if (c == '*' || c == kEnd) {
                end = c == '*' ? fuse_end::star : fuse_end::end_of_file;
                break;
            }
        }
        if (end == fuse_end::complete && bit % 8 != 0)
            *out = static_cast<uint8_t>(byte << (8 - bit % 8));
    }
    row_reached = end == fuse_end::complete ? row : row - 1;
    bit_reached = bit;
    return end;
}

void read_bitstream(reader &r, jedec_bitstream *b, const xp2_device &d)
{
    const int l_line = r.line;
    free(b->data);
    b->data = nullptr;
    b->crc = 0;
    b->rows = d.rows;
    b->bits_per_row = d.bits_per_row;
    b->bytes_per_row = xp2_bytes_per_row(d);
    const size_t size = static_cast<size_t>(b->rows) * static_cast<size_t>(b->bytes_per_row);
    b->data = static_cast<uint8_t *>(calloc(size, 1));
    if (b->data == nullptr) {
        printf("Failed to allocate bitstream data buffer\n");
        problem(b, "line %d: no memory for the %zu bytes of its fuse data", l_line, size);
        return;
    }
    printf("Reading bitstream data: ");
    fflush(stdout);
    int row = 0, bit = 0;
    switch (read_rows(r, b, row, bit)) {
    case fuse_end::complete:
        skip_line(r);
        printf(" OK\n");
        b->crc = crc32_update(0, b->data, size);
        printf("CRC32 of data: 0x%08x\n", b->crc);
        b->problem[0] = '\0';
        return;
    case fuse_end::star:
        printf("\nReached end of bitstream data prematurely!\n");
        problem(b, "line %d: '*' after %d of the %s's %d rows and %d of the next row's %d fuses: expected more fuses",
                r.line, row, d.name, d.rows, bit, d.bits_per_row);
        skip_line(r);
        break;
    case fuse_end::end_of_file:
        printf("\nError reading bitstream data!\n");
        problem(b, "end of the file after line %d, %d of the %s's %d rows and %d of the next row's %d fuses: "
                   "expected more fuses",
                r.line, row, d.name, d.rows, bit, d.bits_per_row);
        break;
    }
    free(b->data);
    b->data = nullptr;
}

// Counts the fuse lines of a field no device matched; the first other line goes with them.
void count_fuse_lines(reader &r)
{
    int count = 0;
    for (;;) {
        const int c = next_char(r);
        if (c == kEnd)
            break;
        if (c != '\n')
            skip_line(r);
        if (c != '0' && c != '1')
            break;
        ++count;
    }
    printf("read %d lines\n", count);
}

void no_device(jedec_bitstream *b, int l_line)
{
    if (b->fuse_count == 0)
        problem(b, "line %d: fuse data at address 0, expected a QF field (the fuse count) before it", l_line);
    else
        problem(b, "line %d: fuse data at address 0, but QF%d before it is no XP2 device's fuse count", l_line,
                b->fuse_count);
}

void read_fields(reader &r, jedec_bitstream *b, line_buffer &line)
{
    bool in_data = false;
    bool seen_stx = false;
    bool seen_array = false;
    int etx_line = 0;
    int width = 0;
    for (;;) {
        const int c0 = next_char(r);
        if (c0 == kEnd)
            break;
        if (c0 == '\n')
            continue;
        if (!in_data) {
            if (c0 == STX) {
                printf("Found start of JEDEC data\n");
                in_data = true;
                seen_stx = true;
            }
            skip_line(r);
            continue;
        }
        if (c0 == ETX) {
            printf("Reached end of JEDEC data\n");
            in_data = false;
            etx_line = r.line;
            skip_line(r);
            continue;
        }
        if (c0 == 'L') {
            const int l_line = r.line;
            uint32_t address = 0;
            width = jedec_number(rest_of_line(r, line), width, 10, &address);
            if (address != 0)
                continue;
            seen_array = true;
            const xp2_device *match = nullptr;
            for (const auto &d : xp2_devices)
                if (match == nullptr && d.fuse_count == b->fuse_count)
                    match = &d;
            if (match == nullptr) {
                printf("No matching device - reading to end of data\n");
                no_device(b, l_line);
                count_fuse_lines(r);
                continue;
            }
            printf("Found a matching device, %s\n", match->name);
            read_bitstream(r, b, *match);
            continue;
        }
        if (c0 == 'Q' || c0 == 'U') {
            const int c1 = next_char(r);
            if (c1 == kEnd)
                break;
            if (c1 == '\n')
                continue;
            if (c0 == 'Q' && c1 == 'F') {
                uint32_t count = 0;
                width = jedec_number(rest_of_line(r, line), 0, 10, &count);
                b->fuse_count = static_cast<int>(count);
                continue;
            }
            if (c0 == 'U' && c1 == 'H') {
                jedec_number(rest_of_line(r, line), 0, 16, &b->usercode);
                printf("Read usercode: 0x%08x (not used)\n", b->usercode);
                continue;
            }
        }
        skip_line(r);
    }
    if (seen_array)
        return;
    if (!seen_stx)
        problem(b, "end of the file after line %d: expected a line starting with STX (0x02), the start of the data",
                r.line);
    else if (etx_line != 0)
        problem(b, "line %d: the data ends (ETX) without the fuse field at address 0 (L0) expected in it", etx_line);
    else
        problem(b, "end of the file after line %d: expected the fuse field at address 0 (L0)", r.line);
}

} // namespace

uint32_t crc32_update(uint32_t crc, const uint8_t *bytes, size_t length)
{
    crc = ~crc;
    for (size_t i = 0; i < length; ++i)
        crc = kCrcTable[(crc ^ bytes[i]) & 0xFFu] ^ (crc >> 8);
    return ~crc;
}

int jedec_number(const char *text, int limit, int base, uint32_t *result)
{
    uint32_t value = 0;
    const auto radix = static_cast<uint32_t>(base);
    int i = 0;
    for (; text[i] != '\0' && text[i] != '*' && (limit == 0 || i < limit); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= '0' && c <= '9')
            value = value * radix + (c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            value = value * radix + (c - 'a' + 10u);
        else if (base == 16 && c >= 'A' && c <= 'F')
            value = value * radix + (c - 'A' + 10u);
    }
    *result = value;
    return i;
}

jedec_bitstream *jedec_load(const char *path)
{
    auto *b = static_cast<jedec_bitstream *>(calloc(1, sizeof(jedec_bitstream)));
    if (b == nullptr) {
        printf("Can't allocate struct!\n");
        return nullptr;
    }
    int fd = -1;
    const user_file opened = user_file_open(path, &fd);
    b->file = opened == user_file::opened ? fdopen(fd, "rb") : nullptr;
    if (b->file == nullptr) {
        if (opened == user_file::opened)
            close(fd);
        if (opened != user_file::not_regular)
            printf("Can't open file \"%s\"\n", path);
        free(b);
        return nullptr;
    }
    uint8_t block[kBlockSize];
    reader r{b->file, block};
    line_buffer line;
    read_fields(r, b, line);
    free(line.text);
    fclose(b->file);
    b->file = nullptr;
    return b;
}

void jedec_free(jedec_bitstream *b)
{
    if (b == nullptr)
        return;
    free(b->data);
    free(b);
}

const xp2_device *jedec_device(const jedec_bitstream *b)
{
    for (const auto &d : xp2_devices)
        if (b->data != nullptr && d.rows == b->rows && d.bits_per_row == b->bits_per_row)
            return &d;
    return nullptr;
}
