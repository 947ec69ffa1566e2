// Reads a Motorola S-record file whole and checks it before anything reaches
// a card: every record's shape and checksum, and that its data lies where the
// file's kind may write.  No I/O to the card.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// One record as the file gives it (S0 to S9); data records carry their bytes.
struct srec_record {
    char type;
    uint32_t address;
    std::vector<uint8_t> data;
    int line;
};

struct srec_image {
    std::vector<srec_record> records;
    size_t data_bytes = 0;
    // Set when the file was refused: the 1-based line (0: the file as a
    // whole) and the reason.
    int error_line = 0;
    std::string error;
};

// The file's data gathered into aligned STM8_BLOCK-byte blocks, keyed by
// their first address (later records win where records overlap).
struct srec_block {
    std::array<uint8_t, 128> data{};
    std::array<bool, 128> covered{};
    bool whole() const;
};
std::map<uint32_t, srec_block> srec_blocks(const srec_image &image);

// Where a file's data may go: the user's program goes to flash, data EEPROM
// and option bytes; the erase/write routines live in RAM.
enum class srec_target { user, ram_routines };

// True when the file was read and every record is sound; otherwise `image`
// says which line and why (a read error included).
[[nodiscard]] bool srec_read(const char *path, srec_target target, srec_image &image);

// One record line, without its line end: S1, S5 and S9 carry a 16-bit
// address, S2 and S8 24 bits, S3 and S7 32 bits.
std::string srec_format(char type, uint32_t address, const uint8_t *data, size_t n);

// The value of `digits` hexadecimal digits, most significant first.  Digits are
// not validated: anything but '0'-'9' counts as c - 55 ('A' is 10).
int hex_value(const char *text, int digits);

// Converts len + 1 digit pairs (the data and the record checksum) into dest
// and reports whether the 8-bit sum, starting at `sum`, ends at 0xFF.
bool hex_bytes(const char *text, uint8_t *dest, int len, uint8_t sum);
