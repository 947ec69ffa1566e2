#include "sim/state.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {

namespace {

constexpr const char *kTempMark = ".instrument-tmp.";
constexpr const char *kJournal = ".instrument-journal.";

[[noreturn]] void fail(const std::string &path, const char *what, int err)
{
    throw StateError(path + ": cannot " + what + ": " + strerror(err) +
                     " (the state folder keeps what it held before)");
}

std::string temp_name(const std::string &name) { return name + kTempMark + std::to_string(getpid()); }

bool all_digits(const std::string &s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

// The process a leftover file names, if it is a temporary file or a journal.
std::optional<long> owner(const std::string &file)
{
    const auto mark = file.rfind(kTempMark);
    if (mark != std::string::npos && all_digits(file.substr(mark + strlen(kTempMark))))
        return strtol(file.c_str() + mark + strlen(kTempMark), nullptr, 10);
    if (file.rfind(kJournal, 0) == 0 && all_digits(file.substr(strlen(kJournal))))
        return strtol(file.c_str() + strlen(kJournal), nullptr, 10);
    return std::nullopt;
}

// A run that is over: no such process, or this one (which has written nothing yet).
bool gone(long pid)
{
    if (pid == static_cast<long>(getpid()))
        return true;
    return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

void write_all(int fd, const std::string &path, const char *data, size_t size, off_t offset, bool positioned)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = positioned ? pwrite(fd, data + done, size - done, offset + static_cast<off_t>(done))
                                     : ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : ENOSPC;
            close(fd);
            fail(path, "write", err);
        }
        done += static_cast<size_t>(n);
    }
}

// Leftovers of killed runs under `dir`: journals first, then temporary files.
void leftovers(const std::string &dir, const std::string &prefix, std::vector<std::string> &journals,
               std::vector<std::string> &temps)
{
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return;
    while (const dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st{};
        if (lstat((dir + "/" + name).c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            leftovers(dir + "/" + name, prefix + name + "/", journals, temps);
            continue;
        }
        const auto pid = owner(name);
        if (!pid || !gone(*pid))
            continue;
        const bool journal =
            prefix.empty() && name.rfind(kJournal, 0) == 0 && all_digits(name.substr(strlen(kJournal)));
        (journal ? journals : temps).push_back(prefix + name);
    }
    closedir(d);
}

} // namespace

std::vector<std::string> path_parts(const std::string &name)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        parts.push_back(name.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool StateDir::is_inside(const std::string &name)
{
    if (name.empty() || name[0] == '/')
        return false;
    for (const auto &part : path_parts(name))
        if (part == ".." || part.empty() || part == ".")
            return false;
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
    FILE *f = fopen(path(name).c_str(), "rb");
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
    return stat(path(name).c_str(), &st) == 0;
}

void StateDir::make_folders(const std::string &name) const
{
    for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
        const std::string dir = path(name.substr(0, slash));
        if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
            fail(dir, "create the folder", errno);
    }
}

std::string StateDir::stage(const std::string &name, const std::string &contents) const
{
    make_folders(name);
    const std::string target = path(name);
    const std::string tmp = temp_name(name);
    const int fd = open(path(tmp).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        fail(target, "save", errno);
    try {
        write_all(fd, target, contents.data(), contents.size(), 0, false);
    } catch (const StateError &) {
        unlink(path(tmp).c_str());
        throw;
    }
    if (close(fd) != 0) {
        const int err = errno;
        unlink(path(tmp).c_str());
        fail(target, "save", err);
    }
    return tmp;
}

void StateDir::replace(const std::string &name, const std::string &contents) const
{
    const std::string tmp = stage(name, contents);
    if (rename(path(tmp).c_str(), path(name).c_str()) != 0) {
        const int err = errno;
        unlink(path(tmp).c_str());
        fail(path(name), "save", err);
    }
}

void StateDir::write(const std::string &name, const std::string &contents)
{
    if (!is_inside(name))
        throw StateError(name + ": not a file inside the state folder");
    if (!persistent()) {
        memory_[name] = contents;
        return;
    }
    replace(name, contents);
}

void StateDir::write_together(const Files &files)
{
    for (const auto &[name, contents] : files)
        if (!is_inside(name))
            throw StateError(name + ": not a file inside the state folder");
    if (!persistent()) {
        for (const auto &[name, contents] : files)
            memory_[name] = contents;
        return;
    }
    if (files.size() == 1) {
        replace(files[0].first, files[0].second);
        return;
    }
    // Every new file is written beside its old one first; the journal lists
    // the renames that put them in place, and renaming it in is the commit.
    std::vector<std::string> staged;
    std::string journal;
    try {
        for (const auto &[name, contents] : files) {
            staged.push_back(stage(name, contents));
            journal += staged.back() + "\n" + name + "\n";
        }
        replace(kJournal + std::to_string(getpid()), journal);
    } catch (const StateError &) {
        for (const auto &tmp : staged)
            unlink(path(tmp).c_str());
        throw;
    }
    finish(kJournal + std::to_string(getpid()));
}

void StateDir::finish(const std::string &journal_name) const
{
    std::istringstream journal(read(journal_name).value_or(""));
    std::string tmp, name;
    while (std::getline(journal, tmp) && std::getline(journal, name)) {
        if (!is_inside(tmp) || !is_inside(name))
            throw StateError(path(journal_name) + ": a journal naming files outside the state folder");
        // A rename done before a kill has left no temporary file.
        if (rename(path(tmp).c_str(), path(name).c_str()) != 0 && errno != ENOENT)
            throw StateError(path(name) + ": cannot finish a change already committed: " + strerror(errno) +
                             " (the next start finishes it)");
    }
    if (unlink(path(journal_name).c_str()) != 0)
        throw StateError(path(journal_name) + ": cannot remove the finished journal: " + strerror(errno) +
                         " (the next start removes it)");
}

void StateDir::overwrite(const std::string &name, size_t offset, const std::string &bytes)
{
    if (!persistent()) {
        auto it = memory_.find(name);
        if (it == memory_.end() || it->second.size() < offset + bytes.size())
            throw StateError(name + ": no such contents to change in place");
        it->second.replace(offset, bytes.size(), bytes);
        return;
    }
    const std::string target = path(name);
    const int fd = open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        fail(target, "save", errno);
    write_all(fd, target, bytes.data(), bytes.size(), static_cast<off_t>(offset), true);
    if (close(fd) != 0)
        fail(target, "save", errno);
}

void StateDir::recover()
{
    if (!persistent())
        return;
    // One process at a time finishes what killed runs left.
    const int dir = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        fail(folder_, "open the state folder", errno);
    flock(dir, LOCK_EX);
    try {
        std::vector<std::string> journals, temps;
        leftovers(folder_, "", journals, temps);
        for (const auto &j : journals)
            finish(j);
        for (const auto &t : temps)
            if (unlink(path(t).c_str()) != 0 && errno != ENOENT)
                fail(path(t), "remove the leftover of a killed run", errno);
    } catch (...) {
        close(dir);
        throw;
    }
    close(dir);
}

} // namespace sim
