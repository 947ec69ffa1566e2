// Request slots (see TakeSlot in controls.h).  The web server has no limit
// of its own on CGIs per client, and each waiting CGI holds a process and
// a connection to the application on the board: the slots bound both.
//
// A slot is a one-byte write lock (fcntl, released by the kernel when the
// process ends, however it ends) in one of two files: "clients", where each
// client address has kSlotsPerClient bytes at an offset hashed from it, and
// "total" with kSlotsInAll bytes.  Taking one never waits.
#include "controls.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Below 2^31, so that the offsets fit a 32-bit off_t.
constexpr uint32_t kClientOffsets = 0x0FFFFFFF;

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
Fd OpenLockFile(int dir, const char *name, const struct stat &dirStat, std::string &why)
{
    Fd fd(openat(dir, name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    struct stat st {};
    if (!fd.IsOpen() || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        why = std::string(name) + (!fd.IsOpen() ? std::string(": ") + strerror(errno) : ": not a regular file");
        return Fd();
    }
    if (geteuid() == 0 && st.st_uid != dirStat.st_uid && fchown(fd.Get(), dirStat.st_uid, dirStat.st_gid) != 0) {
        why = std::string(name) + ": " + strerror(errno);
        return Fd();
    }
    return fd;
}

// The first free byte of [first, first + count) locked: Taken; Full when all
// are held; Unavailable when locking fails (`why` says so).
Slot LockOne(int fd, off_t first, int count, std::string &why)
{
    for (int k = 0; k < count; ++k) {
        struct flock l {};
        l.l_type = F_WRLCK;
        l.l_whence = SEEK_SET;
        l.l_start = first + k;
        l.l_len = 1;
        if (fcntl(fd, F_SETLK, &l) == 0)
            return Slot::Taken;
        if (errno != EACCES && errno != EAGAIN) {
            why = std::string("lock: ") + strerror(errno);
            return Slot::Unavailable;
        }
    }
    return Slot::Full;
}

// The run folder, made when missing.
Fd OpenRunDir(const std::string &path)
{
    Fd dir(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.IsOpen() && errno == ENOENT && mkdir(path.c_str(), 0700) == 0)
        dir = Fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return dir;
}

} // namespace

Slot TakeSlot(const uint8_t client[16], std::string &why)
{
    why.clear();
    const char *env = getenv(RunDirEnv);
    const std::string path = env != nullptr && *env != '\0' ? env : DefaultRunDir;
    const Fd dir = OpenRunDir(path);
    struct stat dirStat {};
    if (!dir.IsOpen() || fstat(dir.Get(), &dirStat) != 0) {
        why = "request slots in " + path + ": " + strerror(errno);
        return Slot::Unavailable;
    }
    Fd clients = OpenLockFile(dir.Get(), "clients", dirStat, why);
    Fd total = !clients.IsOpen() ? Fd() : OpenLockFile(dir.Get(), "total", dirStat, why);
    if (!total.IsOpen()) {
        why = "request slots in " + path + ": " + why;
        return Slot::Unavailable;
    }
    const off_t own = static_cast<off_t>(Hash(client) % kClientOffsets / kSlotsPerClient) * kSlotsPerClient;
    Slot slot = LockOne(clients.Get(), own, kSlotsPerClient, why);
    if (slot == Slot::Taken)
        slot = LockOne(total.Get(), 0, kSlotsInAll, why);
    if (slot == Slot::Unavailable)
        why = "request slots in " + path + ": " + why;
    if (slot == Slot::Taken) {
        // Held until the process ends: closing a descriptor would drop its
        // lock.
        clients.Release();
        total.Release();
    }
    return slot;
}
