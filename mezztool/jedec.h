// JEDEC fuse files of the Lattice XP2 family: the device table, the reader
// that packs the fuse array into whole-byte rows, and the CRC-32 of the packed
// rows that the XP2 programming writes as the usercode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

struct xp2_device {
    const char *name;
    uint32_t jedec_id;
    int rows;
    int bits_per_row;
    int fuse_count; // the QF value of the device's files
    int pad_bits;
};

// Searched in this order; the first row is the device fitted on the mezzanine.
inline constexpr xp2_device xp2_devices[] = {
    {"LFXP2-5E", 0x01299043, 1938, 638, 1236476, 2},
    {"LFXP2-8E", 0x0129A043, 2532, 772, 1954736, 4},
    {"LFXP2-17E", 0x0129B043, 1658, 2188, 3627704, 4},
    {"LFXP2-30E", 0x0129D043, 2252, 2644, 5954320, 4},
    {"LFXP2-40E", 0x0129E043, 2454, 3384, 8304368, 0},
};
inline constexpr int XP2_DEVICE_COUNT = static_cast<int>(sizeof xp2_devices / sizeof xp2_devices[0]);

constexpr int xp2_bytes_per_row(const xp2_device &d) { return (d.bits_per_row + d.pad_bits) / 8; }

struct jedec_bitstream {
    FILE *file;         // open only inside jedec_load
    int fuse_count;     // QF field, 0 if none
    int rows;           // of the matched device
    int bits_per_row;   // of the matched device
    int bytes_per_row;  // of the matched device
    uint32_t usercode;  // UH field, 0 if none; reported only
    uint32_t crc;       // CRC-32 of the packed rows, 0 until they are complete
    uint8_t *data;      // rows x bytes_per_row; null unless a whole bitstream was read
    // Without data: the line where the reading went wrong and what was expected there.
    char problem[256];
};

// Null only when the record cannot be allocated or the file cannot be opened
// (or is not a regular file); otherwise a record, whose data says whether a
// bitstream was read.  Lines may end in LF, CR LF or CR alone.  A file is
// refused (no data, the reason in `problem`) when its fuse checksum (C, over
// every fuse of QF, F giving those no field gives) or its transmission
// checksum (after ETX; as stored or with CR LF line ends) does not hold, when
// it has no ETX, or when a QF, L, C, UH or F value is no whole number that
// fits, or is longer than any valid one.
jedec_bitstream *jedec_load(const char *path);
void jedec_free(jedec_bitstream *b);

// A record from jedec_load, freed on every way out of its owner's scope.
struct jedec_record_free {
    void operator()(jedec_bitstream *b) const { jedec_free(b); }
};
using jedec_record = std::unique_ptr<jedec_bitstream, jedec_record_free>;

// The table row a record's fuse count matched, or null.
const xp2_device *jedec_device(const jedec_bitstream *b);

// Scans a number of `base` (10 or 16) up to a "*", the end of the text or
// `limit` characters (0: no limit), passing over characters that are not
// digits.  Returns the number of characters examined.
int jedec_number(const char *text, int limit, int base, uint32_t *result);

// CRC-32/ISO-HDLC; crc32_update(0, ...) is the CRC of the bytes, and calls chain.
uint32_t crc32_update(uint32_t crc, const uint8_t *bytes, size_t length);
