// The bus trace: one line per bus event, stamped with virtual time, read like a
// logic-analyser capture.  Line form: "<seconds, 6 decimals> <source> <text>".
// Events that the real hardware would not accept start their text with "! ".
#pragma once

#include "sim/clock.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace sim {

class Trace {
public:
    explicit Trace(const Clock &clock) : clock_(clock) {}
    ~Trace();
    Trace(const Trace &) = delete;
    Trace &operator=(const Trace &) = delete;

    // Also append every line to this file ("-" for standard error).  A file
    // that cannot be opened or written throws StateError.
    void open_file(const std::string &path);

    void event(const std::string &source, const std::string &text);
    void eventf(const std::string &source, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

    // Called with "<source> <text>" after each line is recorded, except for
    // the lines that the call itself records.
    void watch(std::function<void(const std::string &)> watcher) { watcher_ = std::move(watcher); }

    const std::vector<std::string> &lines() const { return lines_; }
    void clear() { lines_.clear(); }

    // Bytes as "c8 00 ff", at most `limit` of them followed by "... (+N)".
    static std::string hex_bytes(const uint8_t *data, size_t len, size_t limit = 32);

private:
    const Clock &clock_;
    std::vector<std::string> lines_;
    FILE *file_ = nullptr;
    std::string file_name_;
    std::function<void(const std::string &)> watcher_;
    bool watching_ = false;
};

} // namespace sim
