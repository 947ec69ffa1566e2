// Fuzz target: jedec_load on any file content.  The record it returns must
// be consistent: data only for a whole bitstream of a table device, with its CRC.
#include "mezztool/jedec.h"

#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

namespace {

int input_fd()
{
    static const int fd = [] {
        if (freopen("/dev/null", "w", stdout) == nullptr)
            abort();
        const int f = memfd_create("jedec", 0);
        if (f < 0)
            abort();
        return f;
    }();
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int fd = input_fd();
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        abort();
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    jedec_bitstream *b = jedec_load(path);
    if (b == nullptr)
        abort();
    if (b->file != nullptr)
        abort();
    if (b->data != nullptr) {
        const xp2_device *d = jedec_device(b);
        if (d == nullptr || b->bytes_per_row != xp2_bytes_per_row(*d))
            abort();
        const size_t n = static_cast<size_t>(b->rows) * static_cast<size_t>(b->bytes_per_row);
        if (crc32_update(0, b->data, n) != b->crc)
            abort();
    }
    jedec_free(b);
    return 0;
}
