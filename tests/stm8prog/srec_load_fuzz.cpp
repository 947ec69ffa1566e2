// Arbitrary files through srec_load into a simulated card whose RAM routines
// are loaded, under the sanitizers: nothing may be read past a line or
// written past a buffer, whatever the file holds.
#include "sim/instrument.h"
#include "stm8prog/slot.h"
#include "stm8prog/srec.h"
#include "stm8prog/stm8.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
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
    FILE *f = fopen(input_path().c_str(), "wb");
    if (f == nullptr)
        abort();
    fwrite(data, 1, size, f);
    fclose(f);

    // The loader's dots and messages go nowhere while it runs.
    fflush(stdout);
    const int saved_stdout = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);

    // One instrument for the whole run; opening the slot resets the card, so
    // each input starts with the routines reloaded into a cleared RAM.
    static const bool installed = [] {
        sim::Instrument::install(std::make_unique<sim::Instrument>(sim::BoardDescription(), sim::StateDir()));
        return true;
    }();
    (void)installed;
    sim::Instrument &inst = sim::Instrument::current();
    inst.trace().clear();
    // An earlier input may have programmed the card: keep its bootloader reachable.
    inst.slots().card(2)->poke(0x487E, 0x55);
    inst.slots().card(2)->poke(0x487F, 0xAA);
    const int opened = slot_open(2);
    if (opened == 0 || stm8_connect() == 0 || srec_load(STM8_LOADER_DIR "/E_W_ROUTINEs_32K_ver_1.3.s19") == 0)
        abort();
    srec_load(input_path().c_str());
    slot_close(opened);

    fflush(stdout);
    dup2(saved_stdout, 1);
    close(saved_stdout);
    unlink(input_path().c_str());
    return 0;
}
