// The real device layer: system calls and volatile register accesses.
#include "platform/platform.h"
#include "platform/file_lock.h"

#include <cerrno>
#include <string>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

int dev_open(const char *path, int flags) { return ::open(path, flags); }

int dev_close(int fd) { return ::close(fd); }

int dev_ioctl(int fd, unsigned long request, void *arg) { return ::ioctl(fd, request, arg); }

void *dev_mmap(size_t length, int prot, int flags, int fd, off_t offset)
{
    return ::mmap(nullptr, length, prot, flags, fd, offset);
}

int dev_munmap(void *addr, size_t length) { return ::munmap(addr, length); }

uint32_t reg_load(const volatile uint32_t *addr) { return *addr; }

void reg_store(volatile uint32_t *addr, uint32_t value) { *addr = value; }

int resource_lock(const char *name, char *holder, size_t holder_size)
{
    // The folder for lock files; a root file system that lacks it gets it as the standard makes it.
    if (mkdir("/run/lock", 01777) != 0 && errno != EEXIST)
        return -1;
    const std::string path = std::string("/run/lock/instrument-") + name + ".lock";
    return lock_file(path.c_str(), holder, holder_size);
}

int wait_input(int fd, const sigset_t *mask)
{
    pollfd input{fd, POLLIN, 0};
    return ::ppoll(&input, 1, nullptr, mask);
}

void sleep_us(unsigned long us)
{
    timespec ts{static_cast<time_t>(us / 1000000), static_cast<long>((us % 1000000) * 1000)};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void spin(unsigned passes)
{
    // Volatile, so that every pass is done and none is folded away.
    volatile unsigned n = passes;
    while (n != 0)
        n = n - 1;
}

uint64_t clock_us()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

} // namespace platform
