// The device layer served by the simulated instrument.  A change of the
// board's state that the instrument cannot keep ends the run (status 3).
#include "platform/platform.h"
#include "platform/file_lock.h"
#include "sim/instrument.h"

#include <cerrno>
#include <cstring>
#include <poll.h>

namespace platform {

namespace {

template <typename F> auto served(F call)
{
    try {
        return call(sim::Instrument::current());
    } catch (const sim::StateError &e) {
        sim::fail_to_keep_state(e);
    }
}

} // namespace

int dev_open(const char *path, int flags)
{
    return served([&](sim::Instrument &i) { return i.kernel_open(path, flags); });
}

int dev_close(int fd)
{
    return served([&](sim::Instrument &i) { return i.kernel_close(fd); });
}

int dev_ioctl(int fd, unsigned long request, void *arg)
{
    return served([&](sim::Instrument &i) { return i.kernel_ioctl(fd, request, arg); });
}

void *dev_mmap(size_t length, int prot, int flags, int fd, off_t offset)
{
    return served([&](sim::Instrument &i) {
        return i.kernel_mmap(length, prot, flags, fd, static_cast<uint64_t>(offset));
    });
}

int dev_munmap(void *addr, size_t length)
{
    return served([&](sim::Instrument &i) { return i.kernel_munmap(addr, length); });
}

uint32_t reg_load(const volatile uint32_t *addr)
{
    return served([&](sim::Instrument &i) { return i.bus_load(addr); });
}

void reg_store(volatile uint32_t *addr, uint32_t value)
{
    served([&](sim::Instrument &i) { i.bus_store(addr, value); });
}

int resource_lock(const char *name, char *holder, size_t holder_size)
{
    return served([&](sim::Instrument &i) {
        // A board without a state folder lives in this process alone.
        if (!i.state().persistent()) {
            i.trace().eventf("kernel", "lock %s (a board of this process alone)", name);
            return 0;
        }
        const std::string path = i.state().folder() + "/" + name + ".lock";
        if (lock_file(path.c_str(), holder, holder_size) == 0) {
            i.trace().eventf("kernel", "lock %s taken", name);
            return 0;
        }
        if (errno != EWOULDBLOCK)
            throw sim::StateError(path + ": cannot open the lock: " + strerror(errno));
        i.trace().eventf("kernel", "lock %s held by %s", name, holder_size > 0 ? holder : "another process");
        errno = EWOULDBLOCK;
        return -1;
    });
}

int wait_input(int fd, const sigset_t *mask)
{
    // The input is real; the trace shows where the program waits for it, so
    // that a signal can be set to arrive just before a wait.
    served([&](sim::Instrument &i) { i.trace().eventf("kernel", "wait for input on fd %d", fd); });
    pollfd input{fd, POLLIN, 0};
    return ::ppoll(&input, 1, nullptr, mask);
}

void sleep_us(unsigned long us)
{
    served([&](sim::Instrument &i) { i.sleep_us(us); });
}

void spin(unsigned passes)
{
    served([&](sim::Instrument &i) { i.spin(passes); });
}

uint64_t clock_us()
{
    return served([&](sim::Instrument &i) { return i.clock().now_ns() / 1000u; });
}

} // namespace platform
