// Operations whose modules are not in this build yet: each says so plainly.
#include "mezztool/console.h"

#include <cstdio>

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
