#include "sim/mezz_decoders.h"

#include "sim/board_desc.h"
#include "sim/state.h"
#include "sim/trace.h"

#include <string>

namespace sim {

namespace {

void put_le(std::vector<uint8_t> &to, uint32_t value, int count)
{
    for (int i = 0; i < count; ++i)
        to.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Identifier, 16-bit size, payload, and the checksum that makes the size's
// low byte, the payload and itself sum to 0 modulo 256.
void put_segment(std::vector<uint8_t> &to, uint8_t identifier, const std::vector<uint8_t> &payload)
{
    to.push_back(identifier);
    put_le(to, static_cast<uint32_t>(payload.size()), 2);
    to.insert(to.end(), payload.begin(), payload.end());
    unsigned sum = static_cast<unsigned>(payload.size());
    for (uint8_t b : payload)
        sum += b;
    to.push_back(static_cast<uint8_t>(0x100 - (sum & 0xFFu)));
}

} // namespace

std::vector<uint8_t> MezzDecoders::default_chunk(uint8_t program_config)
{
    std::vector<uint8_t> dolby_e(118, 0);
    dolby_e[0] = program_config;
    dolby_e[1] = 3; // frame_rate_code: 25 frames per second
    for (int i = 0; i < 8; ++i)
        dolby_e[static_cast<size_t>(4 + i)] = static_cast<uint8_t>(0x10 + i); // time code
    std::vector<uint8_t> dolby_digital = {0x01, 0x40, 0x0e, 0x00, 0x02, 0x1f, 0x09, 0x00,
                                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    dolby_digital.resize(37, 0);
    const std::string text = "Simulated programme";
    dolby_digital.insert(dolby_digital.end(), text.begin(), text.end());
    dolby_digital.resize(69, 0);
    std::vector<uint8_t> plus(16);
    for (size_t i = 0; i < plus.size(); ++i)
        plus[i] = static_cast<uint8_t>(0xA0 + i);
    const std::vector<uint8_t> audio_info = {0x08, 0x00, 0x02, 0x00, 0x06, 0x00};
    const std::vector<uint8_t> reserved = {0x55, 0xAA};

    std::vector<uint8_t> body;
    put_le(body, 1, 4); // version
    put_segment(body, 1, dolby_e);
    put_segment(body, 3, dolby_digital);
    put_segment(body, 7, plus);
    put_segment(body, 8, audio_info);
    put_segment(body, 2, reserved);
    body.push_back(0); // end of the subframe

    std::vector<uint8_t> chunk = {'m', 'e', 't', 'a'};
    put_le(chunk, static_cast<uint32_t>(body.size()), 4);
    chunk.insert(chunk.end(), body.begin(), body.end());
    return chunk;
}

namespace {

constexpr BoardKey kProgramConfigKey{"mezz.decoderN.program_config", "V", "0",
                                  "register 0xD7F0 + 4 × N of decoder N (0-3); its low 8 bits are the program "
                                  "configuration"};
constexpr BoardKey kMetadataKey{"mezz.metadata", "FILE",
                             "a chunk with one intact Dolby E, Dolby Digital, Dolby Digital Plus, audio info and "
                             "reserved segment; its Dolby E program_config is decoder 0's",
                             "the decoders' metadata capture (area 0xD000-0xD3FF): a file of up to 1024 bytes in the "
                             "state folder, the rest reads 0; `tools/metadata` builds such files"};

} // namespace

MezzDecoders::MezzDecoders(BoardDescription &desc, const StateDir &state, Trace &trace) : trace_(trace)
{
    for (size_t d = 0; d < program_config_.size(); ++d)
        program_config_[d] = desc.take_u32({kProgramConfigKey, static_cast<int>(d)});
    const auto files = desc.take_all(kMetadataKey);
    if (files.size() > 1)
        desc.fail(files[1], "key 'mezz.metadata' given twice (first on line " + std::to_string(files[0].line) + ")");
    if (files.empty()) {
        set_capture(default_chunk(static_cast<uint8_t>(program_config_[0])));
        return;
    }
    const auto &entry = files[0];
    if (!StateDir::is_inside(entry.value))
        desc.fail(entry, "mezz.metadata names a file inside the state folder, not '" + entry.value + "'");
    const auto bytes = state.read(entry.value);
    if (!bytes)
        desc.fail(entry, "mezz.metadata: no file '" + entry.value + "' in the state folder");
    if (bytes->size() > kCaptureSize)
        desc.fail(entry, "mezz.metadata: '" + entry.value + "' holds " + std::to_string(bytes->size()) +
                             " bytes; the metadata area holds " + std::to_string(kCaptureSize));
    set_capture(std::vector<uint8_t>(bytes->begin(), bytes->end()));
}

void MezzDecoders::set_capture(const std::vector<uint8_t> &bytes)
{
    capture_.fill(0);
    for (size_t i = 0; i < bytes.size() && i < capture_.size(); ++i)
        capture_[i] = bytes[i];
}

bool MezzDecoders::read(uint16_t address, uint32_t &value)
{
    if (address >= kMetadata && address < kMetadataEnd) {
        // Words are little-endian, so the bytes leave in capture order.
        const size_t at = address - kMetadata;
        value = 0;
        for (size_t i = 0; i < 4 && at + i < kCaptureSize; ++i)
            value |= static_cast<uint32_t>(capture_[at + i]) << (8 * i);
        return true;
    }
    if (address >= kProgramConfig && address < kProgramConfig + 16 && (address & 3u) == 0) {
        value = program_config_[static_cast<size_t>((address - kProgramConfig) / 4)];
        return true;
    }
    return false;
}

bool MezzDecoders::write(uint16_t address, uint32_t value)
{
    uint32_t present = 0;
    if (!read(address, present))
        return false;
    trace_.eventf("decoders", "! write 0x%08x to the read-only decoder register 0x%04x refused", value, address);
    return true;
}

} // namespace sim
