// The console when standard input is not a terminal (a pipe, a file): the
// lines are read one at a time and each runs as the -x option runs one.
#pragma once

#include "mezztool/console_table.h"

// Runs the lines of standard input with `table` until the console's quit flag is set or the end of
// the input (a last line without its line feed still runs); an empty line is
// passed over, a CR before the line feed dropped.  A "#" line's shell
// command gets /dev/null as its standard input, so that it cannot take the
// lines after it.  A stop signal ends the reading.  0 when every line ran
// and succeeded, 1 when any failed (or was too long, or the input could not
// be read).
[[nodiscard]] int console_run_lines(console_state &console, const command_table &table);
