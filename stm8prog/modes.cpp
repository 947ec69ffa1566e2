#include "stm8prog/modes.h"

#include "platform/platform.h"
#include "stm8prog/slot.h"
#include "stm8prog/srec.h"
#include "stm8prog/stm8.h"

#include <cstdio>

namespace {

constexpr uint8_t kBootloadOn[2] = {0x55, 0xAA};

bool bootload_bytes_set(const uint8_t bytes[2]) { return bytes[0] == kBootloadOn[0] && bytes[1] == kBootloadOn[1]; }

// Every slot held for 1 ms, then all four STM8s leave reset together.
void restart_slots()
{
    slot_reset(SLOT_ALL, 1);
    platform::sleep_us(1000);
    slot_reset(SLOT_ALL, 0);
}

// Open, connect, read the version and load its RAM routines; 1 on failure.
int prepare_bootloader(int slot, int &opened)
{
    opened = slot_open(slot);
    if (opened == 0)
        return 1;
    if (stm8_connect() == 0)
        return 1;
    const char *routines = stm8_get_version();
    if (routines == nullptr)
        return 1;
    if (srec_load(routines) == 0) {
        printf("ERROR: Failed to upload bootloader code\n");
        return 1;
    }
    printf("bootloader uploaded OK\n");
    return 0;
}

void finish(int opened)
{
    if (opened != 0)
        restart_slots();
    slot_close(opened);
    printf("..Done\n");
}

} // namespace

bootload_outcome stm8_bootload_option()
{
    uint8_t bytes[2] = {};
    stm8_read_memory(STM8_BOOTLOAD_OPTION, bytes, 2);
    if (bootload_bytes_set(bytes)) {
        printf("BootLoad option byte already set\n");
        return bootload_outcome::already_set;
    }
    printf("Need to set BootLoad always option byte...\n");
    uint8_t write[3] = {kBootloadOn[0], kBootloadOn[1], 0};
    // The read-back below decides, whatever the write reported.
    stm8_write_memory(STM8_BOOTLOAD_OPTION, write, 2);
    stm8_read_memory(STM8_BOOTLOAD_OPTION, bytes, 2);
    if (bootload_bytes_set(bytes)) {
        printf("BootLoad option byte set\n");
        return bootload_outcome::set_now;
    }
    printf("BootLoad option byte FAILED!\n");
    return bootload_outcome::failed;
}

int stm8_program(int slot, const char *path)
{
    FILE *f = fopen(path, "rb");
    if (f == nullptr) {
        printf("Couldn't find file: %s\n", path);
        return 1;
    }
    fclose(f);
    printf("Programming STM8 in slot %d...\n", slot);
    int opened = 0;
    int result = prepare_bootloader(slot, opened);
    if (result == 0 && stm8_bootload_option() == bootload_outcome::failed)
        result = 1;
    if (result == 0) {
        if (srec_load(path) != 0) {
            printf("STM8 programmed OK\n");
        } else {
            printf("ERROR: Failed to upload STM8 code on slot %d\n", slot);
            result = 2;
        }
    }
    finish(opened);
    return result;
}

int stm8_set_bootloader_flags(int slot)
{
    printf("Setting bootloader flags STM8 in slot %d...\n", slot);
    int opened = 0;
    int result = prepare_bootloader(slot, opened);
    if (result == 0)
        result = stm8_bootload_option() == bootload_outcome::set_now ? 0 : 1;
    finish(opened);
    return result;
}

int stm8_erase(int slot)
{
    printf("Erasing STM8 in slot %d...\n", slot);
    const int opened = slot_open(slot);
    if (opened != 0 && stm8_connect() == 0)
        printf("ERROR: Couldn't connect to BootLoader in STM8\n");
    finish(opened);
    return 1;
}

int stm8_tristate_resets(int slot)
{
    printf("Setting ALL resets tri-state\n");
    const int opened = slot_open(slot);
    if (opened != 0)
        machxo_write(MACHXO_REG_RESET, MACHXO_RESET_TRISTATE);
    slot_close(opened);
    return 0;
}
