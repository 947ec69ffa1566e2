#include "sim/presence.h"

namespace sim {

uint8_t PresenceDevice::exchange(uint8_t mosi)
{
    if (command_ < 0) {
        command_ = mosi;
        return 0x00;
    }
    switch (command_) {
    case 0x01: return cpu_board_id_;
    case 0x03: return firmware_;
    default: return 0x00;
    }
}

} // namespace sim
