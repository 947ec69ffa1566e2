#include "mezztool/console_editor.h"
#include "mezztool/console.h"
#include "mezztool/console_commands.h"
#include "mezztool/console_lines.h"
#include "board/stop_signal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <termios.h>

namespace {

constexpr int kMaxLength = CONSOLE_LINE_MAX;
constexpr char kPrompt[] = "mezz> ";

constexpr int kEnter = 0x0A;
constexpr int kReturn = 0x0D;
constexpr int kCtrlA = 0x01;
constexpr int kCtrlC = 0x03;
constexpr int kCtrlE = 0x05;
constexpr int kBackspace = 0x08;
constexpr int kCtrlL = 0x0C;
constexpr int kEscape = 0x1B;
constexpr int kDelete = 0x7F;

// Entry shown by the last recall; -1 when none since the last submitted line.
int history_position = -1;

void put_backspaces(int count)
{
    for (int i = 0; i < count; ++i)
        putchar('\b');
}

// The line is edited as console_length bytes; a typed NUL byte is kept like
// any other, and ends the text wherever the line is later read as a string.
void put_from(int position)
{
    for (int i = position; i < console_length; ++i)
        putchar(static_cast<unsigned char>(console_line[i]));
}

void key_home()
{
    put_backspaces(console_cursor);
    console_cursor = 0;
}

void key_end()
{
    put_from(console_cursor);
    console_cursor = console_length;
}

void insert_byte(int byte)
{
    if (console_length >= kMaxLength)
        return;
    putchar(byte);
    char *at = console_line + console_cursor;
    memmove(at + 1, at, static_cast<size_t>(console_length - console_cursor));
    *at = static_cast<char>(byte);
    ++console_cursor;
    ++console_length;
    console_line[console_length] = '\0';
    put_from(console_cursor);
    put_backspaces(console_length - console_cursor);
}

void delete_under_cursor()
{
    if (console_cursor >= console_length)
        return;
    char *at = console_line + console_cursor;
    memmove(at, at + 1, static_cast<size_t>(console_length - console_cursor - 1));
    --console_length;
    console_line[console_length] = '\0';
    put_from(console_cursor);
    putchar(' ');
    put_backspaces(console_length - console_cursor + 1);
}

void key_backspace()
{
    if (console_cursor == 0)
        return;
    --console_cursor;
    putchar('\b');
    delete_under_cursor();
}

void key_left()
{
    if (console_cursor == 0)
        return;
    putchar('\b');
    --console_cursor;
}

void key_right()
{
    if (console_cursor >= console_length)
        return;
    putchar(static_cast<unsigned char>(console_line[console_cursor]));
    ++console_cursor;
}

// direction +1: the next older entry, -1: the next newer one.
void recall(int direction)
{
    const int t = history_position + direction;
    if (t < 0 || t >= CONSOLE_HISTORY_LINES || console_history[t][0] == '\0')
        return;
    history_position = t;
    // Only what lies left of the cursor is wiped from the screen.
    for (int i = 0; i < console_cursor; ++i)
        fputs("\b \b", stdout);
    fputs(console_history[t], stdout);
    strcpy(console_line, console_history[t]);
    console_length = static_cast<int>(strlen(console_line));
    console_cursor = console_length;
}

void submit_line(const command_table &table)
{
    putchar('\n');
    console_cursor = 0;
    if (console_line[0] != '\0') {
        history_position = -1;
        console_history_add(console_line);
        console_dispatch(table);
    }
    // Also clears whatever followed a typed NUL at the start of the line.
    console_line[0] = '\0';
    console_length = 0;
    if (console_quit == 0)
        fputs(kPrompt, stdout);
}

// Returns false when standard input ended inside the sequence.
bool key_escape()
{
    const int c1 = stop_read_key();
    const int c2 = stop_read_key();
    if (c1 == EOF || c2 == EOF)
        return false;
    // Home and End come as ESC [ H and ESC [ F, or ESC O H and ESC O F, from
    // xterm, the Linux console and most terminal emulators.
    if (c1 == 'O' && (c2 == 'H' || c2 == 'F')) {
        if (c2 == 'H')
            key_home();
        else
            key_end();
        return true;
    }
    if (c1 != '[') {
        printf("Escape Key = 0x%02x,0x%02x\n", c1, c2);
        return true;
    }
    switch (c2) {
    case 'A': recall(+1); return true;
    case 'B': recall(-1); return true;
    case 'C': key_right(); return true;
    case 'D': key_left(); return true;
    case 'H': key_home(); return true;
    case 'F': key_end(); return true;
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
        // Four-byte keys: the last byte ("~" from most terminals) is dropped.
        if (stop_read_key() == EOF)
            return false;
        if (c2 == '1')
            key_home();
        else if (c2 == '4')
            key_end();
        else if (c2 == '3')
            delete_under_cursor();
        return true;
    default:
        printf("Cursor = 0x%02x\n", c2);
        return true;
    }
}

// Acts on one key; returns false when standard input ended.
bool handle_key(const command_table &table, int c)
{
    switch (c) {
    case kEnter: submit_line(table); return true;
    case kReturn: return true;
    case kCtrlA: key_home(); return true;
    case kCtrlE: key_end(); return true;
    case kCtrlC:
        printf("\nCtrl+C pressed: quit\n");
        console_quit = 1;
        return true;
    case kBackspace:
    case kDelete: key_backspace(); return true;
    case kCtrlL: putchar(kCtrlL); return true;
    case kEscape: return key_escape();
    default: insert_byte(c); return true;
    }
}

} // namespace

void console_history_add(const char *line)
{
    int n = 0;
    while (n < CONSOLE_HISTORY_LINES && strncmp(console_history[n], line, kMaxLength) != 0)
        ++n;
    if (n == CONSOLE_HISTORY_LINES)
        n = CONSOLE_HISTORY_LINES - 1; // the oldest entry is dropped
    memmove(console_history[1], console_history[0], static_cast<size_t>(n) * CONSOLE_LINE_SIZE);
    strncpy(console_history[0], line, kMaxLength);
    console_history[0][kMaxLength] = '\0';
}

void console_key_loop(const command_table &table)
{
    history_position = -1;
    while (console_quit == 0 && stop_signal() == 0) {
        const int c = stop_read_key();
        if (stop_signal() != 0)
            break;
        if (c == EOF || !handle_key(table, c)) {
            // End of input or a failed read ends the console as Ctrl+C does.
            putchar('\n');
            console_quit = 1;
        }
    }
}

int console_run()
{
    termios saved{};
    if (tcgetattr(0, &saved) != 0) {
        // Not a terminal: a script's lines, each run as -x runs one.
        if (errno == ENOTTY)
            return console_run_lines(console_commands);
        printf("Can't get console attribites\n");
        return 1;
    }
    // Keys arrive byte by byte and unechoed; Ctrl+C and Ctrl+Z are plain bytes.
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | ECHONL);
    tcsetattr(0, TCSANOW, &raw);

    fputs(kPrompt, stdout);
    console_key_loop(console_commands);
    tcsetattr(0, TCSANOW, &saved);
    return 0;
}
