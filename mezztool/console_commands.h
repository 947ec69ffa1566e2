// mezztool's console commands: the table that the interactive console and
// the -x option both dispatch with, and every row's handler.
#pragma once

#include "mezztool/console_table.h"

extern const command_table console_commands;
