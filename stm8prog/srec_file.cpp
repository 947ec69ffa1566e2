#include "stm8prog/srec_file.h"

#include "stm8prog/srec_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kRecordBytes = 32;

} // namespace

srec_file::~srec_file()
{
    if (f_ != nullptr)
        fclose(f_);
    if (!temp_.empty())
        unlink(temp_.c_str());
}

bool srec_file::create(const char *path)
{
    path_ = path;
    std::string name = path_ + ".XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        printf("Couldn't create file: %s.XXXXXX (%s)\n", path_.c_str(), strerror(errno));
        return false;
    }
    temp_ = name;
    // mkstemp makes it private; the finished file gets the usual mode.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    f_ = fdopen(fd, "w");
    if (f_ == nullptr) {
        close(fd);
        printf("Couldn't create file: %s (%s)\n", name.c_str(), strerror(errno));
        return false;
    }
    const std::string header = "stm8prog read-back";
    line(srec_format('0', 0, reinterpret_cast<const uint8_t *>(header.data()), header.size()));
    return true;
}

void srec_file::line(const std::string &text)
{
    if (fprintf(f_, "%s\n", text.c_str()) < 0)
        failed_ = true;
}

void srec_file::data(uint32_t address, const uint8_t *bytes, size_t n)
{
    for (size_t at = 0; at < n; at += kRecordBytes)
        line(srec_format('1', address + static_cast<uint32_t>(at), bytes + at, std::min(kRecordBytes, n - at)));
}

bool srec_file::commit()
{
    line(srec_format('9', 0, nullptr, 0));
    const bool written = !failed_ && fflush(f_) == 0 && fsync(fileno(f_)) == 0;
    const int error = errno;
    const bool closed = fclose(f_) == 0;
    f_ = nullptr;
    if (!written || !closed) {
        printf("Couldn't write file: %s (%s)\n", temp_.c_str(), strerror(written ? errno : error));
        return false;
    }
    if (rename(temp_.c_str(), path_.c_str()) != 0) {
        printf("Couldn't rename %s to %s (%s)\n", temp_.c_str(), path_.c_str(), strerror(errno));
        return false;
    }
    temp_.clear();
    return true;
}
