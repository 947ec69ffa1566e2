#include "mezztool/file_source.h"
#include "mezztool/user_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kBlock = 64 * 1024;

// The whole of a file that reports no size, held in `out`: 0; 1 with the
// reason printed when it cannot be read or holds more than the cap.  Reads
// whole blocks (some kernel files take nothing else) and never holds more
// than the cap and one block.
[[nodiscard]] int read_to_end(int fd, const char *path, std::vector<uint8_t> &out)
{
    constexpr size_t kCap = FILE_SOURCE_UNSIZED_CAP;
    for (;;) {
        if (out.size() == out.capacity())
            out.reserve(std::min(kCap + kBlock, std::max(kBlock, 2 * out.capacity())));
        const size_t have = out.size();
        out.resize(std::min(out.capacity(), have + kBlock));
        const ssize_t n = ::read(fd, out.data() + have, out.size() - have);
        out.resize(have + static_cast<size_t>(n > 0 ? n : 0));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            fprintf(stderr, "%s reading file '%s'\n", strerror(errno), path);
            return 1;
        }
        if (out.size() > kCap) {
            fprintf(stderr, "'%s' reports no size and holds more than %d MiB: not sent\n", path,
                    FILE_SOURCE_UNSIZED_CAP / (1024 * 1024));
            return 1;
        }
        if (n == 0)
            return 0;
    }
}

} // namespace

int file_source::open(const char *path)
{
    int fd = -1;
    switch (user_file_open(path, &fd)) {
    case user_file::opened: fd_ = unique_fd(fd); break;
    case user_file::cannot_open: fprintf(stderr, "%s opening file '%s'\n", strerror(errno), path); return 1;
    case user_file::not_regular: return 1;
    }
    // A file too large for the header fails at its status, on 32-bit builds too.
    struct stat st{};
    const int status = fstat(fd_.get(), &st);
    if (status != 0 || st.st_size > INT32_MAX) {
        // The header's size field is signed 32-bit.
        const int err = status != 0 ? errno : EOVERFLOW;
        fprintf(stderr, "%s getting file size of '%s'\n", strerror(err), path);
        return 1;
    }
    mode_ = static_cast<uint32_t>(st.st_mode);
    if (st.st_size > 0) {
        size_ = static_cast<int32_t>(st.st_size);
        return 0;
    }
    // No size reported: an empty file, or one whose size is only known once read.
    if (read_to_end(fd_.get(), path, contents_) != 0)
        return 1;
    held_ = true;
    size_ = static_cast<int32_t>(contents_.size());
    return 0;
}

int file_source::read(uint8_t *buffer, int capacity)
{
    if (held_) {
        const size_t count = std::min(static_cast<size_t>(capacity), contents_.size() - next_);
        if (count > 0)
            memcpy(buffer, contents_.data() + next_, count);
        next_ += count;
        return static_cast<int>(count);
    }
    int count = 0;
    while (count < capacity) {
        const ssize_t n = ::read(fd_.get(), buffer + count, static_cast<size_t>(capacity - count));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1; // what came before the error goes nowhere either
        if (n == 0)
            break;
        count += static_cast<int>(n);
    }
    return count;
}
