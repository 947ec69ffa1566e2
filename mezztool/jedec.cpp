#include "mezztool/jedec.h"
#include "mezztool/bit_reverse.h"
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

// The file is read this many bytes at a time.
constexpr size_t kBlockSize = 65536;
constexpr int kEnd = -1; // next_char at the end of the file
constexpr int STX = 0x02;
constexpr int ETX = 0x03;
// One dot for this many rows read.
constexpr int kDotEveryRows = 128;
// The most characters of a field's value the reader keeps (QF, L address,
// C, UH, F, the transmission checksum): far beyond any valid one, whose
// numbers fit in 32 bits.  Longer values are refused; fuse data, notes and
// the fields the reader ignores are passed over without being kept.
constexpr size_t kFieldMax = 64;

struct reader {
    FILE *file;
    uint8_t *block;
    size_t pos = 0;
    size_t len = 0;
    int line = 0;           // the line of the last character read; 0 before the first
    bool line_ended = true; // the last character read ended its line
    bool after_cr = false;  // ... with a CR: a LF straight after it is the same line end
    // The transmission checksum: the bytes from STX to ETX as stored, summed a
    // block at a time, and the line ends among them, which give the sum the
    // same text has with CR LF line ends.
    bool summing = false;
    size_t sum_from = 0; // the first byte of the block not summed yet
    uint32_t stored_sum = 0;
    uint32_t cr = 0, cr_lf = 0, lf = 0;
};

void sum_block(reader &r, size_t to)
{
    // Eight bytes at a time: the even and the odd bytes each add into four
    // 16-bit lanes, emptied before a lane can overflow (256 adds of 255).
    constexpr uint64_t kLanes = 0x00FF00FF00FF00FFull;
    const uint8_t *block = r.block;
    size_t i = r.sum_from;
    uint32_t sum = 0;
    while (to - i >= 8) {
        uint64_t even = 0, odd = 0;
        for (int n = 0; n < 256 && to - i >= 8; ++n, i += 8) {
            uint64_t eight = 0;
            memcpy(&eight, block + i, 8);
            even += eight & kLanes;
            odd += (eight >> 8) & kLanes;
        }
        for (int lane = 0; lane < 4; ++lane)
            sum += static_cast<uint32_t>((even >> (16 * lane)) & 0xFFFFu) +
                   static_cast<uint32_t>((odd >> (16 * lane)) & 0xFFFFu);
    }
    for (; i < to; ++i)
        sum += block[i];
    r.stored_sum += sum;
    r.sum_from = to;
}

[[gnu::always_inline]] inline int next_byte(reader &r)
{
    if (r.pos == r.len) {
        if (r.summing)
            sum_block(r, r.len);
        r.pos = 0;
        r.sum_from = 0;
        r.len = fread(r.block, 1, kBlockSize, r.file);
        if (r.len == 0)
            return kEnd;
    }
    return r.block[r.pos++];
}

[[gnu::always_inline]] inline int next_char(reader &r)
{
    int c = next_byte(r);
    if (c == '\n' && r.after_cr) {
        if (r.summing)
            ++r.cr_lf;
        c = next_byte(r);
    }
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
        if (r.summing)
            ++(c == '\r' ? r.cr : r.lf);
        return '\n';
    }
    return c;
}

// Gives back the last character read, when it was no line end: it is the
// block's last byte read.
void unread(reader &r) { --r.pos; }

// From the STX just read (included) to the ETX just read (included).
void start_sum(reader &r)
{
    r.summing = true;
    r.sum_from = r.pos - 1;
}

void end_sum(reader &r)
{
    sum_block(r, r.pos);
    r.summing = false;
}

uint16_t crlf_sum(const reader &r) { return static_cast<uint16_t>(r.stored_sum + 13u * r.lf + 10u * (r.cr - r.cr_lf)); }

// Passes over the rest of the line and its line end.
void skip_line(reader &r)
{
    for (int c = next_char(r); c != '\n' && c != kEnd; c = next_char(r)) {
    }
}

// A field's value as far as the reader keeps it: the characters up to a
// terminator, blanks at either end dropped.
struct field_text {
    char text[kFieldMax + 1];
    size_t length;
    bool too_long;
    int end; // the terminator
};

bool blank(int c) { return c == ' ' || c == '\t'; }

template <typename Stop> field_text read_text(reader &r, Stop stop)
{
    field_text f{};
    int c = next_char(r);
    while (blank(c))
        c = next_char(r);
    for (; c != '\n' && c != kEnd && !stop(c); c = next_char(r)) {
        if (f.length < kFieldMax)
            f.text[f.length++] = static_cast<char>(c);
        else
            f.too_long = true;
    }
    while (f.length > 0 && blank(f.text[f.length - 1]))
        --f.length;
    f.text[f.length] = '\0';
    f.end = c;
    return f;
}

