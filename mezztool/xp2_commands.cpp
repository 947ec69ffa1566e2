#include "mezztool/xp2_commands.h"

#include "mezztool/user_file.h"
#include "mezztool/xp2.h"

#include <cstdio>

int xp2_cmd_fids()
{
    sspi_select();
    const uint32_t id = xp2_read_id();
    const uint32_t usercode = xp2_read_usercode();
    // DONE as the running configuration shows it: low after an erase or a
    // cut-short programming, when the register link cannot answer.
    const uint8_t status = sspi_read_status();
    sspi_release();
    printf("XP2 JEDEC ID = 0x%08x\n", id);
    printf("XP2 usercode = 0x%08x\n", usercode);
    printf("DONE is %s\n", (status & XP2_STATUS_DONE) != 0 ? "high" : "low");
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
    // Refused before the router leaves the register link: a FIFO or a
    // device node would otherwise hold the XP2 in the middle of programming.
    if (user_file_refused(path))
        return -1;
    sspi_select();
    const int r = xp2_program(path);
    sspi_release();
    return r;
}
