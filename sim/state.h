// The persistent contents of the simulated instrument (XP2 flash, STM8
// memories, register values the board keeps while powered, received mailbox
// files, downmix matrix) as plain files in the state folder.  Without a folder
// the instrument starts fresh each run and the files live in memory only.
//
// The models save each change as the hardware makes it, so a process killed at
// any moment leaves what the board would hold then:
// - write() replaces one file: a temporary file renamed over the old one;
// - write_together() replaces several files of one device as one step: the
//   new files are written beside the old ones, then a journal listing the
//   renames that put them in place is renamed in (the commit), then the
//   renames are made; a journal a killed run leaves is finished at the next
//   start, temporary files it does not list are removed;
// - overwrite() changes bytes of an existing file in place (one flash row).
// recover() runs at the start: it finishes the journals and removes the
// temporary files of processes that no longer run.  A change that cannot be
// kept throws StateError, and the folder keeps what it held before it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace sim {

// The instrument cannot keep its state: the message names the file.
class StateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class StateDir {
public:
    using Files = std::vector<std::pair<std::string, std::string>>;

    StateDir() = default; // in memory
    explicit StateDir(std::string folder) : folder_(std::move(folder)) {}

    bool persistent() const { return !folder_.empty(); }
    const std::string &folder() const { return folder_; }

    // `name` is relative to the folder and may contain sub-folders, which are
    // created as needed.  It must not leave the folder.
    std::optional<std::string> read(const std::string &name) const;
    bool exists(const std::string &name) const;
    void write(const std::string &name, const std::string &contents);
    void write_together(const Files &files);
    // The file must exist and hold at least offset + bytes.size() bytes.
    void overwrite(const std::string &name, size_t offset, const std::string &bytes);

    void recover();

    // True when `name` is a relative path that stays inside the folder.
    static bool is_inside(const std::string &name);

private:
    std::string path(const std::string &name) const { return folder_ + "/" + name; }
    void make_folders(const std::string &name) const;
    // Writes `contents` to a temporary file beside `name`; its name.
    std::string stage(const std::string &name, const std::string &contents) const;
    // Stages `contents` and renames the temporary file over `name`.
    void replace(const std::string &name, const std::string &contents) const;
    // Carries out the renames a committed journal lists, then removes it.
    void finish(const std::string &journal) const;

    std::string folder_;
    std::map<std::string, std::string> memory_;
};

// The parts of a '/'-separated name, empty ones included ("a//b/" -> a, "", b, "").
std::vector<std::string> path_parts(const std::string &name);

} // namespace sim
