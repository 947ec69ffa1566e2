#include "mezztool/xp2_commands.h"

#include "mezztool/console_table.h"
#include "mezztool/xp2.h"

#include <cstdio>

int xp2_cmd_fids()
{
    sspi_select();
    const uint32_t id = xp2_read_id();
    const uint32_t usercode = xp2_read_usercode();
    sspi_release();
    printf("XP2 JEDEC ID = 0x%08x\n", id);
    printf("XP2 usercode = 0x%08x\n", usercode);
    return 0;
}

int xp2_cmd_erase()
{
    sspi_select();
    const int r = xp2_erase();
    sspi_release();
    return r;
}

int xp2_cmd_program(const char *path)
{
    sspi_select();
    const int r = xp2_program(path);
    sspi_release();
    return r;
}

// The console's handlers: the program command's file is its first string argument.
int console_cmd_erase() { return xp2_cmd_erase(); }

int console_cmd_fids() { return xp2_cmd_fids(); }

int console_cmd_program() { return xp2_cmd_program(gString[0]); }
