// Operations whose modules are not in this build yet: each says so plainly.
#include "mezztool/console_table.h"
#include "mezztool/mailbox.h"
#include "mezztool/mezz_commands.h"
#include "mezztool/mezz_link.h"

#include <cstdio>

void mezz_id_report() { printf("mezztool: the board ID report is not available yet\n"); }

void mezz_send_file(const char *, const char *) { printf("mezztool: file transfer is not available yet\n"); }

int mezz_send_system(const char *)
{
    printf("mezztool: system commands are not available yet\n");
    return 1;
}

int mezz_cmd_reset(int)
{
    printf("mezztool: mezzanine CPU reset is not available yet\n");
    return 1;
}

void mezz_cmd_power(int) { printf("mezztool: mezzanine CPU power is not available yet\n"); }

uint32_t mezz_cmd_fread(int32_t)
{
    printf("mezztool: mezzanine register reads are not available yet\n");
    return 0;
}

int mezz_cmd_fwrite(int32_t, int32_t)
{
    printf("mezztool: mezzanine register writes are not available yet\n");
    return 1;
}

int console_cmd_erase()
{
    printf("mezztool: XP2 erase is not available yet\n");
    return 1;
}

int console_cmd_fids()
{
    printf("mezztool: XP2 ID and usercode reads are not available yet\n");
    return 1;
}

int console_cmd_program()
{
    printf("mezztool: XP2 programming is not available yet\n");
    return 1;
}

int console_cmd_metadata()
{
    printf("mezztool: the metadata dump is not available yet\n");
    return 1;
}
