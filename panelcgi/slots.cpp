// Request slots (see TakeSlot in controls.h).  The web server has no limit
// of its own on CGIs per client, and each waiting CGI holds a process and
// a connection to the application on the board: the slots bound both.
//
// A slot is a one-byte write lock (fcntl, released by the kernel when the
// process ends, however it ends) in one of two files: "clients", where each
// client address has SlotsPerClient bytes at an offset hashed from it, and
// "total" with SlotsInAll bytes.  Taking one never waits.
#include "controls.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Below 2^31, so that the offsets fit a 32-bit off_t.
constexpr uint32_t ClientOffsets = 0x0FFFFFFF;

// FNV-1a over the 16-byte address.
uint32_t Hash(const uint8_t address[16])
{
    uint32_t h = 2166136261u;
    for (int i = 0; i < 16; ++i) {
        h ^= address[i];
        h *= 16777619u;
    }
    return h;
}

// Opens (making it when missing) one lock file below the folder.  A file
// made by root, running the CGI by hand, is given the folder's owner, so
// that the web server's user can still lock it.
int OpenLockFile(int dir, const char *name, const struct stat &dirStat, std::string &why)
{
    const int fd = openat(dir, name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = std::string(name) + (fd < 0 ? std::string(": ") + strerror(errno) : ": not a regular file");
        if (fd >= 0)
            close(fd);
        return -1;
    }
    if (geteuid() == 0 && st.st_uid != dirStat.st_uid) {
        if (fchown(fd, dirStat.st_uid, dirStat.st_gid) != 0) {
            why = std::string(name) + ": " + strerror(errno);
            close(fd);
            return -1;
        }
    }
    return fd;
}

// The first free byte of [first, first + count) locked; false when all are
// held (or locking fails: `why` says so).
bool LockOne(int fd, off_t first, int count, std::string &why)
{
    for (int k = 0; k < count; ++k) {
        struct flock l {};
        l.l_type = F_WRLCK;
        l.l_whence = SEEK_SET;
        l.l_start = first + k;
        l.l_len = 1;
        if (fcntl(fd, F_SETLK, &l) == 0)
            return true;
        if (errno != EACCES && errno != EAGAIN) {
            why = std::string("lock: ") + strerror(errno);
            return false;
        }
    }
    return false;
}

} // namespace

Slot TakeSlot(const uint8_t client[16], std::string &why)
{
    why.clear();
    const char *env = getenv(RunDirEnv);
    const std::string path = env != nullptr && *env != '\0' ? env : DefaultRunDir;
    int dir = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0 && errno == ENOENT && mkdir(path.c_str(), 0700) == 0)
        dir = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat dirStat {};
    if (dir < 0 || fstat(dir, &dirStat) != 0) {
        why = "request slots in " + path + ": " + strerror(errno);
        if (dir >= 0)
            close(dir);
        return Slot::Unavailable;
    }
    // The descriptors stay open: closing one would drop its locks.
    const int clients = OpenLockFile(dir, "clients", dirStat, why);
    const int total = clients < 0 ? -1 : OpenLockFile(dir, "total", dirStat, why);
    close(dir);
    if (total < 0) {
        why = "request slots in " + path + ": " + why;
        if (clients >= 0)
            close(clients);
        return Slot::Unavailable;
    }
    const off_t own = static_cast<off_t>(Hash(client) % ClientOffsets / SlotsPerClient) * SlotsPerClient;
    const bool taken = LockOne(clients, own, SlotsPerClient, why) && LockOne(total, 0, SlotsInAll, why);
    if (!why.empty()) {
        why = "request slots in " + path + ": " + why;
        return Slot::Unavailable;
    }
    return taken ? Slot::Taken : Slot::Full;
}
