#include "sim/gpio.h"
#include "sim/trace.h"

namespace sim {

const char *GpioBank::reg_name(uint32_t offset)
{
    switch (offset) {
    case kOe: return "OE";
    case kDataIn: return "DATAIN";
    case kDataOut: return "DATAOUT";
    case kClearDataOut: return "CLEARDATAOUT";
    case kSetDataOut: return "SETDATAOUT";
    default: return nullptr;
    }
}

uint32_t GpioBank::load(uint32_t offset)
{
    uint32_t v = 0;
    switch (offset) {
    case kOe: v = oe_; break;
    case kDataIn: v = levels(); break;
    case kDataOut: v = data_out_; break;
    case kClearDataOut:
    case kSetDataOut: v = data_out_; break;
    default:
        trace_.eventf(name_, "! load from unmodelled register 0x%03x", offset);
        return 0;
    }
    trace_.eventf(name_, "load %s -> 0x%08x", reg_name(offset), v);
    return v;
}

void GpioBank::store(uint32_t offset, uint32_t value)
{
    switch (offset) {
    case kOe: oe_ = value; break;
    case kDataOut: data_out_ = value; break;
    case kClearDataOut: data_out_ &= ~value; break;
    case kSetDataOut: data_out_ |= value; break;
    case kDataIn:
        trace_.eventf(name_, "! store 0x%08x to the read-only DATAIN register", value);
        return;
    default:
        trace_.eventf(name_, "! store 0x%08x to unmodelled register 0x%03x", value, offset);
        return;
    }
    trace_.eventf(name_, "store %s <- 0x%08x", reg_name(offset), value);
    if (on_change_)
        on_change_();
}

} // namespace sim
