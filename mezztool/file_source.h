// The bytes of a file sent to the mezzanine CPU, and the size its header
// announces: the size the file's status reports, or, for a file that
// reports none but has content (/proc and similar files), the bytes read to
// its end before anything is sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mezztool/unique_fd.h"

// Files that report no size are held in memory up to this many bytes.
inline constexpr int32_t FILE_SOURCE_UNSIZED_CAP = 16 * 1024 * 1024;

class file_source {
public:
    file_source() = default;
    file_source(const file_source &) = delete;
    file_source &operator=(const file_source &) = delete;

    // Opens a regular file for sending: 0; 1, with the reason printed on
    // standard error, when it cannot be opened, is not a regular file, has
    // a size the header cannot carry, or reports no size and cannot be read
    // to its end within the cap.
    [[nodiscard]] int open(const char *path);
    int32_t size() const { return size_; }
    uint32_t mode() const { return mode_; }
    // Up to `capacity` next bytes into `buffer`: the count (short only at
    // the end), 0 at the end, -1 (errno set) on a read error.
    [[nodiscard]] int read(uint8_t *buffer, int capacity);

private:
    unique_fd fd_;
    int32_t size_ = 0;
    uint32_t mode_ = 0;
    bool held_ = false; // the contents are in `contents_`
    std::vector<uint8_t> contents_;
    size_t next_ = 0;
};
