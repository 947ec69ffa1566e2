// stm8prog: reprograms the STM8 of a slot card through its ROM bootloader.
#include "board/run_lock.h"
#include "board/stop_signal.h"
#include "stm8prog/modes.h"
#include "version.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char *kDefaultFile = "stm8-generic.s19";

// The long options, each alone before the slot.
enum class run_option { none, fast, verify, read, help, version };

struct option_name {
    const char *text;
    run_option option;
};

constexpr option_name kOptions[] = {
    {"--fast", run_option::fast},     {"--verify", run_option::verify},   {"--read", run_option::read},
    {"--help", run_option::help},     {"--version", run_option::version},
};

constexpr const char *kModeWords[] = {"-E", "-BL", "-TS"};

run_option option_of(const char *arg)
{
    for (const auto &o : kOptions)
        if (strcmp(arg, o.text) == 0)
            return o.option;
    return run_option::none;
}

bool is_mode_word(const char *arg)
{
    for (const char *w : kModeWords)
        if (strcmp(arg, w) == 0)
            return true;
    return false;
}

void print_banner()
{
    printf("STM8 Programmer Application - (c) Ovra Broadcast Instruments\n");
    printf("Compiled on %s at %s\n", __DATE__, __TIME__);
}

void print_usage(const char *program)
{
    printf("Usage: %s Slot(1-4) [filename]\n OR\n Slot(1-4) [-E (erase)] [-BL] (Set Boot Loader flags)\n", program);
}

void print_help(const char *program)
{
    print_usage(program);
    printf("Each of these on its own:\n"
           " Slot(1-4) -TS                  tri-state every slot card's reset line and leave it so\n"
           " --fast Slot(1-4) [filename]    program flash and data EEPROM in whole 128-byte blocks\n"
           " --verify Slot(1-4) filename    compare the card with the file; writes nothing\n"
           " --read Slot(1-4) outfile       read flash and data EEPROM into outfile: Intel HEX when its\n"
           "                                name ends in .hex or .ihx, S-records otherwise\n"
           " --help                         this text\n"
           " --version                      the program's version\n"
           "A file to program or verify is Motorola S-record or Intel HEX, told apart by its content.\n");
}

// The slot is exactly one of the words "1" to "4"; 0 for anything else.
int slot_of(const char *arg)
{
    return arg[0] >= '1' && arg[0] <= '4' && arg[1] == '\0' ? arg[0] - '0' : 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Progress dots and messages must reach the operator as they happen.
    setvbuf(stdout, nullptr, _IONBF, 0);
    const run_option option = argc > 1 ? option_of(argv[1]) : run_option::none;
    if (option == run_option::version) {
        printf("stm8prog %s\n", INSTRUMENT_TOOLS_VERSION);
        return 0;
    }
    print_banner();
    if (option == run_option::help) {
        print_help(argv[0]);
        return 0;
    }
    // The option, when there is one, stands before the usual arguments.
    const int first = option == run_option::none ? 1 : 2;
    const int given = argc - first;
    bool refused = given < 1 || given > 2 || ((option == run_option::verify || option == run_option::read) && given < 2);
    for (int i = first; i < argc && i < first + 2 && option != run_option::none; ++i)
        refused = refused || option_of(argv[i]) != run_option::none || is_mode_word(argv[i]);
    if (refused) {
        print_usage(argv[0]);
        return 1;
    }
    const int slot = slot_of(argv[first]);
    if (slot == 0) {
        printf("Invalid slot %s\n", argv[first]);
        return 1;
    }
    if (run_lock(RUN_LOCK_SLOT_CARDS, "slot cards") != 0)
        return 1;
    stop_signals_install(stop_restart::restart_calls);
    const char *what = given > 1 ? argv[first + 1] : kDefaultFile;
    switch (option) {
    case run_option::fast: return stm8_program(slot, what, program_speed::blocks);
    case run_option::verify: return stm8_verify(slot, what);
    case run_option::read: return stm8_read(slot, what);
    default: break;
    }
    if (strcmp(what, "-E") == 0)
        return stm8_erase(slot);
    if (strcmp(what, "-BL") == 0)
        return stm8_set_bootloader_flags(slot);
    if (strcmp(what, "-TS") == 0)
        return stm8_tristate_resets(slot);
    return stm8_program(slot, what);
}
