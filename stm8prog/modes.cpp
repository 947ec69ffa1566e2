#include "stm8prog/modes.h"

#include "board/stop_signal.h"
#include "platform/platform.h"
#include "stm8prog/image_file.h"
#include "stm8prog/image_write.h"
#include "stm8prog/routines.h"
#include "stm8prog/slot.h"
#include "stm8prog/stm8.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr uint8_t kBootloadOn[2] = {0x55, 0xAA};

bool bootload_bytes_set(const uint8_t bytes[2]) { return bytes[0] == kBootloadOn[0] && bytes[1] == kBootloadOn[1]; }

// What an interruption leaves on the card, for the operator.
enum class card_left { unchanged, part_written };

// One mode's hold on the slot, from slot_open to the closing.
struct slot_run {
    slot_hold slot;
    uint64_t started_us = 0;
    card_left left = card_left::unchanged;

    explicit slot_run(int slot_number) : slot(slot_number), started_us(platform::clock_us()) {}
    double seconds() const { return static_cast<double>(platform::clock_us() - started_us) / 1e6; }
};

// The STM8s need their resets held this long to restart together.
constexpr unsigned kRestartHoldUs = 1000;

// Every slot held, then all four STM8s leave reset together.  0 when the
// MachXO took both writes.
[[nodiscard]] int restart_slots()
{
    const int held = slot_reset(SLOT_ALL, 1);
    platform::sleep_us(kRestartHoldUs);
    const int released = slot_reset(SLOT_ALL, 0);
    return held != 0 && released != 0 ? 0 : 1;
}

[[nodiscard]] int interrupted_status(int signal, card_left left)
{
    printf("Interrupted by signal %d (%s): every slot was released.\n", signal, strsignal(signal));
    if (left == card_left::part_written)
        printf("The card may hold part of the new program; its BootLoad option byte is set, so its bootloader "
               "answers the next run.\n");
    else
        printf("Nothing was written to the card's flash or EEPROM.\n");
    return 128 + signal;
}

// The restart ending (when the slot was opened), the closing, "..Done"; a
// summary line first when there is one.  The status to exit with.
[[nodiscard]] int finish(slot_run &run, int result, const std::string &summary = "")
{
    if (run.slot.link_open() && restart_slots() != 0 && result == 0)
        result = 1;
    run.slot.release();
    if (!summary.empty())
        printf("%s, %.3f s\n", summary.c_str(), run.seconds());
    printf("..Done\n");
    if (stop_signal() != 0)
        return interrupted_status(stop_signal(), run.left);
    return result;
}

// Connect, read the version and load its RAM routines; 1 on failure.
[[nodiscard]] int prepare_bootloader(const slot_run &run, const routine_files &routines)
{
    if (!run.slot.link_open() || stm8_connect() == 0)
        return 1;
    const char *table_path = stm8_get_version();
    if (table_path == nullptr)
        return 1;
    const stm8_image *image = routines.image_for(table_path);
    if (image == nullptr || image_write(*image) != 0) {
        printf("ERROR: Failed to upload bootloader code\n");
        return 1;
    }
    printf("bootloader uploaded OK\n");
    return 0;
}

// The user's file read and checked whole: 0, 1 when it is refused, 128 + N
// when a stop signal ended the reading.
[[nodiscard]] int read_user_file(const char *path, stm8_image &image)
{
    const std::string problem = image_load(path, image_target::user, image);
    if (stop_signal() != 0)
        return interrupted_status(stop_signal(), card_left::unchanged);
    if (!problem.empty()) {
        printf("%s", problem.c_str());
        return 1;
    }
    return 0;
}

// The RAM routine files read and checked before a slot is opened: 0, 1 when
// none can be used, 128 + N when a stop signal ended the reading.
[[nodiscard]] int read_routines(routine_files &routines)
{
    const int unusable = routines.load();
    if (stop_signal() != 0)
        return interrupted_status(stop_signal(), card_left::unchanged);
    return unusable != 0 ? 1 : 0;
}

