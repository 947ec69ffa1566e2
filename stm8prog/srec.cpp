#include "stm8prog/srec.h"

#include "stm8prog/text.h"

namespace {

// "S", the type, two count digits; the count's bytes follow as digit pairs.
constexpr size_t kHeaderChars = 4;

// Address bytes of each record type; 0: not a record type.
constexpr int kAddressBytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};

bool upper_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

int hex_digit(char c)
{
    const int u = static_cast<unsigned char>(c);
    return u >= '0' && u <= '9' ? u - '0' : u - 55;
}

parsed_record::kind kind_of(char type)
{
    switch (type) {
    case '1':
    case '2':
    case '3': return parsed_record::kind::data;
    case '5':
    case '6': return parsed_record::kind::count;
    case '7':
    case '8':
    case '9': return parsed_record::kind::end;
    default: return parsed_record::kind::other;
    }
}

} // namespace

std::string srec_parse_line(const std::string &line, parsed_record &record)
{
    const char type = line.size() > 1 ? line[1] : '\0';
    if (type < '0' || type > '9' || kAddressBytes[type - '0'] == 0)
        return line.size() > 1 ? text_format("'S%c' is not a record type", type) : "a record without its type";
    for (size_t i = 2; i < line.size(); ++i)
        if (!upper_hex(line[i]))
            return text_format("character %zu ('%c') is not an upper-case hexadecimal digit", i + 1, line[i]);
    if (line.size() < kHeaderChars)
        return "a record without its byte count";
    const auto count = static_cast<size_t>(hex_value(line.c_str() + 2, 2));
    const size_t digits = line.size() - kHeaderChars;
    if (digits != 2 * count)
        return text_format("the byte count 0x%02zx asks for %zu digits after it, the line holds %zu", count,
                           2 * count, digits);
    const auto address_bytes = static_cast<size_t>(kAddressBytes[type - '0']);
    if (count < address_bytes + 1)
        return text_format("the byte count 0x%02zx leaves no room for the %zu address bytes and the checksum", count,
                           address_bytes);
    uint32_t address = 0;
    uint8_t sum = static_cast<uint8_t>(count);
    for (size_t i = 0; i < address_bytes; ++i) {
        const auto byte = static_cast<uint8_t>(hex_value(line.c_str() + kHeaderChars + 2 * i, 2));
        address = address << 8 | byte;
        sum = static_cast<uint8_t>(sum + byte);
    }
    const size_t n = count - address_bytes - 1;
    if (!hex_bytes(line.c_str() + kHeaderChars + 2 * address_bytes, record.data.data(), static_cast<int>(n), sum)) {
        uint8_t expected = static_cast<uint8_t>(count);
        for (size_t i = 0; i < address_bytes + n; ++i)
            expected = static_cast<uint8_t>(expected + hex_value(line.c_str() + kHeaderChars + 2 * i, 2));
        return text_format("checksum 0x%02x, 0x%02x expected", record.data[n], static_cast<uint8_t>(~expected));
    }
    record.what = kind_of(type);
    record.address = address;
    record.count = address;
    // Only S1-S3 carry data, whatever the length of the others.
    record.n = record.what == parsed_record::kind::data ? n : 0;
    return "";
}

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

std::string srec_format(char type, uint32_t address, const uint8_t *data, size_t n)
{
    const int address_bytes = kAddressBytes[type - '0'];
    std::string line = "S";
    line += type;
    uint8_t sum = 0;
    const auto put = [&](uint8_t b) {
        line += text_format("%02X", b);
        sum = static_cast<uint8_t>(sum + b);
    };
    put(static_cast<uint8_t>(address_bytes + n + 1));
    for (int i = address_bytes - 1; i >= 0; --i)
        put(static_cast<uint8_t>(address >> (8 * i)));
    for (size_t i = 0; i < n; ++i)
        put(data[i]);
    const auto checksum = static_cast<uint8_t>(~sum);
    put(checksum);
    return line;
}
