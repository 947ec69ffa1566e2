// The MachXO on I2C bus 3 (address 0x2F): register 0 drives the four slot
// cards' STM8 reset lines.  Bits 0-3 hold slots 1-4 in reset (1) or let them
// run (0); bits 4-7 put the matching outputs in high impedance, where the
// STM8's own pull-up lets it run.  It powers up with every output released
// and keeps register 0 while the board is powered: between runs in the state
// folder ("machxo.txt"), saved as it changes.
#pragma once

#include "sim/device.h"

#include <array>
#include <cstdint>
#include <vector>

namespace sim {

class StateDir;
class Stm8Card;
class Trace;
class Vcd;

class MachXo : public I2cTarget {
public:
    static constexpr uint8_t kAddress = 0x2F;

    // Reads register 0 from the state folder.
    MachXo(Trace &trace, StateDir &state);
    // The n-th write to it (1 for the first) is not acknowledged and changes nothing.
    void refuse_write(uint32_t n) { refused_.push_back(n); }

    std::string name() const override { return "MachXO"; }
    bool write_byte_data(uint8_t reg, uint8_t value) override;
    bool read_byte_data(uint8_t reg, uint8_t &value) override;

    // The card's reset line follows register 0 from now on.
    void connect(int slot, Stm8Card *card);
    uint8_t reset_control() const { return reset_control_; }
    // "held", "running" or "tri-stated".
    const char *output(int slot) const;
    // Records the four reset lines there (low: held, z: tri-stated).
    void dump_to(Vcd &vcd);

private:
    Trace &trace_;
    StateDir &state_;
    uint8_t reset_control_ = 0x00;
    std::vector<uint32_t> refused_;
    uint32_t writes_ = 0;
    std::array<Stm8Card *, 4> cards_{};
    void dump_lines();
    Vcd *vcd_ = nullptr;
    std::array<int, 4> lines_{};
};

} // namespace sim
