// The console: one command line, or the interactive line editor.
#pragma once

int console_execute_line(const char *line);
// The console on standard input: the line editor on a terminal (0 however
// its commands went), else the input's lines run one by one (0 when all
// succeeded, 1 when any failed).  1 also when standard input cannot be used.
int console_run();
