#include "mezztool/jedec.h"

#include <bit>
#include <cstdlib>
#include <cstring>

namespace {

// ---- CRC-32 ----
//
// One table lookup per byte, eight bytes a step.  Long buffers run as five
// interleaved lanes of 8-byte words, so that the lookups of one lane do not
// wait for those of the others: each lane's register is moved past its own
// word and the four words of the other lanes (as zeros) by the braid tables,
// and the last five words fold the lanes back into one register.

constexpr int kLanes = 5;
constexpr int kWord = 8;

struct crc_tables {
    uint32_t byte[256];          // one byte
    uint32_t slice[8][256];      // byte k of an 8-byte step
    uint32_t braid[kWord][256];  // byte k of a lane's word, then the other lanes' words
};

constexpr uint32_t zero_bytes(const uint32_t *byte, uint32_t reg, int n)
{
    for (int i = 0; i < n; ++i)
        reg = byte[reg & 0xFFu] ^ (reg >> 8);
    return reg;
}

constexpr crc_tables make_crc_tables()
{
    crc_tables c{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t v = i;
        for (int k = 0; k < 8; ++k)
            v = (v & 1u) != 0 ? (v >> 1) ^ 0xEDB88320u : v >> 1;
        c.byte[i] = v;
    }
    for (int i = 0; i < 256; ++i) {
        c.slice[0][i] = c.byte[i];
        for (int k = 1; k < 8; ++k)
            c.slice[k][i] = (c.slice[k - 1][i] >> 8) ^ c.byte[c.slice[k - 1][i] & 0xFFu];
        for (int k = 0; k < kWord; ++k)
            c.braid[k][i] = zero_bytes(c.byte, c.byte[i], kLanes * kWord - k - 1);
    }
    return c;
}

constexpr crc_tables kCrc = make_crc_tables();

[[gnu::always_inline]] inline uint32_t le32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

[[gnu::always_inline]] inline uint64_t le64(const uint8_t *p) { return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32; }

[[gnu::always_inline]] inline uint32_t braid_step(uint64_t w)
{
    const auto &t = kCrc.braid;
    return t[0][w & 0xFFu] ^ t[1][(w >> 8) & 0xFFu] ^ t[2][(w >> 16) & 0xFFu] ^ t[3][(w >> 24) & 0xFFu] ^
           t[4][(w >> 32) & 0xFFu] ^ t[5][(w >> 40) & 0xFFu] ^ t[6][(w >> 48) & 0xFFu] ^ t[7][w >> 56];
}

// A register moved over one 8-byte word (the register already folded into it).
uint32_t word_step(uint64_t w)
{
    for (int k = 0; k < kWord; ++k)
        w = kCrc.byte[w & 0xFFu] ^ (w >> 8);
    return static_cast<uint32_t>(w);
}

// ---- the file, read in blocks ----

constexpr size_t kBlockSize = 65536;
constexpr int kEnd = -1;
constexpr int STX = 0x02;
constexpr int ETX = 0x03;

struct reader {
    FILE *file;
    uint8_t *block;
    size_t pos;
    size_t len;
};

bool refill(reader &r)
{
    r.pos = 0;
    r.len = fread(r.block, 1, kBlockSize, r.file);
    return r.len != 0;
}

int next_char(reader &r)
{
    if (r.pos == r.len && !refill(r))
        return kEnd;
    return r.block[r.pos++];
}

// Passes over the rest of the line and its line end.
void skip_line(reader &r)
{
    for (;;) {
        if (r.pos == r.len && !refill(r))
            return;
        const void *nl = memchr(r.block + r.pos, '\n', r.len - r.pos);
        if (nl != nullptr) {
            r.pos = static_cast<size_t>(static_cast<const uint8_t *>(nl) - r.block) + 1;
            return;
        }
        r.pos = r.len;
    }
}

// The text of a field line after its letters, line end included; grows as needed.
struct line_buffer {
    char *text;
    size_t size;
};

const char *take_rest_of_line(reader &r, line_buffer &line)
{
    size_t used = 0;
    for (;;) {
        if (r.pos == r.len && !refill(r))
            break;
        const void *nl = memchr(r.block + r.pos, '\n', r.len - r.pos);
        const size_t n = nl != nullptr ? static_cast<size_t>(static_cast<const uint8_t *>(nl) - r.block) + 1 - r.pos
                                       : r.len - r.pos;
        if (used + n + 1 > line.size) {
            size_t size = line.size != 0 ? line.size : 256;
            while (used + n + 1 > size)
                size *= 2;
            char *grown = static_cast<char *>(realloc(line.text, size));
            if (grown == nullptr) {
                // Keep what fits: a field's number comes first on its line.
                skip_line(r);
                break;
            }
            line.text = grown;
            line.size = size;
        }
        memcpy(line.text + used, r.block + r.pos, n);
        used += n;
        r.pos += n;
        if (nl != nullptr)
            break;
    }
    if (line.text == nullptr)
        return "";
    line.text[used] = '\0';
    return line.text;
}

// ---- fuse rows ----

static_assert(std::endian::native == std::endian::little, "fuse characters are gathered from little-endian words");
constexpr uint64_t kOnes = 0x0101010101010101u;
constexpr uint64_t kAsciiZeros = 0x3030303030303030u;
// Gathers bit 0 of each of eight bytes, the first byte into the top bit.
constexpr uint64_t kGather = 0x8040201008040201u;

enum class field_end { complete, star, end_of_file };

// Packs the fuse bits that follow the L line into the record's rows.
field_end read_rows(reader &r, jedec_bitstream *b)
{
    uint8_t *row_start = b->data;
    uint8_t *out = row_start;
    int bit = 0; // bits already in *out
    int left = b->bits_per_row;
    int row = 0;
    for (;;) {
        if (r.pos == r.len && !refill(r))
            return field_end::end_of_file;
        // Eight fuse characters at a time while they last.
        while (left >= 8 && r.len - r.pos >= 8) {
            uint64_t v;
            memcpy(&v, r.block + r.pos, 8);
            if ((v & ~kOnes) != kAsciiZeros)
                break;
            const auto byte = static_cast<uint8_t>(((v & kOnes) * kGather) >> 56);
            if (bit == 0) {
                *out++ = byte;
            } else {
                *out = static_cast<uint8_t>(*out | (byte >> bit));
                ++out;
                *out = static_cast<uint8_t>(byte << (8 - bit));
            }
            left -= 8;
            r.pos += 8;
        }
        if (left != 0) {
            if (r.pos == r.len)
                continue;
            const uint8_t c = r.block[r.pos++];
            if (c == '*')
                return field_end::star;
            if (c != '0' && c != '1')
                continue;
            if (c == '1')
                *out = static_cast<uint8_t>(*out | (0x80u >> bit));
            if (++bit == 8) {
                bit = 0;
                ++out;
            }
            --left;
            if (left != 0)
                continue;
        }
        ++row;
        if (row == b->rows)
            return field_end::complete;
        if (row % 128 == 0) {
            printf(".");
            fflush(stdout);
        }
        row_start += b->bytes_per_row;
        out = row_start;
        bit = 0;
        left = b->bits_per_row;
    }
}

void read_bitstream(reader &r, jedec_bitstream *b, const xp2_device &d)
{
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
        return;
    }
    printf("Reading bitstream data: ");
    fflush(stdout);
    switch (read_rows(r, b)) {
    case field_end::complete:
        skip_line(r);
        printf(" OK\n");
        b->crc = crc32_update(0, b->data, size);
        printf("CRC32 of data: 0x%08x\n", b->crc);
        return;
    case field_end::star:
        printf("\nReached end of bitstream data prematurely!\n");
        skip_line(r);
        break;
    case field_end::end_of_file: printf("\nError reading bitstream data!\n"); break;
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

void read_fields(reader &r, jedec_bitstream *b, line_buffer &line)
{
    bool in_data = false;
    int width = 0;
    for (;;) {
        const int c0 = next_char(r);
        if (c0 == kEnd)
            return;
        if (c0 == '\n')
            continue;
        if (!in_data) {
            if (c0 == STX) {
                printf("Found start of JEDEC data\n");
                in_data = true;
            }
            skip_line(r);
            continue;
        }
        if (c0 == ETX) {
            printf("Reached end of JEDEC data\n");
            in_data = false;
            skip_line(r);
            continue;
        }
        if (c0 == 'L') {
            uint32_t address = 0;
            width = jedec_number(take_rest_of_line(r, line), width, 10, &address);
            if (address != 0)
                continue;
            const xp2_device *match = nullptr;
            for (const auto &d : xp2_devices)
                if (match == nullptr && d.fuse_count == b->fuse_count)
                    match = &d;
            if (match == nullptr) {
                printf("No matching device - reading to end of data\n");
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
                return;
            if (c1 == '\n')
                continue;
            if (c0 == 'Q' && c1 == 'F') {
                uint32_t count = 0;
                width = jedec_number(take_rest_of_line(r, line), 0, 10, &count);
                b->fuse_count = static_cast<int>(count);
                continue;
            }
            if (c0 == 'U' && c1 == 'H') {
                jedec_number(take_rest_of_line(r, line), 0, 16, &b->usercode);
                printf("Read usercode: 0x%08x (not used)\n", b->usercode);
                continue;
            }
        }
        skip_line(r);
    }
}

} // namespace

uint32_t crc32_update(uint32_t crc, const uint8_t *bytes, size_t length)
{
    crc = ~crc;
    constexpr size_t kBlock = kLanes * kWord;
    if (length >= 2 * kBlock) {
        static_assert(kLanes == 5, "five lanes below");
        size_t blocks = length / kBlock;
        uint32_t c0 = crc, c1 = 0, c2 = 0, c3 = 0, c4 = 0;
        for (; blocks > 1; --blocks) {
            c0 = braid_step(c0 ^ le64(bytes));
            c1 = braid_step(c1 ^ le64(bytes + 8));
            c2 = braid_step(c2 ^ le64(bytes + 16));
            c3 = braid_step(c3 ^ le64(bytes + 24));
            c4 = braid_step(c4 ^ le64(bytes + 32));
            bytes += kBlock;
            length -= kBlock;
        }
        crc = word_step(c0 ^ le64(bytes));
        crc = word_step(c1 ^ crc ^ le64(bytes + 8));
        crc = word_step(c2 ^ crc ^ le64(bytes + 16));
        crc = word_step(c3 ^ crc ^ le64(bytes + 24));
        crc = word_step(c4 ^ crc ^ le64(bytes + 32));
        bytes += kBlock;
        length -= kBlock;
    }
    const auto &t = kCrc.slice;
    while (length >= 8) {
        const uint32_t lo = crc ^ le32(bytes);
        const uint32_t hi = le32(bytes + 4);
        crc = t[7][lo & 0xFFu] ^ t[6][(lo >> 8) & 0xFFu] ^ t[5][(lo >> 16) & 0xFFu] ^ t[4][lo >> 24] ^
              t[3][hi & 0xFFu] ^ t[2][(hi >> 8) & 0xFFu] ^ t[1][(hi >> 16) & 0xFFu] ^ t[0][hi >> 24];
        bytes += 8;
        length -= 8;
    }
    while (length-- != 0)
        crc = kCrc.byte[(crc ^ *bytes++) & 0xFFu] ^ (crc >> 8);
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
    b->file = fopen(path, "rb");
    if (b->file == nullptr) {
        printf("Can't open file \"%s\"\n", path);
        free(b);
        return nullptr;
    }
    uint8_t block[kBlockSize];
    reader r{b->file, block, 0, 0};
    line_buffer line{nullptr, 0};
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
