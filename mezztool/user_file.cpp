#include "mezztool/user_file.h"
#include "mezztool/unique_fd.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *kind(mode_t mode)
{
    if (S_ISDIR(mode))
        return "directory";
    if (S_ISFIFO(mode))
        return "FIFO";
    if (S_ISCHR(mode))
        return "character device";
    if (S_ISBLK(mode))
        return "block device";
    if (S_ISSOCK(mode))
        return "socket";
    return "special file";
}

} // namespace

user_file user_file_open(const char *path, int *fd)
{
    // A file too large for 32-bit offsets still opens; its users check its size.
    unique_fd d(open(path, O_RDONLY | O_NONBLOCK | O_LARGEFILE | O_CLOEXEC));
    if (!d.is_open())
        return user_file::cannot_open;
    // A status that cannot be read is the caller's to report, as its own
    // status query fails the same way.
    struct stat st{};
    if (fstat(d.get(), &st) == 0 && !S_ISREG(st.st_mode)) {
        fprintf(stderr, "'%s' is a %s, not a regular file\n", path, kind(st.st_mode));
        return user_file::not_regular;
    }
    fcntl(d.get(), F_SETFL, fcntl(d.get(), F_GETFL) & ~O_NONBLOCK);
    *fd = d.release();
    return user_file::opened;
}

bool user_file_refused(const char *path)
{
    int fd = -1;
    const user_file r = user_file_open(path, &fd);
    const unique_fd opened(fd);
    return r == user_file::not_regular;
}
