// An S-record file written under a temporary name beside its final one and
// renamed only when complete, so an interrupted or failed read-back never
// leaves a partial file under the name the user gave.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

class srec_file {
public:
    srec_file() = default;
    srec_file(const srec_file &) = delete;
    srec_file &operator=(const srec_file &) = delete;
    // Removes the temporary file unless commit() succeeded.
    ~srec_file();

    // Creates the temporary file and writes the header record; false (with
    // its message) when it cannot.
    [[nodiscard]] bool create(const char *path);
    // Data records of at most 32 bytes each.
    void data(uint32_t address, const uint8_t *bytes, size_t n);
    // Ends the file, closes it and gives it its name; false (with its message).
    [[nodiscard]] bool commit();

private:
    void line(const std::string &text);

    std::string path_;
    std::string temp_;
    FILE *f_ = nullptr;
    bool failed_ = false;
};
