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

uint32_t mezz_reg_read(uint16_t)
{
    printf("mezztool: mezzanine register reads are not available yet\n");
    return 0;
}

void mezz_block_read(uint16_t, uint8_t *, int) { printf("mezztool: mezzanine block reads are not available yet\n"); }