// The value of a field that ends at its "*" (or its line end); the rest of
// the line after the "*" is passed over.
field_text read_value(reader &r)
{
    field_text f = read_text(r, [](int c) { return c == '*'; });
    if (f.end == '*')
        skip_line(r);
    return f;
}

// A whole number of `base` (10 or 16) digits and nothing else, at most `max`.
bool whole_number(const field_text &f, int base, uint64_t max, uint64_t &value)
{
    if (f.too_long || f.length == 0)
        return false;
    value = 0;
    for (size_t i = 0; i < f.length; ++i) {
        const auto c = static_cast<unsigned char>(f.text[i]);
        unsigned digit = 16;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10u;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10u;
        if (digit >= static_cast<unsigned>(base))
            return false;
        value = value * static_cast<uint64_t>(base) + digit;
        if (value > max)
            return false;
    }
    return true;
}

// ---- what the load keeps besides the record ----

struct load_state {
    jedec_bitstream *b;
    bool refused = false;
    int qf_line = 0;
    // Every fuse of the file once its fuse count matches a device, fuse n at
    // bit n % 8 of byte n / 8 as the fuse checksum counts them: their values
    // and which of them a field gave.
    uint8_t *fuse_values = nullptr;
    uint8_t *fuse_given = nullptr;
    uint32_t fuses = 0;
    int default_fuse = 0; // the F field
    bool has_checksum = false;
    uint16_t checksum = 0; // the C field
    int checksum_line = 0;
    int uncounted_line = 0; // a fuse field before the QF field: its fuses have no place
    bool seen_array = false; // a fuse field at address 0
};

// Why the record has no bitstream, for the caller to show.
[[gnu::format(printf, 2, 3)]] void problem(jedec_bitstream *b, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(b->problem, sizeof b->problem, format, args);
    va_end(args);
}

// The file is refused: whatever was read is dropped and the reading ends.
[[gnu::format(printf, 2, 3)]] void refuse(load_state &st, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(st.b->problem, sizeof st.b->problem, format, args);
    va_end(args);
    free(st.b->data);
    st.b->data = nullptr;
    st.b->crc = 0;
    st.refused = true;
}

// `letters`: the field's own letters, shown before its value.
void refuse_value(load_state &st, int line, const char *field, const char *letters, const field_text &f,
                  const char *expected)
{
    if (f.too_long)
        refuse(st, "line %d: %s field longer than %zu characters: expected %s", line, field, kFieldMax, expected);
    else
        refuse(st, "line %d: %s field '%s%s': expected %s", line, field, letters, f.text, expected);
}

void set_fuse(load_state &st, uint32_t n, bool one)
{
    const auto bit = static_cast<uint8_t>(1u << (n % 8));
    st.fuse_given[n / 8] = static_cast<uint8_t>(st.fuse_given[n / 8] | bit);
    st.fuse_values[n / 8] = static_cast<uint8_t>(one ? st.fuse_values[n / 8] | bit : st.fuse_values[n / 8] & ~bit);
}

// The 16-bit sum of the fuse bytes, fuses no field gave taking the default.
uint16_t fuse_checksum(const load_state &st)
{
    uint32_t sum = 0;
    const uint32_t bytes = (st.fuses + 7) / 8;
    for (uint32_t i = 0; i < bytes; ++i) {
        unsigned byte = (st.fuse_values[i] & st.fuse_given[i]) | (st.default_fuse != 0 ? ~st.fuse_given[i] & 0xFFu : 0u);
        if (i == bytes - 1 && st.fuses % 8 != 0)
            byte &= (1u << (st.fuses % 8)) - 1;
        sum += byte;
    }
    return static_cast<uint16_t>(sum);
}

// The fuses of a field from `address` to its "*"; every other character is
// passed over.  A field that goes past the fuse count is refused.
void read_field_fuses(reader &r, load_state &st, uint32_t address, int l_line)
{
    uint64_t n = address;
    for (int c = next_char(r); c != '*'; c = next_char(r)) {
        if (c == kEnd)
            return;
        if (c != '0' && c != '1')
            continue;
        if (n >= st.fuses) {
            refuse(st, "line %d: the fuse field L%u of line %d goes on past the last fuse: expected at most QF%u fuses",
                   r.line, address, l_line, st.fuses);
            return;
        }
        set_fuse(st, static_cast<uint32_t>(n++), c == '1');
    }
    skip_line(r);
}

