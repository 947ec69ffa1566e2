// Arbitrary files through srec_load into a simulated card whose RAM routines
// are loaded, under the sanitizers: nothing may be read past a line or
// written past a buffer, whatever the file holds.
#include "sim/instrument.h"
#include "stm8prog/slot.h"
#include "stm8prog/srec.h"
#include "stm8prog/stm8.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

std::string input_path()
{
    static const std::string path = "/tmp/srec_load_fuzz-" + std::to_string(getpid()) + ".s19";
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = [] { return freopen("/dev/null", "w", stdout) != nullptr; }();
    (void)quiet;
    FILE *f = fopen(input_path().c_str(), "wb");
    if (f == nullptr)
        abort();
    fwrite(data, 1, size, f);
    fclose(f);

    sim::Instrument::install(
        std::make_unique<sim::Instrument>(sim::BoardDescription(), sim::StateDir()));
    const int opened = slot_open(2);
    if (opened == 0 || stm8_connect() == 0 || srec_load(STM8_LOADER_DIR "/E_W_ROUTINEs_32K_ver_1.3.s19") == 0)
        abort();
    srec_load(input_path().c_str());
    slot_close(opened);
    sim::Instrument::install(nullptr);
    unlink(input_path().c_str());
    return 0;
}
