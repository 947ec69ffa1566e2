// The mezzanine board as SPI port 1 reaches it in router mode 5: the FPGA's
// register link.  Every message is one frame: an opcode, a 16-bit address low
// byte first, then data least significant byte first.
//   0xC8 read one word      0x48 write one word
//   0xE8 read words from the address on (block read)
//   0x68 write bytes into the shared RAM from the address on, whole words
// The FPGA holds the CPU control register, the mailbox (shared RAM at 0x4000,
// instruction and busy registers), the revision register and a plain register
// file for every other address (the control register 0x2000 among them: what
// it does inside the FPGA is not modelled).  The register link is the XP2's
// own design: while the XP2 runs no configuration (DONE low, or a refresh
// still loading) every byte reads 0xFF and nothing written arrives, each frame
// traced with "! "; the CPU keeps the power and reset state it had.  The
// board-ID device on the instrument FPGA's I2C lines is part of the board too,
// not of the XP2: it answers either way.
#pragma once

#include "sim/device.h"
#include "sim/mezz_board_id.h"
#include "sim/mezz_cpu.h"

#include <array>
#include <map>
#include <memory>

namespace sim {

class BoardDescription;
class Clock;
class Xp2Port;
class StateDir;
class Trace;

// Mezzanine addresses served by another model of the board: the decoders'
// metadata area (0xD000-0xD3FF) and program configuration registers
// (0xD7F0-0xD7FC).  Each call returns false for an address it does not serve,
// which then falls to the plain register file.
class MezzRegisterHook {
public:
    virtual ~MezzRegisterHook() = default;
    virtual bool read(uint16_t address, uint32_t &value) = 0;
    virtual bool write(uint16_t address, uint32_t value) = 0;
};

class MezzanineBoard : public SpiTarget {
public:
    static constexpr uint16_t kRam = 0x4000;
    static constexpr uint16_t kRamSize = 0x1000;
    static constexpr uint16_t kInstr = 0x5000;
    static constexpr uint16_t kBusy = 0x5004;
    static constexpr uint16_t kCpu = 0x8000;
    static constexpr uint16_t kRevision = 0xFF00;

    MezzanineBoard(BoardDescription &desc, Clock &clock, Trace &trace, StateDir &state);

    // Register link face.
    std::string name() const override { return "mezzanine FPGA"; }
    void select() override;
    uint8_t exchange(uint8_t mosi) override;
    void deselect() override;

    // Test face.
    MezzCpu &cpu() { return cpu_; }
    // The board-ID device, or none when the board description leaves it out.
    MezzBoardIdDevice *board_id() { return board_id_.get(); }
    uint32_t peek(uint16_t address) const;
    void poke(uint16_t address, uint32_t value) { registers_[address] = value; }
    const uint8_t *shared_ram() const { return ram_.data(); }
    void attach_decoders(MezzRegisterHook *hook) { decoders_ = hook; }
    // The XP2 whose configuration the register link is; none: always configured.
    void attach_xp2(const Xp2Port *xp2) { xp2_ = xp2; }

private:
    enum : uint8_t { kOpRead = 0xC8, kOpWrite = 0x48, kOpBlockRead = 0xE8, kOpRamWrite = 0x68 };

    uint32_t read_word(uint16_t address);
    void write_word(uint16_t address, uint32_t value);
    void ram_word(uint32_t offset, const uint8_t *bytes);

    Trace &trace_;
    MezzCpu cpu_;
    std::unique_ptr<MezzBoardIdDevice> board_id_;
    uint8_t revision_;
    std::array<uint8_t, kRamSize> ram_{};
    std::map<uint16_t, uint32_t> registers_;
    MezzRegisterHook *decoders_ = nullptr;
    const Xp2Port *xp2_ = nullptr;

    // The frame being clocked.
    uint32_t position_ = 0;
    uint8_t opcode_ = 0;
    uint16_t address_ = 0;
    uint32_t word_ = 0;
    uint8_t pending_[4] = {};
    uint32_t first_value_ = 0;
    bool ram_overflow_ = false;
    bool unconfigured_ = false; // the XP2 runs no configuration during this frame
    bool early_ram_write_traced_ = false;
};

} // namespace sim
