#include "platform/file_lock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

int lock_file(const char *path, char *holder, size_t holder_size)
{
    if (holder_size > 0)
        holder[0] = '\0';
    const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (err == EWOULDBLOCK && holder_size > 0) {
            const ssize_t n = pread(fd, holder, holder_size - 1, 0);
            holder[n > 0 ? n : 0] = '\0';
            holder[strcspn(holder, "\n")] = '\0';
        }
        close(fd);
        errno = err;
        return -1;
    }
    // The holder's name for whoever finds the resource taken.
    char me[64];
    const int n = snprintf(me, sizeof me, "%s %ld\n", program_invocation_short_name, static_cast<long>(getpid()));
    if (ftruncate(fd, 0) != 0 || pwrite(fd, me, static_cast<size_t>(n), 0) != n) {
        const int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return 0;
}

} // namespace platform
