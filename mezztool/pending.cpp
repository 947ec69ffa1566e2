// Operations whose modules are not in this build yet: each says so plainly.
#include "mezztool/console_table.h"

#include <cstdio>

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
