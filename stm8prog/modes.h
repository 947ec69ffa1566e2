// The programmer's modes; each returns the process's exit status.
#pragma once

enum class bootload_outcome { already_set, set_now, failed };

// BootLoad option bytes: 0x55 at 0x487E and 0xAA at 0x487F keep the ROM
// bootloader reachable on a programmed card.
inline constexpr unsigned STM8_BOOTLOAD_OPTION = 0x487E;

// How the user file goes to the card: record by record, or in whole blocks.
enum class program_speed { records, blocks };

int stm8_erase(int slot);
int stm8_set_bootloader_flags(int slot);
int stm8_tristate_resets(int slot);
int stm8_program(int slot, const char *path, program_speed speed = program_speed::records);
// Compares the card's memory with the file's data; writes nothing.
int stm8_verify(int slot, const char *path);
// Reads flash and data EEPROM into a file: Intel HEX for a name ending in
// .hex or .ihx, S-records otherwise.
int stm8_read(int slot, const char *outfile);

// Needs the bootloader connected and its RAM routines loaded.
bootload_outcome stm8_bootload_option();
