#include "mezztool/console_lines.h"
#include "board/stop_signal.h"
#include "mezztool/unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// One line of input: at most the line buffer's characters are kept, the
// rest only counted.
struct input_line {
    char text[CONSOLE_LINE_SIZE] = {};
    size_t length = 0;
    bool ended = false; // no more input after this line
    int error = 0;      // the read that ended the input failed with this
};

input_line read_line()
{
    input_line line;
    int last = EOF;
    for (;;) {
        errno = 0;
        const int c = stop_read_key();
        if (c == EOF) {
            line.ended = true;
            if (errno != 0 && errno != EINTR)
                line.error = errno;
            break;
        }
        if (c == '\n')
            break;
        if (line.length < CONSOLE_LINE_MAX)
            line.text[line.length] = static_cast<char>(c);
        ++line.length;
        last = c;
    }
    if (last == '\r')
        --line.length; // a line that ends in CR LF
    if (line.length <= CONSOLE_LINE_MAX)
        line.text[line.length] = '\0';
    return line;
}

// A "#" line runs its shell command with /dev/null as standard input; the
// console's own input, kept where the command does not inherit it, is put
// back afterwards.
[[nodiscard]] int run_shell_line(console_state &console, const command_table &table, const char *text)
{
    const unique_fd saved(fcntl(0, F_DUPFD_CLOEXEC, 0));
    const unique_fd null(open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!saved.is_open() || !null.is_open() || dup2(null.get(), 0) < 0) {
        printf("Can't give the shell command /dev/null as its input: %s\n", strerror(errno));
        return 1;
    }
    const int result = console_execute(console, table, text);
    dup2(saved.get(), 0);
    return result;
}

} // namespace

int console_run_lines(console_state &console, const command_table &table)
{
    bool failed = false;
    while (console.quit == 0 && stop_signal() == 0) {
        const input_line line = read_line();
        if (stop_signal() != 0)
            break;
        if (line.length > 0) {
            if (!console_line_fits(line.length))
                failed = true;
            else if (line.text[0] == '#')
                failed = run_shell_line(console, table, line.text) != 0 || failed;
            else
                failed = console_execute(console, table, line.text) != 0 || failed;
        }
        if (line.error != 0) {
            printf("Can't read the console's input: %s\n", strerror(line.error));
            failed = true;
        }
        if (line.ended)
            break;
    }
    return failed ? 1 : 0;
}
