// The persistent contents of the simulated instrument (XP2 flash, STM8
// memories, received mailbox files, downmix matrix) as plain files in the state
// folder.  Without a folder the instrument starts fresh each run and the files
// live in memory only.  Every write goes to a temporary file that is renamed
// over the old one, so an interrupted run never leaves a half-written file.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class StateDir {
public:
    StateDir() = default; // in memory
    explicit StateDir(std::string folder) : folder_(std::move(folder)) {}

    bool persistent() const { return !folder_.empty(); }
    const std::string &folder() const { return folder_; }

    // `name` is relative to the folder and may contain sub-folders, which are
    // created as needed.  It must not leave the folder.
    std::optional<std::string> read(const std::string &name) const;
    bool write(const std::string &name, const std::string &contents);
    bool exists(const std::string &name) const;

    // True when `name` is a relative path that stays inside the folder.
    static bool is_inside(const std::string &name);

private:
    std::string folder_;
    std::map<std::string, std::string> memory_;
};

} // namespace sim
