// Metadata chunks as the mezzanine's decoders leave them in their 1 KiB
// capture area, built from a readable description.  One item a line, "#"
// starts a comment; numbers are decimal or 0x hex:
//
//   chunk_id meta          four characters (shorter ones are NUL padded)
//   chunk_size auto        or a number; auto: the bytes after the chunk_size
//                          field up to the end of the last item
//   version 1
//   segment 1              a segment with this identifier (1-255); the lines
//                          below up to the next segment, end or raw belong to it
//     size auto            or a number (16 bits); auto: the payload's length
//     bytes 0b 03 ff       payload bytes in hex
//     fill 116 0x00        a count of one byte value
//     text 32 "Main mix"   text, NUL padded (or cut) to the count
//     checksum right       right (default), wrong, or a number: right makes the
//                          size's low byte, the payload and itself sum to 0 mod 256
//   end                    identifier 0, the end of the subframe
//   raw 01 02              bytes placed as they are
//
// The header lines may be left out (chunk_id "meta", chunk_size auto, version
// 1).  The result is always the whole 1024-byte capture, zero after the chunk.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace metadata_chunk {

inline constexpr size_t kCaptureSize = 1024;

class DescriptionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws DescriptionError naming the line for a description it cannot build.
std::vector<uint8_t> build(const std::string &description);

} // namespace metadata_chunk
