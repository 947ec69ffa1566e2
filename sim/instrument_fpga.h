// The instrument FPGA's registers in window 0 ("Xilinx"): the downmix matrix,
// the mezzanine I2C lines and the slot select register.  Any other offset is
// an access the programs must never make and is flagged in the trace.  The
// downmix matrix and the slot select register keep their values while the
// board is powered: between runs in the state folder, saved as they change.
#pragma once

#include "sim/device.h"

#include <array>
#include <string>
#include <vector>

namespace sim {

class StateDir;
class Trace;
class Vcd;

// A device on the mezzanine I2C lines, driven by their level changes.
class I2cLineDevice {
public:
    virtual ~I2cLineDevice() = default;
    // New levels of the lines as the bus sees them (true = high).
    virtual void lines(bool sda, bool scl) = 0;
    // True while the device pulls SDA low.
    virtual bool holds_sda_low() const = 0;
};

class InstrumentFpga : public MemDevice {
public:
    // The downmix matrix in the state folder, in a form people read: per row
    // its words and the gains they stand for.
    static constexpr const char *kMatrixFile = "downmix-matrix.txt";
    static constexpr const char *kSlotSelectFile = "slot-select.txt";

    static constexpr uint32_t kMatrix = 0xC840;
    static constexpr uint32_t kMatrixEnd = kMatrix + 16 * 0x40;
    static constexpr uint32_t kI2cLines = 0xFB10;
    static constexpr uint32_t kSlotSelect = 0xFC00;

    InstrumentFpga(Trace &trace, StateDir &state) : trace_(trace), state_(state) {}

    uint32_t load(uint32_t offset) override;
    void store(uint32_t offset, uint32_t value) override;

    void attach_i2c(I2cLineDevice *device) { i2c_devices_.push_back(device); }
    bool sda() const;
    bool scl() const { return (i2c_drive_ & 2u) != 0; }

    // Slot whose STM8 SPI port 3 reaches (1-4), or 0 when none is selected.
    int selected_slot() const;
    uint32_t slot_select() const { return slot_select_; }

    uint32_t matrix_word(int row, int channel) const { return matrix_[static_cast<size_t>(row * 16 + channel)]; }
    void set_matrix_word(int row, int channel, uint32_t value) { matrix_[static_cast<size_t>(row * 16 + channel)] = value; }
    bool matrix_written() const { return matrix_written_; }

    // Takes the matrix and the slot select from the state folder, if it holds
    // them; throws BoardError for a file it cannot read back.
    void restore();
    std::string matrix_text() const;
    // Records the mezzanine I2C lines and the slot select register there.
    void dump_to(Vcd &vcd);

private:
    void settle_i2c();

    void restore_matrix();

    Trace &trace_;
    StateDir &state_;
    std::array<uint32_t, 256> matrix_{};
    bool matrix_written_ = false;
    uint32_t i2c_drive_ = 3; // both lines released
    uint32_t slot_select_ = 0;
    bool slot_selected_ = false;
    std::vector<I2cLineDevice *> i2c_devices_;
    Vcd *vcd_ = nullptr;
    int sda_ = 0, scl_ = 0, select_ = 0;
};

} // namespace sim
