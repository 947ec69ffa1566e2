#include "mezztool/mezz_id.h"
#include "mezztool/mezz_board_id.h"
#include "mezztool/mezz_regs.h"

#include <cstdint>
#include <cstdio>

int mezz_id_report()
{
    // The board ID first, then the FPGA register.
    bool acknowledged = false;
    const uint8_t board_id = mezz_board_id(&acknowledged);
    printf("Mezz Board ID = 0x%02x\n", board_id);
    bool read_ok = false;
    const int revision = mezz_fpga_revision(&read_ok);
    printf("FPGA Revision = 0x%02x\n", revision);
    // All ones: no design answers on the register link, and every register
    // write would go nowhere.
    const bool silent = read_ok && revision == 0xFF;
    if (silent)
        printf("The mezzanine FPGA does not answer (revision 0xff): its configuration may be erased; see fids\n");
    return acknowledged && read_ok && !silent ? 0 : 1;
}
