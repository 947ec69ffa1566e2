// The console: one command line, or the interactive line editor.
#pragma once

int console_execute_line(const char *line);
int console_run();
