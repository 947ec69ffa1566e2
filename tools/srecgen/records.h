// Motorola S-record text for test inputs: S0 header, S1 data records, S9 end
// record, with the defects the loader must cope with on request; or the same
// data as Intel HEX (data records and the end record).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace srecgen {

struct Block {
    uint32_t address;
    std::vector<uint8_t> data;
};

struct Options {
    std::string header;                  // S0 text; empty: no S0 record
    int record_bytes = 32;               // data bytes per S1 record
    bool crlf = false;                   // CR LF line ends instead of LF
    bool lower = false;                  // lower-case hex digits
    int bad_checksum = -1;               // 0-based S1 record whose checksum is off by one
    bool blank_lines = false;            // a blank line after every record
    std::vector<std::string> text_lines; // lines placed after the header
    bool end = true;                     // S9 end record
    bool ihex = false;                   // Intel HEX instead (no header record)
};

// One record line without its line end.  type is '0'-'9'; S0/S1/S5/S9 carry
// a 16-bit address, S2/S6/S8 24 bits, S3/S7 32 bits.  good = false: the checksum
// is off by one.
std::string record(char type, uint32_t address, const std::vector<uint8_t> &data, bool good = true);

// One Intel HEX record line without its line end (16-bit address).
std::string ihex_record(uint8_t type, uint16_t address, const std::vector<uint8_t> &data, bool good = true);

std::string generate(const std::vector<Block> &blocks, const Options &options);

// Deterministic filler bytes for an image.
std::vector<uint8_t> pattern(uint32_t address, size_t size, uint32_t seed = 1);

} // namespace srecgen