// ---- fuse rows ----

enum class fuse_end { complete, star, end_of_file };

// One row's fuses packed as they come, the first into bit 7 of the row's
// first byte.  A local of the row loop, so that the stores into the row
// cannot be taken for stores into it.
struct row_packer {
    uint8_t *out;
    int bits_per_row;
    int bit = 0;
    unsigned byte = 0; // the bits of the byte being filled, first bit highest

    bool more() const { return bit < bits_per_row; }
    [[gnu::always_inline]] void put(int fuse)
    {
        byte = byte << 1 | static_cast<unsigned>(fuse - '0');
        if (++bit % 8 == 0) {
            *out++ = static_cast<uint8_t>(byte);
            byte = 0;
        }
    }
    // Eight fuses, the first highest: the byte being filled holds bit % 8
    // bits; it is completed, the rest carried.
    [[gnu::always_inline]] void put_eight(unsigned eight)
    {
        const auto held = static_cast<unsigned>(bit % 8);
        const unsigned joined = byte << 8 | eight;
        *out++ = static_cast<uint8_t>(joined >> held);
        byte = joined & ((1u << held) - 1);
        bit += 8;
    }
    // The partial last byte, its low bits 0.
    void finish()
    {
        if (bit % 8 != 0)
            *out = static_cast<uint8_t>(byte << (8 - bit % 8));
    }
};

// After a fuse taken through next_char: the rest of the line's run of fuses
// straight from the block (no line end among them), eight at a time while
// the row has eight more.
[[gnu::always_inline]] inline void pack_run(reader &r, row_packer &p)
{
    const uint8_t *block = r.block;
    size_t pos = r.pos;
    const size_t len = r.len;
    while (p.more() && pos < len) {
        if (p.bits_per_row - p.bit >= 8 && len - pos >= 8) {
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
                p.put_eight(eight);
                pos += 8;
                continue;
            }
        }
        if ((block[pos] | 1u) != '1')
            break;
        p.put(block[pos++]);
    }
    r.pos = pos;
}

// One row's fuses, passing over every other character but "*" and the end
// of the file, which end the row early.
[[gnu::always_inline]] inline fuse_end read_row(reader &r, row_packer &p)
{
    while (p.more()) {
        const int c = next_char(r);
        if (c == '0' || c == '1') {
            p.put(c);
            pack_run(r, p);
        } else if (c == '*') {
            return fuse_end::star;
        } else if (c == kEnd) {
            return fuse_end::end_of_file;
        }
    }
    p.finish();
    return fuse_end::complete;
}

// Packs the fuse bits that follow the L line into the record's rows, a dot
// after every kDotEveryRows rows; `row_reached` and `bit_reached` tell where
// the data ended when it ended early.
fuse_end read_rows(reader &r, jedec_bitstream *b, int &row_reached, int &bit_reached)
{
    const size_t bytes_per_row = static_cast<size_t>(b->bytes_per_row);
    for (int row = 0; row < b->rows; ++row) {
        if (row % kDotEveryRows == 0 && row != 0) {
            printf(".");
            fflush(stdout);
        }
        row_packer p{b->data + static_cast<size_t>(row) * bytes_per_row, b->bits_per_row};
        const fuse_end end = read_row(r, p);
        row_reached = row;
        bit_reached = p.bit;
        if (end != fuse_end::complete)
            return end;
    }
    row_reached = b->rows;
    return fuse_end::complete;
}

// The rows read, as fuses 0 .. rows x bits per row - 1 of the fuse checksum:
// each packed byte (first fuse highest) bit-reversed into the fuse map (first
// fuse lowest), whole bytes at a time.
void count_rows(load_state &st)
{
    const jedec_bitstream *b = st.b;
    uint64_t held = 0; // fuses not stored yet, the first lowest
    int count = 0;
    uint32_t out = 0;
    for (int row = 0; row < b->rows; ++row) {
        const uint8_t *in = b->data + static_cast<size_t>(row) * static_cast<size_t>(b->bytes_per_row);
        for (int i = 0; i < b->bytes_per_row; ++i) {
            const int bits = b->bits_per_row - 8 * i < 8 ? b->bits_per_row - 8 * i : 8;
            held |= static_cast<uint64_t>(kBitReverse[in[i]] & ((1u << bits) - 1)) << count;
            count += bits;
            for (; count >= 8; count -= 8, held >>= 8, ++out) {
                st.fuse_values[out] = static_cast<uint8_t>(held);
                st.fuse_given[out] = 0xFF;
            }
        }
    }
    const auto mask = static_cast<uint8_t>((1u << count) - 1);
    if (count != 0) {
        st.fuse_values[out] = static_cast<uint8_t>((st.fuse_values[out] & ~mask) | (held & mask));
        st.fuse_given[out] = static_cast<uint8_t>(st.fuse_given[out] | mask);
    }
}

