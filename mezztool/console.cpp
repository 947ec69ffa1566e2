#include "mezztool/console.h"
#include "mezztool/console_commands.h"
#include "mezztool/console_editor.h"
#include "mezztool/console_lines.h"

#include <cerrno>
#include <cstdio>
#include <termios.h>

namespace {

// The one console of the run: the -x line and the console share its history
// and arguments.
console_state program_console;

// The terminal in raw mode for as long as the guard lives: keys arrive byte
// by byte and unechoed, Ctrl+C and Ctrl+Z as plain bytes.  The settings it
// found are put back when it ends.
class raw_terminal {
public:
    explicit raw_terminal(const termios &saved) : saved_(saved)
    {
        termios raw = saved;
        raw.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | ECHONL);
        tcsetattr(0, TCSANOW, &raw);
    }
    ~raw_terminal() { tcsetattr(0, TCSANOW, &saved_); }
    raw_terminal(const raw_terminal &) = delete;
    raw_terminal &operator=(const raw_terminal &) = delete;

private:
    const termios saved_;
};

} // namespace

int console_execute_line(const char *line) { return console_execute(program_console, console_commands, line); }

int console_run()
{
    termios saved{};
    if (tcgetattr(0, &saved) != 0) {
        // Not a terminal: a script's lines, each run as -x runs one.
        if (errno == ENOTTY)
            return console_run_lines(program_console, console_commands);
        printf("Can't get console attribites\n");
        return 1;
    }
    const raw_terminal terminal(saved);
    fputs(CONSOLE_PROMPT, stdout);
    console_key_loop(program_console, console_commands);
    return 0;
}
