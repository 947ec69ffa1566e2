// The interactive console's line editor: it echoes its own edits, and the
// arrow keys recall the history.  console_run (console.h) puts the terminal
// in raw mode and runs it until the quit flag is set or standard input ends.
#pragma once

#include "mezztool/console_table.h"

inline constexpr char CONSOLE_PROMPT[] = "mezz> ";

// Reads keys from standard input and acts on them until the console's quit
// flag is set or the input ends, dispatching each line with `table`; the
// terminal is the caller's.  The first Up shows the newest history entry.
void console_key_loop(console_state &console, const command_table &table);

// Puts a submitted line in history entry 0.  An entry equal to it moves up
// to the top; otherwise every entry moves one older and the oldest is dropped.
void console_history_add(console_state &console, const char *line);
