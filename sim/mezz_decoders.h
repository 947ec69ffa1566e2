// The mezzanine's Dolby decoders as the register link sees them: the 1 KiB
// metadata area at 0xD000-0xD3FF, which holds the last captured metadata
// chunk, and the four program configuration registers at 0xD7F0 + 4 x decoder.
// Both are read only.
//
// Board description:
//   mezz.decoderN.program_config = V   register of decoder N (0-3); the low
//                                      8 bits are its program configuration (0)
//   mezz.metadata = FILE               the capture, a file of up to 1024 bytes in
//                                      the state folder (the rest reads 0); by
//                                      default a chunk with one intact segment of
//                                      each kind
#pragma once

#include "sim/mezzanine.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

class BoardDescription;
class StateDir;
class Trace;

class MezzDecoders : public MezzRegisterHook {
public:
    static constexpr uint16_t kMetadata = 0xD000;
    static constexpr uint16_t kMetadataEnd = 0xD400;
    static constexpr uint16_t kProgramConfig = 0xD7F0;
    static constexpr size_t kCaptureSize = kMetadataEnd - kMetadata;

    MezzDecoders(BoardDescription &desc, const StateDir &state, Trace &trace);

    // False for an address that does not belong to the decoders.
    bool read(uint16_t address, uint32_t &value) override;
    // The decoders' registers are read only: a write to one is traced as
    // refused and changes nothing.
    bool write(uint16_t address, uint32_t value) override;

    // Test face.
    void set_program_config(int decoder, uint32_t value) { program_config_[static_cast<size_t>(decoder)] = value; }
    void set_capture(const std::vector<uint8_t> &bytes);
    const std::array<uint8_t, kCaptureSize> &capture() const { return capture_; }

    // The chunk the decoders hold when the board description names none: a
    // Dolby E segment for `program_config`, then Dolby Digital, Dolby Digital
    // Plus, audio information and a reserved segment, each with its checksum
    // right, and the end of the subframe.
    static std::vector<uint8_t> default_chunk(uint8_t program_config);

private:
    Trace &trace_;
    std::array<uint32_t, 4> program_config_{};
    std::array<uint8_t, kCaptureSize> capture_{};
};

} // namespace sim
