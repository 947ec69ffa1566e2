// The device layer served by the simulated instrument.
#include "platform/platform.h"
#include "sim/instrument.h"

namespace platform {

int dev_open(const char *path, int flags) { return sim::Instrument::current().kernel_open(path, flags); }

int dev_close(int fd) { return sim::Instrument::current().kernel_close(fd); }

int dev_ioctl(int fd, unsigned long request, void *arg)
{
    return sim::Instrument::current().kernel_ioctl(fd, request, arg);
}

void *dev_mmap(size_t length, int prot, int flags, int fd, off_t offset)
{
    return sim::Instrument::current().kernel_mmap(length, prot, flags, fd, static_cast<uint64_t>(offset));
}

int dev_munmap(void *addr, size_t length) { return sim::Instrument::current().kernel_munmap(addr, length); }

uint32_t reg_load(const volatile uint32_t *addr) { return sim::Instrument::current().bus_load(addr); }

void reg_store(volatile uint32_t *addr, uint32_t value) { sim::Instrument::current().bus_store(addr, value); }

void sleep_us(unsigned long us) { sim::Instrument::current().sleep_us(us); }

void spin(unsigned passes) { sim::Instrument::current().spin(passes); }

uint64_t clock_us() { return sim::Instrument::current().clock().now_ns() / 1000u; }

} // namespace platform
