// The console: one command line, or the interactive line editor.
#pragma once

// Runs one line with mezztool's commands in the program's console.
[[nodiscard]] int console_execute_line(const char *line);
// The console on standard input: the line editor on a terminal (0 however
// its commands went), else the input's lines run one by one (0 when all
// succeeded, 1 when any failed).  1 also when standard input cannot be used.
[[nodiscard]] int console_run();
