// The interactive console: the terminal in raw mode, the "mezz> " prompt, a
// line editor that echoes its own edits, and the history that the arrow keys
// recall.  console_run (console.h) runs it until the quit flag is set or
// standard input ends.
#pragma once

#include "mezztool/console_table.h"

// Reads keys from standard input and acts on them until the quit flag is
// set or the input ends, dispatching each line with `table`; the terminal
// is the caller's.  The first Up shows the newest history entry.
void console_key_loop(const command_table &table);

// Puts a submitted line in history entry 0.  An entry equal to it moves up
// to the top; otherwise every entry moves one older and the oldest is dropped.
void console_history_add(const char *line);
