// jedecload: reads a JEDEC file as the XP2 programming does, without a
// board, and says whether it holds a bitstream of the fitted device.
//
//   jedecload FILE
//
// Exit status 0 when it does, 2 when it does not, 1 for a usage error.
#include "mezztool/jedec.h"

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: jedecload FILE\n");
        return 1;
    }
    jedec_bitstream *b = jedec_load(argv[1]);
    if (b == nullptr)
        return 2;
    int status = 0;
    if (b->data == nullptr) {
        printf("Data load failed: %s\n", b->problem);
        status = 2;
    } else if (jedec_device(b) != &xp2_devices[0]) {
        printf("The bitstream is for the %s, not for the fitted %s\n", jedec_device(b)->name, xp2_devices[0].name);
        status = 2;
    }
    jedec_free(b);
    return status;
}
