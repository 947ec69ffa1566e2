// The bus activity as a Value Change Dump, at virtual time, for waveform
// viewers (GTKWave, PulseView).  Signals are declared while the instrument is
// built; each model then reports its changes, stamped in picoseconds.  Only
// changes inside the window are written; at the window's start the values of
// that moment are.  A file that cannot be written throws StateError.
#pragma once

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace sim {

class Clock;

class Vcd {
public:
    struct Window {
        uint64_t from_ps = 0;
        uint64_t to_ps = std::numeric_limits<uint64_t>::max();
    };
    static constexpr uint64_t kPsPerNs = 1000;

    Vcd(const std::string &path, Window window, const Clock &clock);
    ~Vcd();
    Vcd(const Vcd &) = delete;
    Vcd &operator=(const Vcd &) = delete;

    // A signal of `width` bits (1: a wire) in `scope`; its handle.  Values
    // given before start() are the signals' values at time 0.
    int signal(const std::string &scope, const std::string &name, int width);
    // Every signal is declared.
    void start() { declared_ = true; }
    // A new value at `ps`; for a wire 0 or 1.  Times never go back.
    void change(uint64_t ps, int handle, uint32_t value);
    // The line released (high impedance).
    void release(uint64_t ps, int handle);
    // The same, now.
    void change(int handle, uint32_t value) { change(now_ps(), handle, value); }
    void release(int handle) { release(now_ps(), handle); }
    uint64_t now_ps() const;
    // Whether anything at [from, to) is written: callers skip the work of
    // edges no one will see.
    bool inside(uint64_t from_ps, uint64_t to_ps) const { return to_ps >= window_.from_ps && from_ps < window_.to_ps; }

private:
    struct Signal {
        std::string scope, name, id, value;
        int width;
    };
    void set(uint64_t ps, int handle, const std::string &value);
    void header();
    void put(const std::string &text);

    const Clock &clock_;
    FILE *file_;
    std::string path_;
    Window window_;
    std::vector<Signal> signals_;
    bool declared_ = false;
    bool started_ = false; // header and the window's first values written
    uint64_t last_ps_ = 0;
    bool stamped_ = false;
    bool failed_ = false; // reported once
};

} // namespace sim
