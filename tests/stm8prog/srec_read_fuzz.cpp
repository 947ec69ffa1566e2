// Arbitrary files through the S-record reader, under the sanitizers: nothing
// may be read past a line or written past a buffer, whatever the file holds,
// and whatever it accepts must be what the card may be given.
#include "stm8prog/srec_reader.h"
#include "stm8prog/stm8.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

std::string input_path()
{
    static const std::string path = "/tmp/srec_read_fuzz-" + std::to_string(getpid()) + ".s19";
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
    for (const srec_target target : {srec_target::user, srec_target::ram_routines}) {
        srec_image image;
        if (!srec_read(input_path().c_str(), target, image)) {
            if (image.error.empty())
                abort();
            continue;
        }
        size_t bytes = 0;
        for (const auto &r : image.records) {
            bytes += r.data.size();
            if (r.data.empty())
                continue;
            const bool ok = target == srec_target::ram_routines
                                ? inside(STM8_RAM, r.address, r.data.size())
                                : inside(STM8_FLASH, r.address, r.data.size()) ||
                                      inside(STM8_EEPROM, r.address, r.data.size()) ||
                                      inside(STM8_OPTION, r.address, r.data.size());
            if (!ok)
                abort();
        }
        if (bytes != image.data_bytes)
            abort();
        (void)srec_blocks(image);
    }
    unlink(input_path().c_str());
    return 0;
}