void read_bitstream(reader &r, load_state &st, const xp2_device &d)
{
    jedec_bitstream *b = st.b;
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
        printf(" OK\n");
        b->crc = crc32_update(0, b->data, size);
        printf("CRC32 of data: 0x%08x\n", b->crc);
        b->problem[0] = '\0';
        // The field may give fuses beyond the rows: they count in the fuse checksum.
        count_rows(st);
        read_field_fuses(r, st, static_cast<uint32_t>(d.rows) * static_cast<uint32_t>(d.bits_per_row), l_line);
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

const xp2_device *device_of(int fuse_count)
{
    for (const auto &d : xp2_devices)
        if (d.fuse_count == fuse_count)
            return &d;
    return nullptr;
}

void read_fuse_count(reader &r, load_state &st)
{
    const int line = r.line;
    const field_text f = read_value(r);
    uint64_t count = 0;
    if (st.qf_line != 0) {
        refuse(st, "line %d: a second QF field: expected one fuse count, given on line %d", line, st.qf_line);
        return;
    }
    if (!whole_number(f, 10, INT32_MAX, count)) {
        refuse_value(st, line, "QF", "QF", f, "the fuse count in decimal digits, at most 2147483647");
        return;
    }
    st.qf_line = line;
    st.b->fuse_count = static_cast<int>(count);
    if (device_of(st.b->fuse_count) == nullptr)
        return;
    st.fuses = static_cast<uint32_t>(count);
    const size_t bytes = (st.fuses + 7) / 8;
    st.fuse_values = static_cast<uint8_t *>(calloc(bytes, 1));
    st.fuse_given = static_cast<uint8_t *>(calloc(bytes, 1));
    if (st.fuse_values == nullptr || st.fuse_given == nullptr)
        refuse(st, "line %d: no memory for the %zu bytes of the fuse checksum's fuses", line, 2 * bytes);
}

void read_fuse_field(reader &r, load_state &st)
{
    jedec_bitstream *b = st.b;
    const int l_line = r.line;
    // The address ends at a blank, the line end or the "*"; fuses may follow on the same line.
    const field_text f = read_text(r, [](int c) { return blank(c) || c == '*'; });
    if (f.end == '*')
        unread(r);
    uint64_t address = 0;
    if (!whole_number(f, 10, UINT32_MAX, address)) {
        refuse_value(st, l_line, "L", "L", f, "a fuse address in decimal digits");
        return;
    }
    if (st.fuse_values != nullptr && address >= st.fuses) {
        refuse(st, "line %d: fuse field L%s: expected an address below the fuse count QF%u", l_line, f.text,
               st.fuses);
        return;
    }
    if (address != 0) {
        // Without a device the fuses have no place; their lines pass as unrecognised lines.
        if (st.fuse_values != nullptr)
            read_field_fuses(r, st, static_cast<uint32_t>(address), l_line);
        else if (st.qf_line == 0 && st.uncounted_line == 0)
            st.uncounted_line = l_line;
        return;
    }
    st.seen_array = true;
    const xp2_device *match = device_of(b->fuse_count);
    if (match == nullptr || st.fuse_values == nullptr) {
        printf("No matching device - reading to end of data\n");
        no_device(b, l_line);
        count_fuse_lines(r);
        return;
    }
    printf("Found a matching device, %s\n", match->name);
    read_bitstream(r, st, *match);
}

// At ETX: the fuse checksum over every fuse, then the transmission checksum
// that follows the ETX, when the file has them.
void check_sums(reader &r, load_state &st)
{
    const int etx_line = r.line;
    end_sum(r);
    const field_text f = read_text(r, [](int) { return false; });
    if (st.b->data != nullptr && st.uncounted_line != 0) {
        refuse(st, "line %d: a fuse field before the QF field: expected the fuse count first", st.uncounted_line);
        return;
    }
    if (st.b->data != nullptr && st.has_checksum) {
        const uint16_t sum = fuse_checksum(st);
        if (sum != st.checksum) {
            refuse(st, "line %d: fuse checksum C%04X, but the %u fuses sum to %04X: expected C%04X", st.checksum_line,
                   st.checksum, st.fuses, sum, sum);
            return;
        }
    }
    uint64_t given = 0;
    if (f.length == 0)
        return;
    if (!whole_number(f, 16, 0xFFFF, given)) {
        refuse_value(st, etx_line, "transmission checksum", "", f, "4 hex digits after ETX");
        return;
    }
    const auto stored = static_cast<uint16_t>(r.stored_sum);
    const uint16_t crlf = crlf_sum(r);
    if (given != 0 && given != stored && given != crlf)
        refuse(st, "line %d: transmission checksum %04X after ETX, but the bytes from STX to ETX sum to %04X (%04X "
                   "with CR LF line ends)",
               etx_line, static_cast<unsigned>(given), stored, crlf);
}

// The F field (the state of the fuses no field gives) or the C field (the
// fuse checksum), from the letter `letter` just read.
void read_fuse_setting(reader &r, load_state &st, int letter)
{
    const int line = r.line;
    const field_text f = read_value(r);
    uint64_t v = 0;
    if (letter == 'F' && !whole_number(f, 10, 1, v))
        refuse_value(st, line, "F", "F", f, "0 or 1, the state of the fuses no field gives");
    else if (letter == 'C' && !whole_number(f, 16, 0xFFFF, v))
        refuse_value(st, line, "C", "C", f, "the fuse checksum in hex digits, at most FFFF");
    else if (letter == 'F')
        st.default_fuse = static_cast<int>(v);
    else {
        st.has_checksum = true;
        st.checksum = static_cast<uint16_t>(v);
        st.checksum_line = line;
    }
}

void read_usercode(reader &r, load_state &st, int line)
{
    const field_text f = read_value(r);
    uint64_t v = 0;
    if (!whole_number(f, 16, UINT32_MAX, v)) {
        refuse_value(st, line, "UH", "UH", f, "the usercode in hex digits, at most FFFFFFFF");
        return;
    }
    st.b->usercode = static_cast<uint32_t>(v);
    printf("Read usercode: 0x%08x (not used)\n", st.b->usercode);
}

// How a line of the data section ended the reading, if it did.
enum class data_line { next, etx, end_of_file };

// The QF and UH fields, from the Q or U just read; other Q and U lines are
// passed over.
data_line read_q_or_u(reader &r, load_state &st, int letter)
{
    const int line = r.line;
    const int c = next_char(r);
    if (c == kEnd)
        return data_line::end_of_file;
    if (c == '\n')
        return data_line::next;
    if (letter == 'Q' && c == 'F')
        read_fuse_count(r, st);
    else if (letter == 'U' && c == 'H')
        read_usercode(r, st, line);
    else
        skip_line(r);
    return data_line::next;
}

// A line of the data section, from its first character `c`.
data_line read_data_line(reader &r, load_state &st, int c)
{
    if (c == ETX) {
        printf("Reached end of JEDEC data\n");
        // What follows the transmission is no part of it.
        if (st.seen_array)
            check_sums(r, st);
        else
            problem(st.b, "line %d: the data ends (ETX) without the fuse field at address 0 (L0) expected in it",
                    r.line);
        return data_line::etx;
    }
    if (c == 'L')
        read_fuse_field(r, st);
    else if (c == 'C' || c == 'F')
        read_fuse_setting(r, st, c);
    else if (c == 'Q' || c == 'U')
        return read_q_or_u(r, st, c);
    else
        skip_line(r);
    return data_line::next;
}

// The end of the file before ETX: why the record has no bitstream.
void end_of_file(const reader &r, load_state &st, bool seen_stx)
{
    jedec_bitstream *b = st.b;
    if (!seen_stx)
        problem(b, "end of the file after line %d: expected a line starting with STX (0x02), the start of the data",
                r.line);
    else if (b->data != nullptr)
        refuse(st, "end of the file after line %d: expected ETX (0x03), the end of the data", r.line);
    else if (b->problem[0] == '\0')
        problem(b, "end of the file after line %d: expected the fuse field at address 0 (L0)", r.line);
}

// Lines before the STX line are passed over; the data section is read from
// it to ETX, a refusal or the end of the file.
void read_fields(reader &r, load_state &st)
{
    bool in_data = false;
    while (!st.refused) {
        const int c = next_char(r);
        if (c == kEnd)
            break;
        if (c == '\n')
            continue;
        if (!in_data) {
            in_data = c == STX;
            if (in_data) {
                printf("Found start of JEDEC data\n");
                start_sum(r);
            }
            skip_line(r);
            continue;
        }
        const data_line end = read_data_line(r, st, c);
        if (end == data_line::etx)
            return;
        if (end == data_line::end_of_file)
            break;
    }
    if (!st.refused)
        end_of_file(r, st, in_data);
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
    load_state st{b};
    read_fields(r, st);
    free(st.fuse_values);
    free(st.fuse_given);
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
