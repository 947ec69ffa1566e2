// Motorola S-record lines: the shape and checksum of one record, and the
// record text for files this program writes.
#pragma once

#include "stm8prog/record.h"

#include <string>

// One record line (starting "S" and a digit), without its line end; empty
// when it is sound and `record` is set.  S1 and S5 carry a 16-bit address,
// S2, S6 and S8 24 bits, S3 and S7 32 bits; S1-S3 carry data, S5 and S6 the
// number of data records before them, S7-S9 end the data.
std::string srec_parse_line(const std::string &line, parsed_record &record);

// One record line, without its line end.
std::string srec_format(char type, uint32_t address, const uint8_t *data, size_t n);

// The value of `digits` hexadecimal digits, most significant first.  Digits are
// not validated: anything but '0'-'9' counts as c - 55 ('A' is 10).
int hex_value(const char *text, int digits);

// Converts len + 1 digit pairs (the data and the record checksum) into dest
// and reports whether the 8-bit sum, starting at `sum`, ends at 0xFF.
bool hex_bytes(const char *text, uint8_t *dest, int len, uint8_t sum);
