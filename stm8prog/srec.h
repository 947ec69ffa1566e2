// Motorola S-record files written into the STM8 record by record: every
// record's checksum is tested, S1 records (16-bit address) are written.
#pragma once

#include <cstdint>

// Nonzero (-1) when the file was opened, every record passed its checksum and
// every S1 write succeeded; 0 otherwise.
int srec_load(const char *path);

// The value of `digits` hexadecimal digits, most significant first.  Digits are
// not validated: anything but '0'-'9' counts as c - 55 ('A' is 10).
int hex_value(const char *text, int digits);

// Converts len + 1 digit pairs (the data and the record checksum) into dest
// and reports whether the 8-bit sum, starting at `sum`, ends at 0xFF.
bool hex_bytes(const char *text, uint8_t *dest, int len, uint8_t sum);
