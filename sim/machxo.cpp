#include "sim/machxo.h"
#include "sim/board_desc.h"
#include "sim/state.h"
#include "sim/stm8_card.h"
#include "sim/trace.h"
#include "sim/vcd.h"

#include <cstdio>

namespace sim {

namespace {

constexpr const char *kFile = "machxo.txt";

} // namespace

MachXo::MachXo(Trace &trace, StateDir &state) : trace_(trace), state_(state)
{
    const auto saved = state_.read(kFile);
    if (!saved)
        return;
    unsigned value = 0;
    char end = 0;
    if (sscanf(saved->c_str(), "reset control = %x%c", &value, &end) != 2 || end != '\n' || value > 0xFF)
        throw BoardError(state_.folder() + "/" + kFile + ": expected 'reset control = 0xNN'");
    reset_control_ = static_cast<uint8_t>(value);
}

void MachXo::connect(int slot, Stm8Card *card)
{
    cards_[static_cast<size_t>(slot - 1)] = card;
    if (std::string(output(slot)) == "held")
        card->reset_line(true);
}

const char *MachXo::output(int slot) const
{
    const unsigned bit = 1u << (slot - 1);
    if ((reset_control_ & (bit << 4)) != 0)
        return "tri-stated";
    return (reset_control_ & bit) != 0 ? "held" : "running";
}

void MachXo::dump_to(Vcd &vcd)
{
    vcd_ = &vcd;
    for (int slot = 1; slot <= 4; ++slot)
        lines_[static_cast<size_t>(slot - 1)] = vcd.signal("slots", "slot" + std::to_string(slot) + "_nreset", 1);
    dump_lines();
}

void MachXo::dump_lines()
{
    if (vcd_ == nullptr)
        return;
    for (int slot = 1; slot <= 4; ++slot) {
        const std::string out = output(slot);
        const int line = lines_[static_cast<size_t>(slot - 1)];
        if (out == "tri-stated")
            vcd_->release(line);
        else
            vcd_->change(line, out == "running");
    }
}

bool MachXo::write_byte_data(uint8_t reg, uint8_t value)
{
    ++writes_;
    for (uint32_t n : refused_)
        if (n == writes_) {
            trace_.eventf("machxo", "! write %u (0x%02x to register %u) not acknowledged (fault set in the board "
                                    "description)",
                          writes_, value, reg);
            return false;
        }
    if (reg != 0) {
        trace_.eventf("machxo", "! write 0x%02x to register %u (only register 0 exists)", value, reg);
        return true;
    }
    if (value != reset_control_) {
        char text[32];
        snprintf(text, sizeof text, "reset control = 0x%02x\n", value);
        state_.write(kFile, text);
    }
    reset_control_ = value;
    dump_lines();
    trace_.eventf("machxo", "reset control 0x%02x: slot 1 %s, slot 2 %s, slot 3 %s, slot 4 %s", value, output(1),
                  output(2), output(3), output(4));
    for (int slot = 1; slot <= 4; ++slot)
        if (Stm8Card *card = cards_[static_cast<size_t>(slot - 1)])
            card->reset_line(std::string(output(slot)) == "held");
    return true;
}

bool MachXo::read_byte_data(uint8_t reg, uint8_t &value)
{
    value = reg == 0 ? reset_control_ : 0x00;
    return true;
}

} // namespace sim
