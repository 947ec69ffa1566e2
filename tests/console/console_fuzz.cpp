// Arbitrary lines through console_execute with the command table's handlers
// replaced by recorders: the matching, the splitter and the number reader
// must stay inside the line buffer whatever is typed, and the row called
// must be the one the abbreviation rule picks.  Lines starting with "#"
// would run the shell and are not fed.
#include "tests/console/recording_table.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const consoletest::RecordingTable recording;
    static const bool ready = [] {
        // The dispatcher's messages are not what is under test.
        if (freopen("/dev/null", "w", stdout) == nullptr)
            abort();
        return true;
    }();
    (void)ready;

    const std::string line(reinterpret_cast<const char *>(data), size);
    if (!line.empty() && line[0] == '#')
        return 0;
    const command_table table = recording.table();
    consoletest::calls.clear();
    console_state console;
    const int result = console_execute(console, table, line.c_str());

    // Every argument is a string inside the line buffer or an empty one.
    for (const char *s : console.gString) {
        const bool inside = s >= console.line && s < console.line + CONSOLE_LINE_SIZE;
        if (inside ? memchr(s, '\0', static_cast<size_t>(console.line + CONSOLE_LINE_SIZE - s)) == nullptr : *s != '\0')
            abort();
    }
    // The row called is the first whose name the command word abbreviates;
    // a line longer than the buffer runs nothing.
    const std::string text = line.substr(0, strlen(line.c_str()));
    const std::string word = text.substr(0, text.find(' '));
    int expected = -1;
    for (size_t i = 0; i < table.count && expected < 0 && text.size() <= CONSOLE_LINE_MAX; ++i)
        if (word.size() >= table.min_lengths[i] && std::string(table.rows[i].name).compare(0, word.size(), word) == 0)
            expected = static_cast<int>(i);
    const int called = consoletest::calls.empty() ? -1 : consoletest::calls[0].row;
    if (called != expected || consoletest::calls.size() > 1 || (expected < 0 && result == 0))
        abort();
    if (console.line[0] != '\0' || console.cursor != 0 || console.length != 0)
        abort();
    return 0;
}
