// The operations behind the console's reset, power, fread/xread and
// fwrite/xwrite commands: each prints its own progress and result.
#pragma once

#include <cstdint>

int mezz_cmd_reset(int flag);
int mezz_cmd_power(int flag);
int mezz_cmd_fread(int32_t address);
int mezz_cmd_fwrite(int32_t address, int32_t value);
