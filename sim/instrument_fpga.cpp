#include "sim/instrument_fpga.h"
#include "sim/trace.h"

namespace sim {

bool InstrumentFpga::sda() const
{
    if ((i2c_drive_ & 1u) == 0)
        return false;
    for (const auto *d : i2c_devices_)
        if (d->holds_sda_low())
            return false;
    return true;
}

void InstrumentFpga::settle_i2c()
{
    // SDA is open drain: high only while the master and every device release
    // it.  A device that changes its pull in answer to the new levels changes
    // SDA for all of them, so they are told again until the levels hold.
    for (int pass = 0; pass < 4; ++pass) {
        const bool level = sda();
        for (auto *d : i2c_devices_)
            d->lines(level, scl());
        if (sda() == level)
            return;
    }
    trace_.event("fpga", "! the i2c lines do not settle: the devices keep changing SDA");
}

int InstrumentFpga::selected_slot() const
{
    if (!slot_selected_ || slot_select_ > 6 || (slot_select_ & 1u) != 0)
        return 0;
    return static_cast<int>(slot_select_ / 2 + 1);
}

uint32_t InstrumentFpga::load(uint32_t offset)
{
    if (offset == kI2cLines) {
        const uint32_t v = (sda() ? 1u : 0u) | (i2c_drive_ & 2u);
        trace_.eventf("fpga", "load i2c lines -> 0x%x (SDA %d)", v, static_cast<int>(v & 1u));
        return v;
    }
    if (offset >= kMatrix && offset < kMatrixEnd)
        trace_.eventf("fpga", "! load from the write-only downmix matrix at 0x%04x", offset);
    else if (offset == kSlotSelect)
        trace_.eventf("fpga", "! load from the write-only slot select register");
    else
        trace_.eventf("fpga", "! load from unknown offset 0x%06x", offset);
    return 0;
}

void InstrumentFpga::store(uint32_t offset, uint32_t value)
{
    if (offset >= kMatrix && offset < kMatrixEnd) {
        const uint32_t index = (offset - kMatrix) / 4;
        matrix_[index] = value;
        matrix_written_ = true;
        trace_.eventf("fpga", "store matrix row %u channel %u <- 0x%05x", index / 16, index % 16, value);
        return;
    }
    if (offset == kI2cLines) {
        if (value > 3)
            trace_.eventf("fpga", "! store 0x%x to the i2c lines (only 0-3 are defined)", value);
        else
            trace_.eventf("fpga", "store i2c lines <- %u (SDA %u SCL %u)", value, value & 1u, (value >> 1) & 1u);
        i2c_drive_ = value & 3u;
        settle_i2c();
        return;
    }
    if (offset == kSlotSelect) {
        slot_select_ = value;
        slot_selected_ = true;
        if (value > 6 || (value & 1u) != 0)
            trace_.eventf("fpga", "! store slot select <- 0x%x (selects no slot)", value);
        else
            trace_.eventf("fpga", "store slot select <- %u (slot %u)", value, value / 2 + 1);
        return;
    }
    trace_.eventf("fpga", "! store 0x%08x to unknown offset 0x%06x", value, offset);
}

} // namespace sim
