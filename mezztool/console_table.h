// The console's command set: the command table with its abbreviation rule,
// the dispatcher with the "#" shell escape, the argument splitter, and the
// line state that the line editor and the dispatcher share.
#pragma once

#include <cstdint>

inline constexpr int CONSOLE_LINE_SIZE = 128; // 127 characters and the NUL
inline constexpr int CONSOLE_HISTORY_LINES = 16;
inline constexpr int CONSOLE_ARGS = 4;

// One command: its name, how many leading characters identify it, and its
// handler, which reads its arguments from gNumber and gString.
struct command_row {
    const char *name;
    unsigned min_length;
    int (*handler)();
};

// The command table in matching and listing order, ended by a row with an
// empty name and no handler.  It is writable data: command_table_prepare
// raises the minimum lengths in place, and the dispatcher reads whatever
// handlers the rows hold when a line comes in.
inline constexpr int COMMAND_TABLE_ROWS = 17;
extern command_row command_table[COMMAND_TABLE_ROWS + 1];

// Line state.  The line buffer always holds a NUL after its console_length
// bytes; console_cursor is an index into it.
extern char console_line[CONSOLE_LINE_SIZE];
extern int console_cursor;
extern int console_length;
// Entry 0 is the newest; an entry is empty when its first byte is NUL.
extern char console_history[CONSOLE_HISTORY_LINES][CONSOLE_LINE_SIZE];
// Set by the quit command and by Ctrl+C; the interactive console ends on it.
extern int console_quit;

// Arguments of the last command found in the table.  Unset strings point to
// a constant empty string.
extern int32_t gNumber[CONSOLE_ARGS];
extern const char *gString[CONSOLE_ARGS];

// Raises every row's minimum length above the prefix it shares with any
// other row.  Calling it again changes nothing.
void command_table_prepare();
// Runs the line in console_line, in place; leaves the cursor at the start.
int console_dispatch();

// Handlers of the XP2 and metadata commands, defined with those operations.
int console_cmd_erase();
int console_cmd_fids();
int console_cmd_program();
int console_cmd_metadata();
