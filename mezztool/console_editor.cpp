#include "mezztool/console_editor.h"
#include "board/stop_signal.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int kMaxLength = CONSOLE_LINE_MAX;

constexpr int kEnter = 0x0A;
constexpr int kReturn = 0x0D;
constexpr int kCtrlA = 0x01;
constexpr int kCtrlC = 0x03;
constexpr int kCtrlE = 0x05;
constexpr int kBackspace = 0x08;
constexpr int kCtrlL = 0x0C;
constexpr int kEscape = 0x1B;
constexpr int kDelete = 0x7F;

void put_backspaces(int count)
{
    for (int i = 0; i < count; ++i)
        putchar('\b');
}

// The line is edited as its `length` bytes; a typed NUL byte is kept like
// any other, and ends the text wherever the line is later read as a string.
void put_from(console_state &c, int position)
{
    for (int i = position; i < c.length; ++i)
        putchar(static_cast<unsigned char>(c.line[i]));
}

void key_home(console_state &c)
{
    put_backspaces(c.cursor);
    c.cursor = 0;
}

void key_end(console_state &c)
{
    put_from(c, c.cursor);
    c.cursor = c.length;
}

void insert_byte(console_state &c, int byte)
{
    if (c.length >= kMaxLength)
        return;
    putchar(byte);
    char *at = c.line + c.cursor;
    memmove(at + 1, at, static_cast<size_t>(c.length - c.cursor));
    *at = static_cast<char>(byte);
    ++c.cursor;
    ++c.length;
    c.line[c.length] = '\0';
    put_from(c, c.cursor);
    put_backspaces(c.length - c.cursor);
}

void delete_under_cursor(console_state &c)
{
    if (c.cursor >= c.length)
        return;
    char *at = c.line + c.cursor;
    memmove(at, at + 1, static_cast<size_t>(c.length - c.cursor - 1));
    --c.length;
    c.line[c.length] = '\0';
    put_from(c, c.cursor);
    putchar(' ');
    put_backspaces(c.length - c.cursor + 1);
}

void key_backspace(console_state &c)
{
    if (c.cursor == 0)
        return;
    --c.cursor;
    putchar('\b');
    delete_under_cursor(c);
}

void key_left(console_state &c)
{
    if (c.cursor == 0)
        return;
    putchar('\b');
    --c.cursor;
}

void key_right(console_state &c)
{
    if (c.cursor >= c.length)
        return;
    putchar(static_cast<unsigned char>(c.line[c.cursor]));
    ++c.cursor;
}

// direction +1: the next older entry, -1: the next newer one.
void recall(console_state &c, int direction)
{
    const int t = c.history_position + direction;
    if (t < 0 || t >= CONSOLE_HISTORY_LINES || c.history[t][0] == '\0')
        return;
    c.history_position = t;
    // Only what lies left of the cursor is wiped from the screen.
    for (int i = 0; i < c.cursor; ++i)
        fputs("\b \b", stdout);
    fputs(c.history[t], stdout);
    strcpy(c.line, c.history[t]);
    c.length = static_cast<int>(strlen(c.line));
    c.cursor = c.length;
}

void submit_line(console_state &c, const command_table &table)
{
    putchar('\n');
    c.cursor = 0;
    if (c.line[0] != '\0') {
        c.history_position = -1;
        console_history_add(c, c.line);
        console_dispatch(c, table);
    }
    // Also clears whatever followed a typed NUL at the start of the line.
    c.line[0] = '\0';
    c.length = 0;
    if (c.quit == 0)
        fputs(CONSOLE_PROMPT, stdout);
}

// What a key's handler returns: 0 when the key was taken, 1 when standard
// input ended inside the key's sequence.
constexpr int kInputEnded = 1;

[[nodiscard]] int key_escape(console_state &c)
{
    const int c1 = stop_read_key();
    const int c2 = stop_read_key();
    if (c1 == EOF || c2 == EOF)
        return kInputEnded;
    // Home and End come as ESC [ H and ESC [ F, or ESC O H and ESC O F, from
    // xterm, the Linux console and most terminal emulators.
    if (c1 == 'O' && (c2 == 'H' || c2 == 'F')) {
        if (c2 == 'H')
            key_home(c);
        else
            key_end(c);
        return 0;
    }
    if (c1 != '[') {
        printf("Escape Key = 0x%02x,0x%02x\n", c1, c2);
        return 0;
    }
    switch (c2) {
    case 'A': recall(c, +1); return 0;
    case 'B': recall(c, -1); return 0;
    case 'C': key_right(c); return 0;
    case 'D': key_left(c); return 0;
    case 'H': key_home(c); return 0;
    case 'F': key_end(c); return 0;
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
        // Four-byte keys: the last byte ("~" from most terminals) is dropped.
        if (stop_read_key() == EOF)
            return kInputEnded;
        if (c2 == '1')
            key_home(c);
        else if (c2 == '4')
            key_end(c);
        else if (c2 == '3')
            delete_under_cursor(c);
        return 0;
    default:
        printf("Cursor = 0x%02x\n", c2);
        return 0;
    }
}

// Acts on one key; 0, or kInputEnded.
[[nodiscard]] int handle_key(console_state &c, const command_table &table, int key)
{
    switch (key) {
    case kEnter: submit_line(c, table); return 0;
    case kReturn: return 0;
    case kCtrlA: key_home(c); return 0;
    case kCtrlE: key_end(c); return 0;
    case kCtrlC:
        printf("\nCtrl+C pressed: quit\n");
        c.quit = 1;
        return 0;
    case kBackspace:
    case kDelete: key_backspace(c); return 0;
    case kCtrlL: putchar(kCtrlL); return 0;
    case kEscape: return key_escape(c);
    default: insert_byte(c, key); return 0;
    }
}

} // namespace

void console_history_add(console_state &c, const char *line)
{
    int n = 0;
    while (n < CONSOLE_HISTORY_LINES && strncmp(c.history[n], line, kMaxLength) != 0)
        ++n;
    if (n == CONSOLE_HISTORY_LINES)
        n = CONSOLE_HISTORY_LINES - 1; // the oldest entry is dropped
    memmove(c.history[1], c.history[0], static_cast<size_t>(n) * CONSOLE_LINE_SIZE);
    strncpy(c.history[0], line, kMaxLength);
    c.history[0][kMaxLength] = '\0';
}

void console_key_loop(console_state &c, const command_table &table)
{
    c.history_position = -1;
    while (c.quit == 0 && stop_signal() == 0) {
        const int key = stop_read_key();
        if (stop_signal() != 0)
            break;
        if (key == EOF || handle_key(c, table, key) != 0) {
            // End of input or a failed read ends the console as Ctrl+C does.
            putchar('\n');
            c.quit = 1;
        }
    }
}
