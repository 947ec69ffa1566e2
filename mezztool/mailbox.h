// The mailbox to the mezzanine CPU's software: shared RAM at 0x4000 and the
// instruction register.
#pragma once

#include <cstdint>

void mezz_ram_write(const uint8_t *data, int length);
int mezz_send_instruction(int code, uint32_t length);
int mezz_send_system(const char *command_line);
void mezz_send_file(const char *path, const char *name);
