// Arbitrary traffic into the simulated mezzanine board: register link frames
// (opcodes, addresses, shared RAM contents, mailbox instructions with any
// header and name) and arbitrary level sequences on the board-ID device's I2C
// lines.  Input: a sequence of records, each a tag byte and its payload:
//   tag & 3 == 0: one SPI message, payload length (tag >> 2), bytes follow
//   tag & 3 == 1: advance virtual time by (tag >> 2) x 100 us
//   tag & 3 == 2: I2C line levels, (tag >> 2) stores follow (low 2 bits each)
//   tag & 3 == 3: a CPU control write of the next 4 bytes
#include "sim/board_desc.h"
#include "sim/clock.h"
#include "sim/instrument_fpga.h"
#include "sim/mezzanine.h"
#include "sim/state.h"
#include "sim/trace.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    sim::Clock clock;
    sim::Trace trace(clock);
    sim::StateDir state;
    auto desc = sim::BoardDescription::parse("mezz.cpu.boot_ms = 1\n", "fuzz");
    sim::MezzanineBoard board(desc, clock, trace, state);
    sim::InstrumentFpga fpga(trace, state);
    if (board.board_id() != nullptr)
        fpga.attach_i2c(board.board_id());

    size_t at = 0;
    while (at < size) {
        const uint8_t tag = data[at++];
        const size_t n = tag >> 2;
        switch (tag & 3) {
        case 0:
            board.select();
            for (size_t i = 0; i < n && at < size; ++i, ++at) {
                clock.advance_ns(667);
                board.exchange(data[at]);
            }
            board.deselect();
            break;
        case 1:
            clock.advance_us(100 * n);
            break;
        case 2:
            for (size_t i = 0; i < n && at < size; ++i, ++at)
                fpga.store(sim::InstrumentFpga::kI2cLines, data[at] & 3u);
            break;
        default:
            if (at + 4 <= size) {
                board.cpu().write_control(static_cast<uint32_t>(data[at]) | static_cast<uint32_t>(data[at + 1]) << 8 |
                                          static_cast<uint32_t>(data[at + 2]) << 16 |
                                          static_cast<uint32_t>(data[at + 3]) << 24);
                at += 4;
            } else {
                at = size;
            }
            break;
        }
    }
    return 0;
}
