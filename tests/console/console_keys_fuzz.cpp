// Arbitrary key streams through the console's line editor, with every
// handler of the command table replaced by a recorder: whatever is typed
// (NUL bytes, full lines, escape sequences cut short, history recalls) the
// line, its length and cursor, and the history stay inside their buffers.
// Inputs holding "#" are not fed: a submitted "#" line would run the shell.
#include "mezztool/console_editor.h"
#include "tests/console/recording_table.h"
#ifdef SIM_PLATFORM
#include "sim/instrument.h"
#endif

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace {

void check_state(const console_state &console)
{
    if (console.length < 0 || console.length > CONSOLE_LINE_SIZE - 1)
        abort();
    if (console.cursor < 0 || console.cursor > console.length)
        abort();
    if (console.line[console.length] != '\0')
        abort();
    for (const auto &entry : console.history)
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

    // The console reads its keys from descriptor 0: the input becomes a file there.
    const int keys = memfd_create("keys", 0);
    if (keys < 0 || write(keys, data, size) != static_cast<ssize_t>(size) || lseek(keys, 0, SEEK_SET) != 0)
        abort();
    const int terminal = dup(0);
    if (terminal < 0 || dup2(keys, 0) != 0)
        abort();
    close(keys);
    console_state console;
    console_key_loop(console, recording.table());
    consoletest::calls.clear();
    if (dup2(terminal, 0) != 0)
        abort();
    close(terminal);
    check_state(console);
#ifdef SIM_PLATFORM
    // The simulated kernel traces every wait for a key; one input's are enough to keep.
    sim::Instrument::current().trace().clear();
#endif
    return 0;
}
