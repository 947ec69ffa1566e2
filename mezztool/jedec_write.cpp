#include "mezztool/jedec_write.h"

#include <cstring>
#include <string>

namespace {

// The vendor's tools wrap each row's fuses at this many a line.
constexpr int kFusesPerLine = 80;

// The text as it goes out, with the sums the checksums need.
struct writer {
    FILE *out;
    uint32_t sum = 0; // of every byte written, STX to ETX while they are
    bool ok = true;

    void put(const char *text, size_t length)
    {
        for (size_t i = 0; i < length; ++i)
            sum += static_cast<unsigned char>(text[i]);
        ok = ok && fwrite(text, 1, length, out) == length;
    }
    void put(const std::string &text) { put(text.data(), text.size()); }
};

// Fuse n of the file counts as bit n % 8 of byte n / 8 in the fuse checksum.
struct fuse_sum {
    uint32_t sum = 0;
    void add(uint32_t n, bool one)
    {
        if (one)
            sum += 1u << (n % 8);
    }
};

} // namespace

int jedec_write(FILE *out, const xp2_device &device, const uint8_t *rows, uint32_t usercode, const char *note)
{
    writer w{out};
    fuse_sum checksum;
    const char *eol = "\r\n";
    char line[160];
    w.put("\x02*\r\n");
    snprintf(line, sizeof line, "NOTE %s*\r\nNOTE DEVICE NAME:\t%s*\r\nQF%d*\r\nG0*\r\nF0*\r\n", note, device.name,
             device.fuse_count);
    w.put(line, strlen(line));
    const int width = snprintf(nullptr, 0, "%d", device.fuse_count);
    snprintf(line, sizeof line, "L%0*d\r\n", width, 0);
    w.put(line, strlen(line));

    const int bytes_per_row = xp2_bytes_per_row(device);
    const auto array = static_cast<uint32_t>(device.rows) * static_cast<uint32_t>(device.bits_per_row);
    std::string text;
    text.reserve(static_cast<size_t>(device.bits_per_row) + 32);
    for (int row = 0; row < device.rows; ++row) {
        const uint8_t *in = rows + static_cast<size_t>(row) * static_cast<size_t>(bytes_per_row);
        const auto first = static_cast<uint32_t>(row) * static_cast<uint32_t>(device.bits_per_row);
        text.clear();
        for (int k = 0; k < device.bits_per_row; ++k) {
            if (k != 0 && k % kFusesPerLine == 0)
                text += eol;
            const bool one = ((in[k / 8] >> (7 - k % 8)) & 1u) != 0;
            checksum.add(first + static_cast<uint32_t>(k), one);
            text += one ? '1' : '0';
        }
        text += row + 1 == device.rows ? "*\r\n" : eol;
        w.put(text);
    }
    // The fuses beyond the rows, as the vendor's files have them: all ones.
    const auto extra = static_cast<uint32_t>(device.fuse_count) - array;
    if (extra > 0) {
        snprintf(line, sizeof line, "L%0*u\r\n", width, array);
        w.put(line, strlen(line));
        for (uint32_t n = array; n < array + extra; ++n)
            checksum.add(n, true);
        w.put(std::string(extra, '1') + "*\r\n");
    }
    snprintf(line, sizeof line, "C%04X*\r\nUH%08X*\r\n\x03", checksum.sum & 0xFFFFu, usercode);
    w.put(line, strlen(line));
    snprintf(line, sizeof line, "%04X\r\n", w.sum & 0xFFFFu);
    w.ok = w.ok && fputs(line, out) >= 0;
    return w.ok ? 0 : 1;
}
