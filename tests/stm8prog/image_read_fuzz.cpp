// Arbitrary files through the file reader (S-record and Intel HEX), under the
// sanitizers: nothing may be read past a line or written past a buffer,
// whatever the file holds, and whatever it accepts must be what the card may
// be given.
#include "stm8prog/image.h"
#include "stm8prog/stm8.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

std::string input_path()
{
    static const std::string path = "/tmp/image_read_fuzz-" + std::to_string(getpid()) + ".s19";
    return path;
}

bool inside(const stm8_area &a, uint32_t address, size_t n) { return address >= a.start && address - a.start + n <= a.size; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FILE *f = fopen(input_path().c_str(), "wb");
    if (f == nullptr)
        abort();
    fwrite(data, 1, size, f);
    fclose(f);
    for (const image_target target : {image_target::user, image_target::ram_routines}) {
        stm8_image image;
        if (image_read(input_path().c_str(), target, image) != 0) {
            if (image.error.empty())
                abort();
            continue;
        }
        size_t bytes = 0;
        for (const auto &r : image.records) {
            bytes += r.size;
            if (r.size == 0)
                continue;
            const bool ok = target == image_target::ram_routines
                                ? inside(STM8_RAM, r.address, r.size)
                                : inside(STM8_FLASH, r.address, r.size) || inside(STM8_EEPROM, r.address, r.size) ||
                                      inside(STM8_OPTION, r.address, r.size);
            if (!ok)
                abort();
            for (size_t i = 0; i < r.size; ++i)
                if (!image.covered[r.address + i])
                    abort();
        }
        if (bytes != image.data_bytes)
            abort();
        // Nothing accepted may put the card out of the bootloader's reach.
        if (target == image_target::user &&
            ((image.covered[0x4800] && image.bytes[0x4800] == 0xAA) || (image.covered[0x4801] && image.bytes[0x4801] != 0) ||
             (image.covered[0x487E] && image.bytes[0x487E] != 0x55) || (image.covered[0x487F] && image.bytes[0x487F] != 0xAA)))
            abort();
        (void)image_blocks(image);
    }
    unlink(input_path().c_str());
    return 0;
}
