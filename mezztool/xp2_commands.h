// The console's XP2 commands: each selects the configuration port, works and
// releases it whatever the outcome.  Results as the XP2 operations give them.
#pragma once

int xp2_cmd_fids();
int xp2_cmd_erase();
int xp2_cmd_program(const char *path);
// Checks the XP2's rows against a JEDEC file without erasing it.
int xp2_cmd_verify(const char *path);
// Reads the XP2's rows back into a new JEDEC file, or over a regular one.
int xp2_cmd_dump(const char *path);
