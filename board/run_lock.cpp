#include "board/run_lock.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

int run_lock(const char *resource, const char *what)
{
    char holder[128];
    if (platform::resource_lock(resource, holder, sizeof holder) == 0)
        return 0;
    if (errno != EWOULDBLOCK) {
        printf("Cannot lock the %s: %s\n", what, strerror(errno));
        return 1;
    }
    char name[64] = "";
    long pid = 0;
    if (sscanf(holder, "%63s %ld", name, &pid) == 2)
        printf("Cannot take the %s: in use by %s (process %ld)\n", what, name, pid);
    else
        printf("Cannot take the %s: in use by another program\n", what);
    return 1;
}
