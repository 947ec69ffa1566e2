#include "stm8prog/image_file.h"

#include "stm8prog/ihex.h"
#include "stm8prog/srec.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kRecordBytes = 32;

bool ends_with(const std::string &text, const char *end)
{
    const size_t n = strlen(end);
    return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, end) == 0;
}

// Empty when `path` may be written: a regular file, or a new name in an
// existing folder; otherwise why not.
std::string refusal(const std::string &path)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0)
        return S_ISREG(st.st_mode) ? ""
                                   : std::string(file_kind(st.st_mode)) +
                                         " (--read writes a new file or replaces a regular file)";
    if (errno != ENOENT)
        return strerror(errno);
    if (path.back() == '/')
        return "a folder that does not exist";
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (stat(folder.c_str(), &st) != 0)
        return "folder " + folder + ": " + strerror(errno);
    return "";
}

} // namespace

image_format image_file_format(const char *path)
{
    return ends_with(path, ".hex") || ends_with(path, ".ihx") ? image_format::ihex : image_format::srec;
}

image_file::~image_file()
{
    if (f_ != nullptr)
        fclose(f_);
    if (!temp_.empty())
        unlink(temp_.c_str());
}

int image_file::create(const char *path)
{
    path_ = path;
    format_ = image_file_format(path);
    const std::string refused = path_.empty() ? "an empty name" : refusal(path_);
    if (!refused.empty()) {
        printf("ERROR: refused to write %s: %s\n", path, refused.c_str());
        return 1;
    }
    std::string name = path_ + ".XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        printf("Couldn't create file: %s.XXXXXX (%s)\n", path_.c_str(), strerror(errno));
        return 1;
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
        return 1;
    }
    if (format_ == image_format::srec) {
        const std::string header = "stm8prog read-back";
        line(srec_format('0', 0, reinterpret_cast<const uint8_t *>(header.data()), header.size()));
    }
    return 0;
}

void image_file::line(const std::string &text)
{
    if (fprintf(f_, "%s\n", text.c_str()) < 0)
        failed_ = true;
}

void image_file::data(uint32_t address, const uint8_t *bytes, size_t n)
{
    for (size_t at = 0; at < n; at += kRecordBytes) {
        const auto where = address + static_cast<uint32_t>(at);
        const size_t len = std::min(kRecordBytes, n - at);
        line(format_ == image_format::ihex ? ihex_format(IHEX_DATA, static_cast<uint16_t>(where), bytes + at, len)
                                           : srec_format('1', where, bytes + at, len));
    }
}

int image_file::commit()
{
    line(format_ == image_format::ihex ? ihex_format(IHEX_END, 0, nullptr, 0) : srec_format('9', 0, nullptr, 0));
    const bool written = !failed_ && fflush(f_) == 0 && fsync(fileno(f_)) == 0;
    const int error = errno;
    const bool closed = fclose(f_) == 0;
    f_ = nullptr;
    if (!written || !closed) {
        printf("Couldn't write file: %s (%s)\n", temp_.c_str(), strerror(written ? errno : error));
        return 1;
    }
    // The name may have been given to something else meanwhile.
    const std::string refused = refusal(path_);
    if (!refused.empty()) {
        printf("ERROR: refused to write %s: %s\n", path_.c_str(), refused.c_str());
        return 1;
    }
    if (rename(temp_.c_str(), path_.c_str()) != 0) {
        printf("Couldn't rename %s to %s (%s)\n", temp_.c_str(), path_.c_str(), strerror(errno));
        return 1;
    }
    temp_.clear();
    return 0;
}
