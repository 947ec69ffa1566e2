// Writing a JEDEC fuse file from packed rows, as the vendor's tools lay it
// out for the XP2 family: CR LF line ends, notes, QF, the rows as field L0
// (each row wrapped at 80 fuses), the fuses beyond the rows as ones in a field
// of their own, the fuse checksum, the usercode and the transmission checksum.
// The JEDEC reader loads what it writes back to the same rows.
#pragma once

#include "mezztool/jedec.h"

#include <cstdint>
#include <cstdio>

// `rows` as the reader packs them (rows x bytes per row of `device`);
// `note` goes into a NOTE line.  0 written, 1 when writing failed.
[[nodiscard]] int jedec_write(FILE *out, const xp2_device &device, const uint8_t *rows, uint32_t usercode,
                              const char *note);
