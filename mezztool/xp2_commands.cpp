#include "mezztool/xp2_commands.h"

#include "mezztool/xp2.h"

#include <cstdio>

void xp2_cmd_fids()
{
    sspi_select();
    const uint32_t id = xp2_read_id();
    const uint32_t usercode = xp2_read_usercode();
    sspi_release();
    printf("XP2 JEDEC ID = 0x%08x\n", id);
    printf("XP2 usercode = 0x%08x\n", usercode);
}

void xp2_cmd_erase()
{
    sspi_select();
    xp2_erase();
    sspi_release();
}

void xp2_cmd_program(const char *path)
{
    sspi_select();
    xp2_program(path);
    sspi_release();
}
