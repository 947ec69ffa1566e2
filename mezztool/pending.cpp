// Operations whose modules are not in this build yet: each says so plainly.
#include "mezztool/operations.h"

#include <cstdio>

void mezz_id_report() { printf("mezztool: the board ID report is not available yet\n"); }

int mezz_send_file(const char *, const char *)
{
    printf("mezztool: file transfer is not available yet\n");
    return 1;
}

int mezz_send_system(const char *)
{
    printf("mezztool: system commands are not available yet\n");
    return 1;
}

void console_execute_line(const char *) { printf("mezztool: console commands are not available yet\n"); }

void console_run() { printf("mezztool: the console is not available yet\n"); }
