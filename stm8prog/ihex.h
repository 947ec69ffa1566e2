// Intel HEX lines: the shape and checksum of one record with the extended
// address it stands under, and the record text for files this program writes.
#pragma once

#include "stm8prog/record.h"

#include <cstdint>
#include <string>

// Record types: data, end of file, extended segment address, start segment
// address, extended linear address, start linear address.
inline constexpr uint8_t IHEX_DATA = 0x00;
inline constexpr uint8_t IHEX_END = 0x01;
inline constexpr uint8_t IHEX_SEGMENT = 0x02;
inline constexpr uint8_t IHEX_START_SEGMENT = 0x03;
inline constexpr uint8_t IHEX_LINEAR = 0x04;
inline constexpr uint8_t IHEX_START_LINEAR = 0x05;

class ihex_parser {
public:
    // One record line (starting ':'), without its line end; empty when it is
    // sound and `record` is set.  Hexadecimal digits of either case; the
    // start address records are taken and ignored.
    std::string parse_line(const std::string &line, parsed_record &record);

private:
    // Set by the extended address records, added to each data record's address.
    uint32_t base_ = 0;
};

// One record line, without its line end.
std::string ihex_format(uint8_t type, uint16_t address, const uint8_t *data, size_t n);
