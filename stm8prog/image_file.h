// The card's memory written to a file the user names: Intel HEX when the
// name ends in ".hex" or ".ihx", S-records otherwise.  It is written under a
// temporary name in the same folder and renamed only when complete, so an
// interrupted or failed read-back never leaves a partial file under the name
// the user gave, and only a regular file is ever replaced.
#pragma once

#include "stm8prog/image.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// The format --read writes for this file name.
image_format image_file_format(const char *path);

class image_file {
public:
    image_file() = default;
    image_file(const image_file &) = delete;
    image_file &operator=(const image_file &) = delete;
    // Removes the temporary file unless commit() succeeded.
    ~image_file();

    // Refuses a path that names anything but a regular file or a new name in
    // an existing folder, then creates the temporary file and writes the
    // header: 0, or 1 (with its message) when it cannot.
    [[nodiscard]] int create(const char *path);
    // Data records of at most 32 bytes each.
    void data(uint32_t address, const uint8_t *bytes, size_t n);
    // Ends the file, closes it and gives it its name (if that still names a
    // regular file or nothing): 0, or 1 (with its message).
    [[nodiscard]] int commit();

private:
    void line(const std::string &text);

    image_format format_ = image_format::srec;
    std::string path_;
    std::string temp_;
    FILE *f_ = nullptr;
    bool failed_ = false;
};
