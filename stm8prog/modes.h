// The programmer's four modes; each returns the process's exit status.
#pragma once

enum class bootload_outcome { already_set, set_now, failed };

// BootLoad option bytes: 0x55 at 0x487E and 0xAA at 0x487F keep the ROM
// bootloader reachable on a programmed card.
inline constexpr unsigned STM8_BOOTLOAD_OPTION = 0x487E;

int stm8_erase(int slot);
int stm8_set_bootloader_flags(int slot);
int stm8_tristate_resets(int slot);
int stm8_program(int slot, const char *path);

// Needs the bootloader connected and its RAM routines loaded.
bootload_outcome stm8_bootload_option();
