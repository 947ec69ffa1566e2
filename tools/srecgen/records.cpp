#include "tools/srecgen/records.h"

#include <cctype>
#include <cstdio>

namespace srecgen {

namespace {

int address_bytes(char type)
{
    switch (type) {
    case '2':
    case '6':
    case '8': return 3;
    case '3':
    case '7': return 4;
    default: return 2;
    }
}

} // namespace

std::string record(char type, uint32_t address, const std::vector<uint8_t> &data, bool good)
{
    const int abytes = address_bytes(type);
    std::vector<uint8_t> bytes;
    bytes.push_back(static_cast<uint8_t>(abytes + data.size() + 1));
    for (int i = abytes - 1; i >= 0; --i)
        bytes.push_back(static_cast<uint8_t>(address >> (8 * i)));
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (uint8_t b : bytes)
        sum += b;
    uint8_t check = static_cast<uint8_t>(~sum);
    if (!good)
        check = static_cast<uint8_t>(check + 1);
    bytes.push_back(check);
    std::string line = "S";
    line += type;
    char pair[3];
    for (uint8_t b : bytes) {
        snprintf(pair, sizeof pair, "%02X", b);
        line += pair;
    }
    return line;
}

std::string ihex_record(uint8_t type, uint16_t address, const std::vector<uint8_t> &data, bool good)
{
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(address >> 8),
                                  static_cast<uint8_t>(address), type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (uint8_t b : bytes)
        sum += b;
    bytes.push_back(static_cast<uint8_t>(0x100 - (sum & 0xFF) + (good ? 0 : 1)));
    std::string line = ":";
    char pair[3];
    for (uint8_t b : bytes) {
        snprintf(pair, sizeof pair, "%02X", b);
        line += pair;
    }
    return line;
}

std::string generate(const std::vector<Block> &blocks, const Options &options)
{
    const std::string eol = options.crlf ? "\r\n" : "\n";
    std::string out;
    auto put = [&](std::string line) {
        if (options.lower)
            for (size_t i = options.ihex ? 1 : 2; i < line.size(); ++i)
                line[i] = static_cast<char>(tolower(static_cast<unsigned char>(line[i])));
        out += line + eol;
        if (options.blank_lines)
            out += eol;
    };
    if (!options.header.empty() && !options.ihex)
        put(record('0', 0, std::vector<uint8_t>(options.header.begin(), options.header.end())));
    for (const auto &t : options.text_lines)
        out += t + eol;
    int index = 0;
    const size_t step = options.record_bytes > 0 ? static_cast<size_t>(options.record_bytes) : 32;
    for (const auto &b : blocks)
        for (size_t at = 0; at < b.data.size(); at += step) {
            const size_t n = std::min(step, b.data.size() - at);
            const std::vector<uint8_t> part(b.data.begin() + static_cast<long>(at),
                                            b.data.begin() + static_cast<long>(at + n));
            const auto address = b.address + static_cast<uint32_t>(at);
            put(options.ihex ? ihex_record(0x00, static_cast<uint16_t>(address), part, index != options.bad_checksum)
                             : record('1', address, part, index != options.bad_checksum));
            ++index;
        }
    if (options.end)
        put(options.ihex ? ihex_record(0x01, 0, {}) : record('9', blocks.empty() ? 0 : blocks.front().address, {}));
    return out;
}

std::vector<uint8_t> pattern(uint32_t address, size_t size, uint32_t seed)
{
    std::vector<uint8_t> out(size);
    uint32_t x = seed * 2654435761u ^ address;
    for (auto &b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x >> 24);
    }
    return out;
}

} // namespace srecgen
