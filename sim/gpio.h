// One OMAP3 GPIO module (32 lines): output enable, data in, data out and the
// set/clear data-out registers.  A line drives its data-out bit only while its
// output-enable bit is 0; otherwise it reads the level the board puts on it.
#pragma once

#include "sim/device.h"

#include <functional>
#include <string>

namespace sim {

class Trace;

class GpioBank : public MemDevice {
public:
    static constexpr uint32_t kOe = 0x034;
    static constexpr uint32_t kDataIn = 0x038;
    static constexpr uint32_t kDataOut = 0x03C;
    static constexpr uint32_t kClearDataOut = 0x090;
    static constexpr uint32_t kSetDataOut = 0x094;

    GpioBank(std::string name, Trace &trace, uint32_t board_levels)
        : name_(std::move(name)), trace_(trace), board_levels_(board_levels)
    {
    }

    uint32_t load(uint32_t offset) override;
    void store(uint32_t offset, uint32_t value) override;

    // Present level of every line.
    uint32_t levels() const { return (data_out_ & ~oe_) | (board_levels_ & oe_); }
    uint32_t oe() const { return oe_; }
    uint32_t data_out() const { return data_out_; }

    // Called after any store that may have changed a line.
    void on_change(std::function<void()> f) { on_change_ = std::move(f); }

private:
    static const char *reg_name(uint32_t offset);

    std::string name_;
    Trace &trace_;
    uint32_t board_levels_;
    uint32_t oe_ = 0xFFFFFFFFu; // every line an input after reset
    uint32_t data_out_ = 0;
    std::function<void()> on_change_;
};

} // namespace sim
