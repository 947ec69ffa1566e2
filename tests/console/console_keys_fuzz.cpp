// Arbitrary key streams through the console's line editor, with every
// handler of the command table replaced by a recorder: whatever is typed
// (NUL bytes, full lines, escape sequences cut short, history recalls) the
// line, its length and cursor, and the history stay inside their buffers.
// Inputs holding "#" are not fed: a submitted "#" line would run the shell.
#include "mezztool/console_editor.h"
#include "tests/console/recording_table.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void check_state()
{
    if (console_length < 0 || console_length > CONSOLE_LINE_SIZE - 1)
        abort();
    if (console_cursor < 0 || console_cursor > console_length)
        abort();
    if (console_line[console_length] != '\0')
        abort();
    for (const auto &entry : console_history)
        if (memchr(entry, '\0', sizeof entry) == nullptr)
            abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const consoletest::RecordingTable recording;
    static const bool ready = [] {
        if (freopen("/dev/null", "w", stdout) == nullptr)
            abort();
        return true;
    }();
    (void)ready;
    if (size == 0 || memchr(data, '#', size) != nullptr)
        return 0;

    FILE *keys = fmemopen(const_cast<uint8_t *>(data), size, "r");
    if (keys == nullptr)
        abort();
    FILE *const terminal = stdin;
    stdin = keys;
    memset(console_history, 0, sizeof console_history);
    console_line[0] = '\0';
    console_length = 0;
    console_cursor = 0;
    console_quit = 0;
    console_key_loop(recording.table());
    consoletest::calls.clear();
    stdin = terminal;
    fclose(keys);
    check_state();
    return 0;
}
