// A file for the STM8, Motorola S-record or Intel HEX (told apart by its
// first record character), read line by line straight into one checked
// image before anything reaches a card: every record's shape and checksum,
// the memory areas the file's kind may write, the option bytes that would put
// the card out of the bootloader's reach, addresses given two values, and an
// end record after the last data.  No I/O to the card.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

// Where a file's data may go: the user's program goes to flash, data EEPROM
// and option bytes; the erase/write routines live in RAM.
enum class image_target { user, ram_routines };

enum class image_format { srec, ihex };

// Nothing a valid file for the 32 KB part holds comes near these: its whole
// memory fits in well under 1 MB of either format, and no record is longer
// than 521 characters.
inline constexpr size_t IMAGE_FILE_MAX = 4u << 20;
inline constexpr size_t IMAGE_LINE_MAX = 1024;

// One record in file order (one progress dot each when written record by
// record).  Records with data hold no bytes of their own: every address has
// one value in the image.
struct image_record {
    uint16_t address; // of the first data byte (0 without data)
    uint16_t size;    // data bytes
    int32_t line;     // 1-based line of the file
};

struct stm8_image {
    image_format format = image_format::srec;
    std::vector<image_record> records;
    // The data by address (every data address of the part lies below 64 KB).
    std::vector<uint8_t> bytes;
    std::vector<bool> covered;
    // The records' data bytes, an address given twice counted twice.
    size_t data_bytes = 0;
    // Set when the file was refused: the 1-based line (0: the file as a
    // whole) and the reason; open_errno when it could not be opened.
    int error_line = 0;
    std::string error;
    int open_errno = 0;

    const uint8_t *data(const image_record &r) const { return bytes.data() + r.address; }
};

// 0 when the file was read and every record is sound; otherwise 1 and
// `image` says which line and why (an open or read error included).  The
// file is opened without waiting (a FIFO or a device is refused, never waited
// on), and a stop signal ends the reading.
[[nodiscard]] int image_read(const char *path, image_target target, stm8_image &image);

// image_read, and a file with no data refused too: empty when the image can be
// sent, otherwise the message that says why not, with its line end ("Couldn't
// find file" for a missing user file, "Couldn't open file", or "ERROR: PATH
// line N: reason").
std::string image_load(const char *path, image_target target, stm8_image &image);

// What a path names that is not a regular file, for messages ("a FIFO").
const char *file_kind(mode_t mode);

// The image's data gathered into aligned STM8_BLOCK-byte blocks, keyed by
// their first address.
struct image_block {
    std::array<uint8_t, 128> data{};
    std::array<bool, 128> covered{};
    bool whole() const;
};
std::map<uint32_t, image_block> image_blocks(const stm8_image &image);
