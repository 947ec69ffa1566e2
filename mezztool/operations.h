// The operations behind mezztool's one-shot options and console.
#pragma once

void mezz_id_report();
int mezz_send_file(const char *path, const char *name);
int mezz_send_system(const char *command_line);
void console_execute_line(const char *line);
void console_run();
