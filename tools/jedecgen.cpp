// jedecgen: writes JEDEC fuse files for the XP2 devices, well formed or with
// the defects that broken transfers and hand edits produce.
//
//   jedecgen [options] -o FILE     (jedecgen --help lists them)
#include "mezztool/jedec.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr const char *kUsage =
    "usage: jedecgen [options] -o FILE\n"
    "  --device NAME     LFXP2-5E (default), LFXP2-8E, LFXP2-17E, LFXP2-30E, LFXP2-40E\n"
    "  --seed N          random fuses from this seed (default 1)\n"
    "  --fill 0|1        every fuse the same\n"
    "  --from PACKED     fuse rows packed as the reader keeps them (rows x bytes per row)\n"
    "  --layout L        vendor (default): notes, each row wrapped at 80 characters;\n"
    "                    wrapped: the array as one run wrapped at 80; rows: one row per line\n"
    "  --lf              LF line ends instead of CR LF\n"
    "  --usercode HEX    the UH field (default FFFFFFFF)\n"
    "  --defect D        short: one fuse missing before the \"*\"; truncated: the file ends\n"
    "                    inside the fuse data; fuse-count: a QF that no device has\n"
    "  --packed FILE     also write the packed rows\n"
    "  --crc             print the CRC-32 of the packed rows\n";

[[noreturn]] void usage(const char *why)
{
    fprintf(stderr, "jedecgen: %s\n%s", why, kUsage);
    exit(2);
}

// Bit by bit, independent of the reader's table-driven one.
uint32_t crc32_bitwise(const std::vector<uint8_t> &data)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (const uint8_t b : data) {
        crc ^= b;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1u) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

