// Arbitrary lines through console_execute_line with every handler of the
// command table replaced by a recorder: the matching, the splitter and the
// number reader must stay inside the line buffer whatever is typed, and what
// the recorder sees must be consistent with the table.  Lines starting with
// "#" would run the shell and are not fed.
#include "mezztool/console.h"
#include "mezztool/console_table.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <utility>

namespace {

int called_row = -1;

template <int Row>
int record()
{
    called_row = Row;
    // Every argument is a string inside the line buffer or an empty one.
    for (const char *s : gString) {
        const bool inside = s >= console_line && s < console_line + CONSOLE_LINE_SIZE;
        if (inside ? memchr(s, '\0', static_cast<size_t>(console_line + CONSOLE_LINE_SIZE - s)) == nullptr : *s != '\0')
            abort();
    }
    return 0;
}

template <int... Rows>
void install_recorders(std::integer_sequence<int, Rows...>)
{
    ((command_table[Rows].handler = record<Rows>), ...);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = [] {
        install_recorders(std::make_integer_sequence<int, COMMAND_TABLE_ROWS>());
        // The dispatcher's messages are not what is under test.
        if (freopen("/dev/null", "w", stdout) == nullptr)
            abort();
        return true;
    }();
    (void)ready;

    const std::string line(reinterpret_cast<const char *>(data), size);
    if (!line.empty() && line[0] == '#')
        return 0;
    called_row = -1;
    console_execute_line(line.c_str());

    // The row called is the first whose name agrees with the line over its minimum length.
    const std::string typed = line.substr(0, strnlen(line.c_str(), CONSOLE_LINE_SIZE - 1));
    int expected = -1;
    for (int i = 0; i < COMMAND_TABLE_ROWS && expected < 0; ++i)
        if (strncmp(command_table[i].name, typed.c_str(), command_table[i].min_length) == 0)
            expected = i;
    if (called_row != expected)
        abort();
    if (console_line[0] != '\0' || console_cursor != 0 || console_length != 0)
        abort();
    return 0;
}
