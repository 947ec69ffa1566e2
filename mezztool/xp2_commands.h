// The console's XP2 commands: each selects the configuration port, works and
// releases it whatever the outcome.
#pragma once

void xp2_cmd_fids();
void xp2_cmd_erase();
void xp2_cmd_program(const char *path);
