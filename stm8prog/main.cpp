// stm8prog: reprograms the STM8 of a slot card through its ROM bootloader.
#include "stm8prog/modes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char *kDefaultFile = "stm8-generic.s19";

void print_banner()
{
    printf("STM8 Programmer Application - (c) Ovra Broadcast Instruments\n");
    printf("Compiled on %s at %s\n", __DATE__, __TIME__);
}

} // namespace

int main(int argc, char **argv)
{
    // Progress dots and messages must reach the operator as they happen.
    setvbuf(stdout, nullptr, _IONBF, 0);
    print_banner();
    if (argc < 2) {
        printf("Usage: %s Slot(1-4) [filename]\n OR\n Slot(1-4) [-E (erase)] [-BL] (Set Boot Loader flags)\n", argv[0]);
        return 1;
    }
    const int slot = atoi(argv[1]);
    if (slot < 1 || slot > 4) {
        printf("Invalid slot %d\n", slot);
        return 1;
    }
    const char *what = argc > 2 ? argv[2] : kDefaultFile;
    if (strcmp(what, "-E") == 0)
        return stm8_erase(slot);
    if (strcmp(what, "-BL") == 0)
        return stm8_set_bootloader_flags(slot);
    if (strcmp(what, "-TS") == 0)
        return stm8_tristate_resets(slot);
    return stm8_program(slot, what);
}
