#include "stm8prog/ihex.h"

#include "stm8prog/text.h"

namespace {

// ':', the length, the 16-bit address and the type: 9 characters; then the
// data and the checksum as digit pairs.
constexpr size_t kHeaderChars = 9;

int digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

uint8_t byte_at(const std::string &line, size_t at)
{
    return static_cast<uint8_t>(16 * digit(line[at]) + digit(line[at + 1]));
}

// The data length each type other than data must have.
int fixed_length(uint8_t type)
{
    switch (type) {
    case IHEX_END: return 0;
    case IHEX_SEGMENT:
    case IHEX_LINEAR: return 2;
    case IHEX_START_SEGMENT:
    case IHEX_START_LINEAR: return 4;
    default: return -1;
    }
}

} // namespace

std::string ihex_parser::parse_line(const std::string &line, parsed_record &record)
{
    for (size_t i = 1; i < line.size(); ++i)
        if (digit(line[i]) < 0)
            return text_format("character %zu ('%c') is not a hexadecimal digit", i + 1, line[i]);
    if (line.size() < kHeaderChars + 2)
        return "a record too short for its length, address, type and checksum";
    const size_t n = byte_at(line, 1);
    const size_t digits = line.size() - kHeaderChars;
    if (digits != 2 * n + 2)
        return text_format("the length 0x%02zx asks for %zu digits after the type, the line holds %zu", n, 2 * n + 2,
                           digits);
    uint8_t sum = 0;
    for (size_t at = 1; at < line.size(); at += 2)
        sum = static_cast<uint8_t>(sum + byte_at(line, at));
    if (sum != 0) {
        const uint8_t given = byte_at(line, line.size() - 2);
        return text_format("checksum 0x%02x, 0x%02x expected", given, static_cast<uint8_t>(given - sum));
    }
    const uint16_t offset = static_cast<uint16_t>(byte_at(line, 3) << 8 | byte_at(line, 5));
    const uint8_t type = byte_at(line, 7);
    for (size_t i = 0; i < n; ++i)
        record.data[i] = byte_at(line, kHeaderChars + 2 * i);
    record.n = 0;
    if (type == IHEX_DATA) {
        record.what = parsed_record::kind::data;
        record.address = uint64_t{base_} + offset;
        record.n = n;
        return "";
    }
    if (fixed_length(type) < 0)
        return text_format("0x%02x is not a record type (00 to 05)", type);
    if (static_cast<int>(n) != fixed_length(type))
        return text_format("a type 0x%02x record has %d data bytes, not %zu", type, fixed_length(type), n);
    const uint32_t value = static_cast<uint32_t>(record.data[0]) << 8 | record.data[1];
    if (type == IHEX_SEGMENT)
        base_ = value << 4;
    else if (type == IHEX_LINEAR)
        base_ = value << 16;
    record.what = type == IHEX_END ? parsed_record::kind::end : parsed_record::kind::other;
    return "";
}

std::string ihex_format(uint8_t type, uint16_t address, const uint8_t *data, size_t n)
{
    std::string line = ":";
    uint8_t sum = 0;
    const auto put = [&](uint8_t b) {
        line += text_format("%02X", b);
        sum = static_cast<uint8_t>(sum + b);
    };
    put(static_cast<uint8_t>(n));
    put(static_cast<uint8_t>(address >> 8));
    put(static_cast<uint8_t>(address));
    put(type);
    for (size_t i = 0; i < n; ++i)
        put(data[i]);
    const auto checksum = static_cast<uint8_t>(-sum);
    put(checksum);
    return line;
}
