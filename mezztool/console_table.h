// The console's command set: command tables with their abbreviation rule,
// the dispatcher with the "#" shell escape, the argument splitter, and the
// console state that the line editor and the dispatcher share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr int CONSOLE_LINE_SIZE = 128; // 127 characters and the NUL
inline constexpr int CONSOLE_LINE_MAX = CONSOLE_LINE_SIZE - 1;
inline constexpr int CONSOLE_HISTORY_LINES = 16;
inline constexpr int CONSOLE_ARGS = 4;

struct command_table;

// One console's state: the line being edited or run, its history and the
// arguments of the last command found.  The program keeps one (console.h);
// tests make their own.
struct console_state {
    // The line buffer always holds a NUL after its `length` bytes; `cursor`
    // is an index into it.
    char line[CONSOLE_LINE_SIZE] = {};
    int cursor = 0;
    int length = 0;
    // Entry 0 is the newest; an entry is empty when its first byte is NUL.
    char history[CONSOLE_HISTORY_LINES][CONSOLE_LINE_SIZE] = {};
    // Entry shown by the last recall; -1 when none since the last submitted line.
    int history_position = -1;
    // Set by the quit command and by Ctrl+C; the interactive console ends on it.
    int quit = 0;
    // Arguments of the last command found in a table, kept until the next one.
    // Unset strings point to a constant empty string.
    int32_t gNumber[CONSOLE_ARGS] = {};
    const char *gString[CONSOLE_ARGS];

    console_state();
};

// What a handler receives: the command's arguments as numbers and as
// strings (unset strings are empty), the table it was found in, and the
// console it runs in.
struct command_args {
    const int32_t *number; // CONSOLE_ARGS of them
    const char *const *string;
    const command_table &table;
    console_state &console;
};

// 0 when the command did what was asked, non-zero when it reported a failure.
using command_handler = int (*)(const command_args &);

// One command: its name, the fewest leading characters that may stand for
// it before the other rows are taken into account, and its handler.
struct command_row {
    const char *name;
    unsigned min_length;
    command_handler handler;
};

// Rows in matching and listing order, with the minimum length each needs
// so that no abbreviation of it is also one of another row.
struct command_table {
    const command_row *rows;
    const unsigned *min_lengths;
    size_t count;
};

// Each row's minimum length: its own, raised to one more than the longest
// prefix it shares with any other row.
constexpr void command_min_lengths(const command_row *rows, size_t count, unsigned *out)
{
    for (size_t a = 0; a < count; ++a) {
        unsigned needed = rows[a].min_length;
        for (size_t b = 0; b < count; ++b) {
            if (b == a)
                continue;
            unsigned k = 0;
            while (rows[a].name[k] != '\0' && rows[a].name[k] == rows[b].name[k])
                ++k;
            if (needed < k + 1)
                needed = k + 1;
        }
        out[a] = needed;
    }
}

template <size_t N>
constexpr std::array<unsigned, N> command_min_lengths(const command_row (&rows)[N])
{
    std::array<unsigned, N> out{};
    command_min_lengths(rows, N, out.data());
    return out;
}

// The row a typed command word selects: the first whose name the word
// abbreviates (at least the row's minimum length, every character typed
// agreeing with the name), or null.
const command_row *command_find(const command_table &table, const char *word, size_t length);

// A number as the commands that act on one read it: an optional "-", then
// decimal digits, or "0x"/"0X" and hex digits, and nothing else.  0 with
// the number in *value; 1, *value unchanged, for any other text.  A
// magnitude beyond 2^33 reads as 2^33 or more, outside every range a
// command takes.
[[nodiscard]] int console_number(const char *text, int64_t *value);

// Runs the line in the console's line buffer, in place, with the commands
// of `table`; leaves the cursor at the start.  0 when the command (or the
// shell of a "#" line) succeeded; non-zero for a line that names no command,
// a failed command or a shell command with a non-zero status.
int console_dispatch(console_state &console, const command_table &table);

// Runs one line given whole (the -x option): a line longer than the line
// buffer holds is refused, unrun.  Results as console_dispatch's.
[[nodiscard]] int console_execute(console_state &console, const command_table &table, const char *line);

// True when a line of `length` characters fits the line buffer; otherwise
// prints the refusal that console_execute prints.
bool console_line_fits(size_t length);
