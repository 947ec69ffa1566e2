// Virtual time of the simulated instrument.  It moves only when the programs
// sleep or when bytes cross a bus; device models read it to decide whether a
// boot, an erase or a programming cycle has finished.
#pragma once

#include <cstdint>

namespace sim {

class Clock {
public:
    uint64_t now_ns() const { return now_ns_; }
    void advance_ns(uint64_t ns) { now_ns_ += ns; }
    void advance_us(uint64_t us) { now_ns_ += us * 1000u; }

private:
    uint64_t now_ns_ = 0;
};

} // namespace sim