bool write_file(const std::string &path, const std::string &contents)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) {
        perror(path.c_str());
        return false;
    }
    const bool ok = fwrite(contents.data(), 1, contents.size(), f) == contents.size();
    return fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char **argv)
{
    const xp2_device *dev = &xp2_devices[0];
    uint32_t seed = 1;
    int fill = -1;
    std::string from, layout = "vendor", defect, output, packed_path;
    bool crlf = true, print_crc = false;
    uint32_t usercode = 0xFFFFFFFFu;

    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usage(("missing value after " + a).c_str());
            return argv[++i];
        };
        if (a == "--help") {
            fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--device") {
            const std::string name = value();
            dev = nullptr;
            for (const auto &d : xp2_devices)
                if (name == d.name)
                    dev = &d;
            if (dev == nullptr)
                usage(("unknown device " + name).c_str());
        } else if (a == "--seed") {
            seed = static_cast<uint32_t>(strtoul(value().c_str(), nullptr, 0));
        } else if (a == "--fill") {
            const std::string v = value();
            if (v != "0" && v != "1")
                usage("--fill takes 0 or 1");
            fill = v[0] - '0';
        } else if (a == "--from") {
            from = value();
        } else if (a == "--layout") {
            layout = value();
            if (layout != "vendor" && layout != "wrapped" && layout != "rows")
                usage("--layout takes vendor, wrapped or rows");
        } else if (a == "--lf") {
            crlf = false;
        } else if (a == "--usercode") {
            usercode = static_cast<uint32_t>(strtoul(value().c_str(), nullptr, 16));
        } else if (a == "--defect") {
            defect = value();
            if (defect != "short" && defect != "truncated" && defect != "fuse-count")
                usage("--defect takes short, truncated or fuse-count");
        } else if (a == "--packed") {
            packed_path = value();
        } else if (a == "--crc") {
            print_crc = true;
        } else if (a == "-o") {
            output = value();
        } else {
            usage(("unknown option " + a).c_str());
        }
    }
    if (output.empty())
        usage("no output file (-o)");

    const int bytes_per_row = xp2_bytes_per_row(*dev);
    const size_t packed_size = static_cast<size_t>(dev->rows) * static_cast<size_t>(bytes_per_row);
    std::vector<uint8_t> packed(packed_size, 0);
    if (!from.empty()) {
        FILE *f = fopen(from.c_str(), "rb");
        if (f == nullptr || fread(packed.data(), 1, packed_size, f) != packed_size) {
            fprintf(stderr, "jedecgen: %s does not hold %zu bytes of %s rows\n", from.c_str(), packed_size, dev->name);
            return 1;
        }
        fclose(f);
    }
    std::mt19937 random(seed);
    for (int r = 0; r < dev->rows; ++r)
        for (int b = 0; b < dev->bits_per_row; ++b) {
            uint8_t &byte = packed[static_cast<size_t>(r) * static_cast<size_t>(bytes_per_row) + static_cast<size_t>(b / 8)];
            const uint8_t mask = static_cast<uint8_t>(0x80u >> (b % 8));
            int bit = (byte & mask) != 0;
            if (from.empty())
                bit = fill >= 0 ? fill : static_cast<int>(random() & 1u);
            byte = static_cast<uint8_t>(bit != 0 ? (byte | mask) : (byte & ~mask));
        }
    // Whatever the source, pad bits are 0.
    const int pad = bytes_per_row * 8 - dev->bits_per_row;
    if (pad != 0)
        for (int r = 0; r < dev->rows; ++r)
            packed[static_cast<size_t>(r + 1) * static_cast<size_t>(bytes_per_row) - 1] &= static_cast<uint8_t>(0xFFu << pad);

    // The fuses in file order: the array, then the fuses beyond it (all 1).
    const int array_fuses = dev->rows * dev->bits_per_row;
    std::string fuses;
    fuses.reserve(static_cast<size_t>(dev->fuse_count));
    for (int r = 0; r < dev->rows; ++r)
        for (int b = 0; b < dev->bits_per_row; ++b)
            fuses += (packed[static_cast<size_t>(r) * static_cast<size_t>(bytes_per_row) + static_cast<size_t>(b / 8)] &
                      (0x80u >> (b % 8))) != 0
                         ? '1'
                         : '0';
    const int extra = dev->fuse_count - array_fuses;
    fuses.append(static_cast<size_t>(extra), '1');

    std::vector<uint8_t> fuse_bytes((fuses.size() + 7) / 8, 0);
    for (size_t n = 0; n < fuses.size(); ++n)
        if (fuses[n] == '1')
            fuse_bytes[n / 8] = static_cast<uint8_t>(fuse_bytes[n / 8] | (1u << (n % 8)));
    unsigned fuse_checksum = 0;
    for (const uint8_t b : fuse_bytes)
        fuse_checksum = (fuse_checksum + b) & 0xFFFFu;

    const std::string eol = crlf ? "\r\n" : "\n";
    const int width = static_cast<int>(std::to_string(dev->fuse_count).size());
    auto address = [width](int a) {
        char buf[32];
        snprintf(buf, sizeof buf, "L%0*d", width, a);
        return std::string(buf);
    };
    std::string out = "\x02*" + eol;
    if (layout == "vendor") {
        out += "NOTE JEDEC fuse file written by jedecgen.*" + eol;
        out += "NOTE DEVICE NAME:\t" + std::string(dev->name) + "-5TN144C*" + eol;
        out += "NOTE PIN ASSIGNMENTS*" + eol;
        out += "NOTE PINS CLK : 21 : in*" + eol;
        out += "QP144*" + eol;
    } else {
        out += "NOTE hand edited, " + layout + " layout*" + eol;
    }
    int qf = dev->fuse_count;
    if (defect == "fuse-count")
        qf = array_fuses != dev->fuse_count ? array_fuses : dev->fuse_count + 1;
    out += "QF" + std::to_string(qf) + "*" + eol;
    if (layout == "vendor")
        out += "G0*" + eol + "F0*" + eol;
    out += address(0) + eol;

    std::string array = fuses.substr(0, static_cast<size_t>(array_fuses));
    if (defect == "short")
        array.pop_back();
    const size_t row_chars = static_cast<size_t>(dev->bits_per_row);
    size_t column = 0;
    for (size_t n = 0; n < array.size(); ++n) {
        const bool row_start = n % row_chars == 0;
        if (n != 0 && ((layout == "rows" && row_start) || (layout == "vendor" && (row_start || column == 80)) ||
                       (layout == "wrapped" && column == 80))) {
            out += eol;
            column = 0;
        }
        if (defect == "truncated" && n == array.size() / 2) {
            write_file(output, out);
            return 0;
        }
        out += array[n];
        ++column;
    }
    out += "*" + eol;
    if (extra > 0) {
        out += "NOTE SED_CRC = 0xFFFFFFFF*" + eol;
        out += address(array_fuses) + eol + fuses.substr(static_cast<size_t>(array_fuses)) + "*" + eol;
    }
    char tail[64];
    snprintf(tail, sizeof tail, "C%04X*", fuse_checksum);
    out += tail + eol;
    snprintf(tail, sizeof tail, "UH%08X*", usercode);
    out += tail + eol;
    out += "\x03";
    unsigned transmission = 0;
    for (const char c : out.substr(out.find('\x02')))
        transmission = (transmission + static_cast<unsigned char>(c)) & 0xFFFFu;
    snprintf(tail, sizeof tail, "%04X", transmission);
    out += tail + eol;

    if (!write_file(output, out))
        return 1;
    if (!packed_path.empty() && !write_file(packed_path, std::string(packed.begin(), packed.end())))
        return 1;
    if (print_crc)
        printf("0x%08x\n", crc32_bitwise(packed));
    return 0;
}
