// The main board's presence device, reached on SPI port 1 in router mode 3.
// The first byte of a message is the command; every later byte of the same
// message carries the answer: 0x01 the CPU board ID, 0x03 the firmware
// register, whose bit 0 is set while a mezzanine board is plugged in.
#pragma once

#include "sim/device.h"

namespace sim {

class PresenceDevice : public SpiTarget {
public:
    PresenceDevice(uint8_t cpu_board_id, uint8_t firmware) : cpu_board_id_(cpu_board_id), firmware_(firmware) {}

    std::string name() const override { return "presence device"; }
    void select() override { command_ = -1; }
    uint8_t exchange(uint8_t mosi) override;

private:
    uint8_t cpu_board_id_;
    uint8_t firmware_;
    int command_ = -1;
};

} // namespace sim
