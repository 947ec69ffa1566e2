#include "sim/mezzanine.h"
#include "sim/board_desc.h"
#include "sim/trace.h"
#include "sim/xp2.h"

namespace sim {

namespace {

constexpr const char *kSource = "mezz-fpga";

constexpr BoardKey kRevisionKey{"mezz.fpga.revision", "N", "0x12",
                                "the mezzanine FPGA revision, low 8 bits of register 0xFF00"};
constexpr BoardKey kIdRegister{"mezz.id.register", "N", "0xFA",
                               "register 0 of the board-ID device at I2C address 0x20: the inverted board ID; the "
                               "default is ID 0x05"};
constexpr BoardKey kIdDeviceFault{"mezz.fault.id_device", "none | absent", "none",
                                  "no board-ID device answers on the mezzanine I2C lines"};

} // namespace

MezzanineBoard::MezzanineBoard(BoardDescription &desc, Clock &clock, Trace &trace, StateDir &state)
    : trace_(trace), cpu_(desc, clock, trace, state),
      revision_(static_cast<uint8_t>(desc.take_u32(kRevisionKey)))
{
    cpu_.attach_ram(ram_.data(), ram_.size());
    const uint8_t id_register = static_cast<uint8_t>(desc.take_u32(kIdRegister));
    if (desc.take_choice(kIdDeviceFault) == 0)
        board_id_ = std::make_unique<MezzBoardIdDevice>(clock, trace, id_register);
}

uint32_t MezzanineBoard::peek(uint16_t address) const
{
    const auto it = registers_.find(address);
    return it == registers_.end() ? 0 : it->second;
}

uint32_t MezzanineBoard::read_word(uint16_t address)
{
    uint32_t value = 0;
    if (address == kBusy)
        return cpu_.busy() ? 1 : 0;
    if (address == kCpu)
        return cpu_.control();
    if (address == kRevision)
        return revision_;
    if (address >= kRam && address < kRam + kRamSize) {
        const uint32_t at = address - kRam;
        uint8_t bytes[4] = {};
        for (uint32_t i = 0; i < 4 && at + i < kRamSize; ++i)
            bytes[i] = ram_[at + i];
        return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
               static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    }
    if (decoders_ != nullptr && decoders_->read(address, value))
        return value;
    return peek(address);
}

void MezzanineBoard::write_word(uint16_t address, uint32_t value)
{
    if (address == kCpu) {
        cpu_.write_control(value);
        return;
    }
    if (address == kInstr) {
        registers_[address] = value;
        cpu_.instruction(value);
        return;
    }
    if (address == kBusy || address == kRevision) {
        trace_.eventf(kSource, "write to the read-only register 0x%04x ignored", address);
        return;
    }
    if (address >= kRam && address < kRam + kRamSize) {
        const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                  static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
        ram_word(address - kRam, bytes);
        return;
    }
    if (decoders_ != nullptr && decoders_->write(address, value))
        return;
    registers_[address] = value;
}

void MezzanineBoard::ram_word(uint32_t offset, const uint8_t *bytes)
{
    if (!early_ram_write_traced_ && cpu_.taking()) {
        trace_.eventf(kSource, "! shared RAM written at 0x%04x while the CPU is still taking instruction 0x%08x: it "
                               "takes the new contents",
                      static_cast<unsigned>(kRam + offset), cpu_.instruction_taking());
        early_ram_write_traced_ = true;
    }
    for (uint32_t i = 0; i < 4; ++i) {
        if (offset + i >= kRamSize) {
            ram_overflow_ = true;
            return;
        }
        ram_[offset + i] = bytes[i];
    }
}

void MezzanineBoard::select()
{
    unconfigured_ = xp2_ != nullptr && !xp2_->configured();
    early_ram_write_traced_ = false;
    position_ = 0;
    opcode_ = 0;
    address_ = 0;
    first_value_ = 0;
    ram_overflow_ = false;
}

uint8_t MezzanineBoard::exchange(uint8_t mosi)
{
    const uint32_t at = position_++;
    if (unconfigured_) {
        // Nothing drives MISO: it floats high.
        if (at == 0)
            opcode_ = mosi;
        else if (at < 3)
            address_ = static_cast<uint16_t>(at == 1 ? mosi : address_ | mosi << 8);
        return 0xFF;
    }
    if (at == 0) {
        opcode_ = mosi;
        return 0x00;
    }
    if (at == 1) {
        address_ = mosi;
        return 0x00;
    }
    if (at == 2) {
        address_ = static_cast<uint16_t>(address_ | mosi << 8);
        return 0x00;
    }
    const uint32_t k = at - 3;
    switch (opcode_) {
    case kOpRead:
    case kOpBlockRead:
        // Each word is read when its first byte is clocked out.
        if (k % 4 == 0) {
            if (opcode_ == kOpRead && k != 0)
                return 0x00;
            word_ = read_word(static_cast<uint16_t>(address_ + k));
            if (k == 0)
                first_value_ = word_;
        }
        return static_cast<uint8_t>(word_ >> (8 * (k % 4)));
    case kOpWrite:
    case kOpRamWrite:
        pending_[k % 4] = mosi;
        if (k % 4 == 3) {
            const uint32_t value = static_cast<uint32_t>(pending_[0]) | static_cast<uint32_t>(pending_[1]) << 8 |
                                   static_cast<uint32_t>(pending_[2]) << 16 | static_cast<uint32_t>(pending_[3]) << 24;
            if (opcode_ == kOpRamWrite) {
                if (address_ < kRam || address_ >= kRam + kRamSize)
                    ram_overflow_ = true;
                else
                    ram_word(address_ - kRam + (k - 3), pending_);
            } else if (k == 3) {
                first_value_ = value;
                write_word(address_, value);
            }
        }
        return 0x00;
    default:
        return 0x00;
    }
}

void MezzanineBoard::deselect()
{
    const uint32_t data = position_ < 3 ? 0 : position_ - 3;
    if (position_ == 0)
        return;
    if (position_ < 3) {
        trace_.eventf(kSource, "! frame of %u bytes: shorter than its header", position_);
        return;
    }
    if (unconfigured_) {
        trace_.eventf(kSource, "! frame 0x%02x at 0x%04x of %u data bytes while the XP2 runs no configuration: %s",
                      opcode_, address_, data, opcode_ == kOpRead || opcode_ == kOpBlockRead ? "reads all ones" : "lost");
        return;
    }
    switch (opcode_) {
    case kOpRead:
        if (data < 4)
            trace_.eventf(kSource, "! read 0x%04x with %u data bytes: the word needs 4", address_, data);
        else
            trace_.eventf(kSource, "read 0x%04x -> 0x%08x%s", address_, first_value_,
                          data > 4 ? " (! more than one word clocked)" : "");
        break;
    case kOpBlockRead:
        trace_.eventf(kSource, "block read 0x%04x: %u words%s", address_, data / 4,
                      data % 4 != 0 ? " (! a partial word clocked)" : "");
        break;
    case kOpWrite:
        if (data < 4)
            trace_.eventf(kSource, "! write 0x%04x with %u data bytes: nothing written", address_, data);
        else
            trace_.eventf(kSource, "write 0x%04x <- 0x%08x%s", address_, first_value_,
                          data > 4 ? " (! extra bytes ignored)" : "");
        break;
    case kOpRamWrite:
        if (ram_overflow_ || data % 4 != 0)
            trace_.eventf(kSource, "! shared RAM write at 0x%04x of %u bytes: %s", address_, data,
                          ram_overflow_ ? "beyond the shared RAM, the excess is lost"
                                        : "not whole words, the last partial word is lost");
        else
            trace_.eventf(kSource, "shared RAM write at 0x%04x: %u bytes", address_, data);
        break;
    default:
        trace_.eventf(kSource, "! unknown opcode 0x%02x: frame ignored", opcode_);
        break;
    }
}

} // namespace sim
