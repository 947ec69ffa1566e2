// The console's XP2 commands: each selects the configuration port, works and
// releases it whatever the outcome.  Results as the XP2 operations give them.
#pragma once

int xp2_cmd_fids();
int xp2_cmd_erase();
int xp2_cmd_program(const char *path);
