#include "sim/state.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {

bool StateDir::is_inside(const std::string &name)
{
    if (name.empty() || name[0] == '/')
        return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        const std::string part = name.substr(start, end - start);
        if (part == ".." || part.empty() || part == ".")
            return false;
        start = end + 1;
    }
    return true;
}

std::optional<std::string> StateDir::read(const std::string &name) const
{
    if (!is_inside(name))
        return std::nullopt;
    if (!persistent()) {
        auto it = memory_.find(name);
        if (it == memory_.end())
            return std::nullopt;
        return it->second;
    }
    FILE *f = fopen((folder_ + "/" + name).c_str(), "rb");
    if (f == nullptr)
        return std::nullopt;
    std::string out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    fclose(f);
    return out;
}

bool StateDir::exists(const std::string &name) const
{
    if (!is_inside(name))
        return false;
    if (!persistent())
        return memory_.count(name) != 0;
    struct stat st{};
    return stat((folder_ + "/" + name).c_str(), &st) == 0;
}

bool StateDir::write(const std::string &name, const std::string &contents)
{
    if (!is_inside(name))
        return false;
    if (!persistent()) {
        memory_[name] = contents;
        return true;
    }
    // Create the sub-folders on the way.
    for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
        mkdir((folder_ + "/" + name.substr(0, slash)).c_str(), 0755);
    const std::string path = folder_ + "/" + name;
    const std::string tmp = path + ".tmp" + std::to_string(getpid());
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        fprintf(stderr, "simulated instrument: cannot write %s: %s\n", tmp.c_str(), strerror(errno));
        return false;
    }
    size_t done = 0;
    while (done < contents.size()) {
        const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fprintf(stderr, "simulated instrument: cannot write %s: %s\n", tmp.c_str(), strerror(errno));
            close(fd);
            unlink(tmp.c_str());
            return false;
        }
        done += static_cast<size_t>(n);
    }
    if (close(fd) != 0 || rename(tmp.c_str(), path.c_str()) != 0) {
        fprintf(stderr, "simulated instrument: cannot save %s: %s\n", path.c_str(), strerror(errno));
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

} // namespace sim
