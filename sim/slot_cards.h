// The four slot cards and the MachXO that drives their reset lines, built
// from the board description (the machxo and slotN.stm8 keys, declared in
// slot_cards.cpp).  A fresh card is one whose memories are not yet in the
// state folder.
#pragma once

#include "sim/machxo.h"
#include "sim/stm8_card.h"

#include <array>
#include <memory>

namespace sim {

class BoardDescription;
class Clock;
class Instrument;
class StateDir;
class Trace;

class SlotCards {
public:
    SlotCards(BoardDescription &desc, Clock &clock, Trace &trace, StateDir &state);
    // Puts the MachXO on I2C bus 3 and the cards behind SPI port 3.
    void attach(Instrument &inst);

    MachXo &machxo() { return machxo_; }
    // Null when the slot's card is absent.
    Stm8Card *card(int slot) { return cards_[static_cast<size_t>(slot - 1)].get(); }

private:
    MachXo machxo_;
    bool machxo_fitted_ = true;
    std::array<std::unique_ptr<Stm8Card>, 4> cards_;
};

} // namespace sim
