// Operations whose modules are not in this build yet: each says so plainly.
#include "mezztool/console_table.h"

#include <cstdio>

int console_cmd_metadata()
{
    printf("mezztool: the metadata dump is not available yet\n");
    return 1;
}
