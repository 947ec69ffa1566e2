// Operations whose modules are not in this build yet: each says so plainly.
#include "mezztool/console.h"
#include "mezztool/mailbox.h"
#include "mezztool/mezz_link.h"
#include "mezztool/mezz_regs.h"

#include <cstdio>

void mezz_id_report() { printf("mezztool: the board ID report is not available yet\n"); }

void mezz_send_file(const char *, const char *) { printf("mezztool: file transfer is not available yet\n"); }

int mezz_send_system(const char *)
{
    printf("mezztool: system commands are not available yet\n");
    return 1;
}

int console_execute_line(const char *)
{
    printf("mezztool: console commands are not available yet\n");
    return 0;
}

int console_run()
{
    printf("mezztool: the console is not available yet\n");
    return 0;
}

int mezz_reg_write(uint16_t, uint32_t)
{
    printf("mezztool: mezzanine register writes are not available yet\n");
    return 1;
}