std::string summary(const char *what, size_t bytes, int blocks)
{
    char text[96];
    snprintf(text, sizeof text, "%zu bytes %s in %d blocks", bytes, what, blocks);
    return text;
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

int stm8_program(int slot, const char *path, program_speed speed)
{
    stm8_image image;
    if (const int refused = read_user_file(path, image); refused != 0)
        return refused;
    routine_files routines;
    if (const int refused = read_routines(routines); refused != 0)
        return refused;
    printf("Programming STM8 in slot %d...\n", slot);
    slot_run run(slot);
    int result = prepare_bootloader(run, routines);
    if (result == 0 && stm8_bootload_option() == bootload_outcome::failed)
        result = 1;
    if (result != 0 || stop_signal() != 0)
        return finish(run, result);
    run.left = card_left::part_written;
    image_block_stats stats;
    const int written = speed == program_speed::blocks ? image_write_blocks(image, stats) : image_write(image);
    if (stop_signal() != 0)
        return finish(run, 2);
    if (written == 0) {
        printf("STM8 programmed OK\n");
    } else {
        printf("ERROR: Failed to upload STM8 code on slot %d\n", slot);
        result = 2;
    }
    return finish(run, result, speed == program_speed::blocks ? summary("written", stats.bytes, stats.blocks) : "");
}

int stm8_verify(int slot, const char *path)
{
    stm8_image image;
    if (const int refused = read_user_file(path, image); refused != 0)
        return refused;
    if (stop_signal() != 0)
        return interrupted_status(stop_signal(), card_left::unchanged);
    printf("Verifying STM8 in slot %d against %s...\n", slot, path);
    slot_run run(slot);
    if (!run.slot.link_open() || stm8_connect() == 0)
        return finish(run, 1);
    int result = 0;
    int blocks = 0;
    for (const auto &[start, b] : image_blocks(image)) {
        if (stop_signal() != 0)
            break;
        uint8_t card[STM8_BLOCK];
        printf(".");
        fflush(stdout);
        ++blocks;
        if (stm8_read_memory(start, card, static_cast<int>(STM8_BLOCK)) == 0) {
            printf("ERROR: could not read the card at 0x%04x\n", start);
            result = 2;
            break;
        }
        for (uint32_t i = 0; i < STM8_BLOCK && result == 0; ++i)
            if (b.covered[i] && card[i] != b.data[i]) {
                printf("Verify FAILED at 0x%04x: the card holds 0x%02x, the file 0x%02x\n", start + i, card[i],
                       b.data[i]);
                result = 2;
            }
        if (result != 0)
            break;
    }
    if (result == 0 && stop_signal() == 0)
        printf("Verify OK: the card holds the %zu bytes of %s\n", image.data_bytes, path);
    return finish(run, result, summary("read", static_cast<size_t>(blocks) * STM8_BLOCK, blocks));
}

int stm8_read(int slot, const char *outfile)
{
    image_file out;
    if (out.create(outfile) != 0)
        return 1;
    printf("Reading STM8 in slot %d into %s...\n", slot, outfile);
    slot_run run(slot);
    if (!run.slot.link_open() || stm8_connect() == 0)
        return finish(run, 1);
    int result = 0;
    int blocks = 0;
    for (const stm8_area *area : {&STM8_EEPROM, &STM8_FLASH}) {
        for (uint32_t at = area->start; at < area->start + area->size && result == 0; at += STM8_BLOCK) {
            if (stop_signal() != 0)
                return finish(run, 2);
            uint8_t block[STM8_BLOCK];
            printf(".");
            fflush(stdout);
            if (stm8_read_memory(at, block, static_cast<int>(STM8_BLOCK)) == 0) {
                printf("ERROR: could not read the card at 0x%04x\n", at);
                result = 2;
            }
            out.data(at, block, STM8_BLOCK);
            ++blocks;
        }
    }
    if (result == 0) {
        if (out.commit() == 0)
            printf("Read OK: flash and data EEPROM in %s\n", outfile);
        else
            result = 2;
    }
    return finish(run, result, summary("read", static_cast<size_t>(blocks) * STM8_BLOCK, blocks));
}

int stm8_set_bootloader_flags(int slot)
{
    routine_files routines;
    if (const int refused = read_routines(routines); refused != 0)
        return refused;
    printf("Setting bootloader flags STM8 in slot %d...\n", slot);
    slot_run run(slot);
    int result = prepare_bootloader(run, routines);
    if (result == 0 && stop_signal() == 0)
        result = stm8_bootload_option() == bootload_outcome::set_now ? 0 : 1;
    return finish(run, result);
}

int stm8_erase(int slot)
{
    printf("Erasing STM8 in slot %d...\n", slot);
    slot_run run(slot);
    if (run.slot.link_open() && stm8_connect() == 0)
        printf("ERROR: Couldn't connect to BootLoader in STM8\n");
    return finish(run, 1);
}

int stm8_tristate_resets(int slot)
{
    printf("Setting ALL resets tri-state\n");
    bool silent = false;
    const slot_hold held(slot, &silent);
    // Without the link there is nothing to ask; a MachXO that does not take
    // the outputs' new state is a failure.
    if (silent || (held.link_open() && machxo_write(MACHXO_REG_RESET, MACHXO_RESET_TRISTATE) == 0))
        return 1;
    return 0;
}
