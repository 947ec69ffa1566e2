// The mailbox to the mezzanine CPU's software: shared RAM at 0x4000 and the
// instruction register.
#pragma once

#include <cstdint>

void mezz_ram_write(const uint8_t *data, int length);
// Writes `ram` (none: nothing) to the shared RAM once busy reads 0, then the
// instruction once busy reads 0 again; 1000 busy readings in all.  0 when
// the instruction was written, 1 on timeout (then nothing was written).
int mezz_send_instruction(int code, uint32_t length, const uint8_t *ram, int ram_length);
int mezz_send_system(const char *command_line);
void mezz_send_file(const char *path, const char *name);
