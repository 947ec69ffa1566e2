// The SPI router of port 1: GPIO bank 5 lines 24-26 select which device the
// port's chip select and data lines reach.  A line that is not an output reads
// the board's level, so the router follows the output-enable register too.
#pragma once

#include "sim/device.h"

#include <array>

namespace sim {

class GpioBank;
class Trace;
class Vcd;

class SpiRouter {
public:
    SpiRouter(GpioBank &bank5, Trace &trace) : bank5_(bank5), trace_(trace) {}

    int mode() const;
    // The device reached in the present mode, or none.
    SpiTarget *target() const { return targets_[static_cast<size_t>(mode())]; }
    void attach(int mode, SpiTarget *target) { targets_[static_cast<size_t>(mode)] = target; }

    // Traces a change of the selected mode; called after GPIO stores.
    void lines_changed();
    // Records the three select lines there.
    void dump_to(Vcd &vcd);

private:
    GpioBank &bank5_;
    Trace &trace_;
    std::array<SpiTarget *, 8> targets_{};
    int last_mode_ = -1;
    Vcd *vcd_ = nullptr;
    int lines_ = 0;
};

} // namespace sim
