#include "board/mem_map.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>

volatile uint32_t *mem_map_base[3] = {nullptr, nullptr, nullptr};

namespace {

int mem_map_fd[3] = {-1, -1, -1};
bool mem_map_mapped[3] = {false, false, false};

// The failing step is named by a fixed line number so that field reports stay
// comparable across builds.
constexpr int kLineOpen = 47;
constexpr int kLineMap = 54;
constexpr int kLineUnmap = 67;

[[noreturn]] void mem_map_error(int line)
{
    const int err = errno;
    fprintf(stderr, "Error at line %d, file %s (%d) [%s]\n", line, "mem_map.cpp", err, strerror(err));
    exit(1);
}

size_t window_length(int window)
{
    return mem_map_windows[window].end - mem_map_windows[window].start;
}

} // namespace

volatile uint32_t *mem_map_open(int window)
{
    mem_map_fd[window] = platform::dev_open("/dev/mem", O_RDWR | O_SYNC);
    if (mem_map_fd[window] < 0)
        mem_map_error(kLineOpen);
    fflush(stdout);
    void *base = platform::dev_mmap(window_length(window), PROT_READ | PROT_WRITE, MAP_SHARED, mem_map_fd[window],
                                    static_cast<off_t>(mem_map_windows[window].start));
    if (base == MAP_FAILED)
        mem_map_error(kLineMap);
    fflush(stdout);
    mem_map_base[window] = static_cast<volatile uint32_t *>(base);
    mem_map_mapped[window] = true;
    return mem_map_base[window];
}

void mem_map_close(int window)
{
    if (platform::dev_munmap(const_cast<uint32_t *>(mem_map_base[window]), window_length(window)) != 0)
        mem_map_error(kLineUnmap);
    mem_map_mapped[window] = false;
    fflush(stdout);
    platform::dev_close(mem_map_fd[window]);
    fflush(stdout);
}

void mem_map_release()
{
    for (int window = 0; window < 3; ++window) {
        if (!mem_map_mapped[window])
            continue;
        mem_map_mapped[window] = false;
        platform::dev_munmap(const_cast<uint32_t *>(mem_map_base[window]), window_length(window));
        platform::dev_close(mem_map_fd[window]);
    }
}
