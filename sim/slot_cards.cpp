#include "sim/slot_cards.h"
#include "sim/board_desc.h"
#include "sim/instrument.h"

namespace sim {

namespace {

constexpr BoardKey kMachXo{"machxo", "fitted | absent", "fitted",
                           "whether the MachXO reset controller answers at 0x2F on `/dev/i2c-3`"};
constexpr BoardKey kMachXoNack{"machxo.fault.nack", "N", "none",
                               "the N-th write to the MachXO (1 for the first of the run) is not acknowledged and "
                               "changes nothing; repeatable"};
constexpr BoardKey kStm8{"slotN.stm8", "fitted | absent", "fitted",
                         "whether the card in slot N (1-4) has an STM8 behind SPI port 3"};
constexpr BoardKey kVersion{"slotN.stm8.version", "N", "0x13", "its ROM bootloader's version byte, as GET reports it"};
constexpr BoardKey kProgrammed{"slotN.stm8.programmed", "yes | no", "no",
                               "a fresh card carries an application (a reset vector at 0x8000), so its bootloader "
                               "answers only with the BootLoad option set"};
constexpr BoardKey kBootloadOption{"slotN.stm8.bootload_option", "yes | no", "no",
                                   "a fresh card has 0x55 0xAA at 0x487E"};
// In the order of Stm8Card::Nack.
constexpr BoardKey kNackFault{"slotN.stm8.fault.nack", "none | sync | get | read | write", "none",
                              "the bootloader answers that command (or the sync byte) with NACK 0x1F"};
constexpr BoardKey kByteTime{"slotN.stm8.byte_us", "N", "6",
                             "how long its bootloader takes over each byte: one that completes sooner after the byte "
                             "before is lost, and an answer is ready only this long after the byte that asked for it"};
constexpr BoardKey kVerifyFault{"slotN.stm8.fault.verify", "ADDR", "none",
                                "that memory cell keeps its contents when written; repeatable"};

} // namespace

SlotCards::SlotCards(BoardDescription &desc, Clock &clock, Trace &trace, StateDir &state) : machxo_(trace, state)
{
    machxo_fitted_ = desc.take_choice(kMachXo) == 0;
    for (const auto &e : desc.take_all(kMachXoNack)) {
        uint64_t n = 0;
        if (!BoardDescription::parse_number(e.value, n) || n == 0 || n > 0xFFFFFFFFu)
            desc.fail(e, "key '" + e.key + "' needs a write number from 1, not '" + e.value + "'");
        machxo_.refuse_write(static_cast<uint32_t>(n));
    }
    for (int slot = 1; slot <= 4; ++slot) {
        const bool fitted = desc.take_choice({kStm8, slot}) == 0;
        Stm8Card::Config config;
        config.version = static_cast<uint8_t>(desc.take_u32({kVersion, slot}));
        config.programmed = desc.take_bool({kProgrammed, slot});
        config.bootload_option = desc.take_bool({kBootloadOption, slot});
        config.nack = static_cast<Stm8Card::Nack>(desc.take_choice({kNackFault, slot}));
        config.byte_ns = uint64_t{desc.take_u32({kByteTime, slot})} * 1000u;
        for (const auto &e : desc.take_all({kVerifyFault, slot})) {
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
        }
}

} // namespace sim
