#include "sim/slot_cards.h"
#include "sim/board_desc.h"
#include "sim/instrument.h"

namespace sim {

SlotCards::SlotCards(BoardDescription &desc, Clock &clock, Trace &trace, const StateDir &state) : machxo_(trace)
{
    machxo_fitted_ = desc.take_choice("machxo", {"absent", "fitted"}, 1) == 1;
    for (int slot = 1; slot <= 4; ++slot) {
        const std::string key = "slot" + std::to_string(slot) + ".stm8";
        const bool fitted = desc.take_choice(key, {"absent", "fitted"}, 1) == 1;
        Stm8Card::Config config;
        config.version = static_cast<uint8_t>(desc.take_u32(key + ".version", 0x13));
        config.programmed = desc.take_bool(key + ".programmed", false);
        config.bootload_option = desc.take_bool(key + ".bootload_option", false);
        config.nack = static_cast<Stm8Card::Nack>(
            desc.take_choice(key + ".fault.nack", {"none", "sync", "get", "read", "write"}, 0));
        for (const auto &e : desc.take_all(key + ".fault.verify")) {
            uint64_t address = 0;
            if (!BoardDescription::parse_number(e.value, address) || address > 0xFFFF)
                desc.fail(e, "key '" + e.key + "' needs an STM8 address up to 0xffff, not '" + e.value + "'");
            config.stuck.push_back(static_cast<uint32_t>(address));
        }
        if (fitted) {
            cards_[static_cast<size_t>(slot - 1)] = std::make_unique<Stm8Card>(slot, config, clock, trace, state);
            machxo_.connect(slot, cards_[static_cast<size_t>(slot - 1)].get());
        }
    }
}

void SlotCards::attach(Instrument &inst)
{
    if (machxo_fitted_)
        inst.i2c3().attach(MachXo::kAddress, &machxo_);
    for (int slot = 1; slot <= 4; ++slot)
        if (Stm8Card *c = card(slot)) {
            inst.attach_slot_card(slot, c);
            c->byte_time([&inst] { return 8000000000u / SpidevPort::clock_rate(inst.spi(3).max_speed_hz()); });
            inst.add_persistent(c);
        }
}

} // namespace sim
