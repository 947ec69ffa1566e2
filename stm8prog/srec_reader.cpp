#include "stm8prog/srec_reader.h"

#include "stm8prog/stm8.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace {

// "S", the type, two count digits; the count's bytes follow as digit pairs.
constexpr size_t kHeaderChars = 4;

// Address bytes of each record type; 0: not a record type.
constexpr int kAddressBytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};

bool is_data(char type) { return type == '1' || type == '2' || type == '3'; }

bool upper_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

int hex_digit(char c)
{
    const int u = static_cast<unsigned char>(c);
    return u >= '0' && u <= '9' ? u - '0' : u - 55;
}

bool inside(const stm8_area &a, uint32_t address, size_t n)
{
    return address >= a.start && address - a.start + n <= a.size;
}

bool allowed(srec_target target, uint32_t address, size_t n)
{
    if (target == srec_target::ram_routines)
        return inside(STM8_RAM, address, n);
    return inside(STM8_FLASH, address, n) || inside(STM8_EEPROM, address, n) || inside(STM8_OPTION, address, n);
}

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...)
{
    char text[160];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

// One line without its line end; empty when it is sound and `record` is set.
std::string parse_line(const std::string &line, srec_target target, srec_record &record)
{
    const char type = line.size() > 1 ? line[1] : '\0';
    if (type < '0' || type > '9' || kAddressBytes[type - '0'] == 0)
        return line.size() > 1 ? format("'S%c' is not a record type", type) : "a record without its type";
    for (size_t i = 2; i < line.size(); ++i)
        if (!upper_hex(line[i]))
            return format("character %zu ('%c') is not an upper-case hexadecimal digit", i + 1, line[i]);
    if (line.size() < kHeaderChars)
        return "a record without its byte count";
    const auto count = static_cast<size_t>(hex_value(line.c_str() + 2, 2));
    const size_t digits = line.size() - kHeaderChars;
    if (digits != 2 * count)
        return format("the byte count 0x%02zx asks for %zu digits after it, the line holds %zu", count, 2 * count,
                      digits);
    const auto address_bytes = static_cast<size_t>(kAddressBytes[type - '0']);
    if (count < address_bytes + 1)
        return format("the byte count 0x%02zx leaves no room for the %zu address bytes and the checksum", count,
                      address_bytes);
    uint32_t address = 0;
    uint8_t sum = static_cast<uint8_t>(count);
    for (size_t i = 0; i < address_bytes; ++i) {
        const auto byte = static_cast<uint8_t>(hex_value(line.c_str() + kHeaderChars + 2 * i, 2));
        address = address << 8 | byte;
        sum = static_cast<uint8_t>(sum + byte);
    }
    const size_t n = count - address_bytes - 1;
    record.type = type;
    record.address = address;
    record.data.assign(n + 1, 0);
    if (!hex_bytes(line.c_str() + kHeaderChars + 2 * address_bytes, record.data.data(), static_cast<int>(n), sum)) {
        uint8_t expected = static_cast<uint8_t>(count);
        for (size_t i = 0; i < address_bytes + n; ++i)
            expected = static_cast<uint8_t>(expected + hex_value(line.c_str() + kHeaderChars + 2 * i, 2));
        return format("checksum 0x%02x, 0x%02x expected", record.data[n], static_cast<uint8_t>(~expected));
    }
    record.data.pop_back();
    if (!is_data(type))
        record.data.clear();
    else if (n > 0 && !allowed(target, address, n))
        return format("data at 0x%04x-0x%04x lies outside %s of the 32 KB part", address,
                      address + static_cast<uint32_t>(n) - 1,
                      target == srec_target::ram_routines ? "the RAM"
                                                          : "the flash, data EEPROM and option bytes");
    return "";
}

// The whole file, or false with errno set.
bool slurp(FILE *f, std::string &text)
{
    char chunk[4096];
    size_t got = 0;
    while ((got = fread(chunk, 1, sizeof chunk, f)) > 0)
        text.append(chunk, got);
    return ferror(f) == 0;
}

} // namespace

int hex_value(const char *text, int digits)
{
    int value = 0;
    for (int i = 0; i < digits; ++i)
        value = value * 16 + hex_digit(text[i]);
    return value;
}

bool hex_bytes(const char *text, uint8_t *dest, int len, uint8_t sum)
{
    for (int i = 0; i <= len; ++i) {
        const auto byte = static_cast<uint8_t>(16 * hex_digit(text[2 * i]) + hex_digit(text[2 * i + 1]));
        dest[i] = byte;
        sum = static_cast<uint8_t>(sum + byte);
    }
    return sum == 0xFF;
}

bool srec_read(const char *path, srec_target target, srec_image &image)
{
    image = srec_image{};
    struct stat st {};
    if (stat(path, &st) != 0) {
        image.error = strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        image.error = "not a regular file";
        return false;
    }
    FILE *f = fopen(path, "rb");
    if (f == nullptr) {
        image.error = strerror(errno);
        return false;
    }
    std::string text;
    const bool read = slurp(f, text);
    const int read_errno = errno;
    fclose(f);
    if (!read) {
        image.error = std::string("read error: ") + strerror(read_errno);
        return false;
    }
    // CR, LF and CR LF each end a line.
    int number = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n' ? 2 : 1);
        ++number;
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        // Blank lines and text are not records.
        if (line.empty() || line[0] != 'S')
            continue;
        srec_record record{};
        record.line = number;
        const std::string error = parse_line(line, target, record);
        if (!error.empty()) {
            image.error_line = number;
            image.error = error;
            return false;
        }
        image.data_bytes += record.data.size();
        image.records.push_back(std::move(record));
    }
    return true;
}

bool srec_block::whole() const
{
    return std::all_of(covered.begin(), covered.end(), [](bool c) { return c; });
}

std::map<uint32_t, srec_block> srec_blocks(const srec_image &image)
{
    static_assert(sizeof(srec_block{}.data) == STM8_BLOCK);
    std::map<uint32_t, srec_block> blocks;
    for (const auto &r : image.records)
        for (size_t i = 0; i < r.data.size(); ++i) {
            const uint32_t at = r.address + static_cast<uint32_t>(i);
            srec_block &b = blocks[at - at % STM8_BLOCK];
            b.data[at % STM8_BLOCK] = r.data[i];
            b.covered[at % STM8_BLOCK] = true;
        }
    return blocks;
}

std::string srec_format(char type, uint32_t address, const uint8_t *data, size_t n)
{
    const int address_bytes = kAddressBytes[type - '0'];
    std::string line = "S";
    line += type;
    char pair[3];
    const auto put = [&](uint8_t b, uint8_t &sum) {
        snprintf(pair, sizeof pair, "%02X", b);
        line += pair;
        sum = static_cast<uint8_t>(sum + b);
    };
    uint8_t sum = 0;
    put(static_cast<uint8_t>(address_bytes + n + 1), sum);
    for (int i = address_bytes - 1; i >= 0; --i)
        put(static_cast<uint8_t>(address >> (8 * i)), sum);
    for (size_t i = 0; i < n; ++i)
        put(data[i], sum);
    uint8_t ignored = 0;
    put(static_cast<uint8_t>(~sum), ignored);
    return line;
}
