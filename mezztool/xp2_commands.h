// The console's XP2 commands that do more than one XP2 operation under the
// port selection: each checks what the user named before the configuration
// port is selected, and releases the port whatever the outcome.  0 done,
// 1 failed.
#pragma once

#include "mezztool/xp2.h"

[[nodiscard]] int xp2_cmd_fids();
[[nodiscard]] int xp2_cmd_program(const char *path);
// Checks the XP2's rows against a JEDEC file without erasing it.
[[nodiscard]] int xp2_cmd_verify(const char *path);
// Reads the XP2's rows back into a new JEDEC file, or over a regular one.
[[nodiscard]] int xp2_cmd_dump(const char *path);
