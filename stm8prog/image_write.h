// Checked images taken to the STM8 through the bootloader: record by record
// (one progress dot each) or, for flash and data EEPROM, gathered into whole
// aligned blocks.  The images come checked from image_read, in either format.
#pragma once

#include "stm8prog/image.h"

#include <cstddef>

// Every data record in file order, a dot per record; a failed write does not
// stop the others.  0 when every write succeeded, 1 when not.
[[nodiscard]] int image_write(const stm8_image &image);

struct image_block_stats {
    size_t bytes = 0; // the file's bytes written
    int blocks = 0;   // whole blocks sent
};

// Flash and data EEPROM as aligned blocks, a dot per block: a block the file
// covers in part is read from the card first and merged.  A block that does
// not verify is written again record by record.  Other records (option bytes)
// are written record by record.  0 when everything was written, 1 when not.
[[nodiscard]] int image_write_blocks(const stm8_image &image, image_block_stats &stats);
