// The seam between the programs and the operating system's device layer.
//
// Everything that reaches a device node, a hardware register, a sleep or the
// clock goes through these calls and nothing else does.  Two implementations
// exist and one is chosen when linking: platform/linux issues the real system
// calls and volatile accesses, platform/sim serves the same calls from the
// simulated instrument.  Results and errno follow the kernel's conventions.
#pragma once

#include <cstddef>
#include <csignal>
#include <cstdint>
#include <sys/types.h>

namespace platform {

int dev_open(const char *path, int flags);
int dev_close(int fd);
int dev_ioctl(int fd, unsigned long request, void *arg);
// Same contract as mmap(2) without an address hint: MAP_FAILED on failure.
void *dev_mmap(size_t length, int prot, int flags, int fd, off_t offset);
int dev_munmap(void *addr, size_t length);

// One aligned 32-bit access inside a window returned by dev_mmap.
uint32_t reg_load(const volatile uint32_t *addr);
void reg_store(volatile uint32_t *addr, uint32_t value);

// Takes the board resource `name` ("mezzanine-link", "slot-cards") for the
// rest of the process's life, shut out from every other process: an advisory
// lock on a file (on the board /run/lock/instrument-NAME.lock, in the
// simulator NAME.lock in the state folder) that the kernel releases when the
// process ends.  0 on success; -1 with errno EWOULDBLOCK when another process
// holds it, its name and process id then in `holder` ("stm8prog 1234"); -1
// with another errno when the lock file cannot be opened.
int resource_lock(const char *name, char *holder, size_t holder_size);

// Waits, without a time-out, until `fd` has input or a signal arrives, with
// the signal mask `mask` in force during the wait only (ppoll(2) for
// POLLIN): a signal that `mask` lets through ends the wait with -1 and
// EINTR, even one that was already pending, blocked, when the wait began.
int wait_input(int fd, const sigset_t *mask);

void sleep_us(unsigned long us);
// A busy-wait of `passes` passes of an empty counted loop, for timing that is
// too short to sleep for: how long it lasts follows from the CPU's speed.
void spin(unsigned passes);
// Monotonic time in microseconds.
uint64_t clock_us();

} // namespace platform
