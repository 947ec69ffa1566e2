// The Dolby metadata the mezzanine's decoders capture: a copy of the 1 KiB
// metadata area printed field by field (chunk header, then segments with their
// stored and computed checksums), followed by the downmix update of decoder 0.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t METADATA_CAPTURE_SIZE = 1024;

// The copy of the metadata area; the walk reads nothing else.
extern uint8_t metadata_capture[METADATA_CAPTURE_SIZE];
// Running byte sum of the current segment, modulo 256.
extern uint8_t metadata_sum;

// The `metadata` console command: copies the area, prints it, then updates
// the downmix of decoder 0 for the selected program.  Returns what the
// downmix update returns: non-zero when decoder 0's configuration has no
// such program.
int metadata_dump(int32_t selected);

// Prints the capture from its start: the chunk header and its segments.  Stops
// at a segment identifier of 0, at the end of the chunk, or at the end of the
// capture, which it reports on a line of its own.
void metadata_walk();

// Field readers: each prints one line and consumes `count` bytes at the cursor,
// adding each to metadata_sum.  A field that does not fit in what is left of
// the capture is not read: the walk reports the end of the capture and stops.
uint32_t metadata_number(const char *name, int count); // 1 to 4 bytes, little-endian
void metadata_skip(const char *name, int count);
void metadata_text(const char *name, int count);

// The rest of one segment once its identifier has been read.
void metadata_segment(uint8_t identifier);
