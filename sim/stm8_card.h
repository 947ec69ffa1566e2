// A slot card's STM8 (32 KB flash part) with its ROM bootloader on SPI, as
// ST's bootloader manual describes it:
//
// - the SPI slave ignores chip select: bytes stream across messages;
// - an answer is shifted out on the byte after the one that asked for it;
//   a byte clocked while the bootloader has nothing to send returns what the
//   shift register holds (the byte received before), while it is in reset or
//   not listening MISO floats high (0xFF);
// - the bootloader runs 4 ms after the reset line is released: on a blank card
//   (first flash byte neither 0x82 nor 0xAC) it waits for the sync byte 0x7F
//   forever, on a programmed card only when the option bytes 0x487E/0x487F
//   hold 0x55 0xAA, and then for 1 s; otherwise the application runs and the
//   bootloader never answers;
// - the bootloader takes each received byte out of the data register in
//   byte_us (6 us): a byte that completes sooner after the one before
//   overruns it and is lost ("! "); back to back at 375 kHz (21.3 us a byte)
//   every byte is taken, 128-byte frames included;
// - an answer (ACK, NACK, a GET or READ reply) is in the data register only
//   byte_us after the last byte of the frame that asked for it: a byte whose
//   clocking starts sooner reads the stale byte instead ("! "), so the host
//   pauses after each frame before it clocks the answer;
// - GET, READ (1-256 bytes), WRITE (1-128 bytes), ERASE and GO; ACK 0x79,
//   NACK 0x1F; WRITE stores the data before it checks the checksum (XOR of
//   the count byte and the data bytes), so a bad checksum is refused after the
//   data is written; a WRITE count above 127 is refused at once;
// - ERASE takes 0xFF 0x00 (global: the whole flash) or N, N + 1 sector codes
//   (0x00-0x1F, the 1 KB flash sectors from 0x8000) and the XOR of N and the
//   codes; it needs the erase/write routines, erases to 0x00 and takes one
//   programming cycle per 128-byte block before its ACK;
// - GO takes an address in RAM, data EEPROM or flash, acknowledges it and
//   jumps there: the bootloader no longer answers until the next reset;
// - after a refused command, address or count the bootloader waits for a
//   command again: a byte and its complement, NACKing any other pair;
// - flash, EEPROM and option bytes are written only by the erase/write
//   routines for this bootloader version, which the host loads into RAM at
//   0x00A0; programming takes 8.45 ms per byte (one cycle for a whole 128-byte
//   block aligned to 128), and a byte whose clocking starts before it ends
//   reads the stale byte in the data register instead of the acknowledge.
//
// Flash, EEPROM and option bytes persist in the state folder as hex text
// ("slotN/flash.hex", "slotN/eeprom.hex", "slotN/option.hex"), saved at each
// write: the first one saves the three files in one step, later ones change
// the lines they wrote in place.
#pragma once

#include "sim/device.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class Clock;
class Trace;

class Stm8Card : public SpiTarget {
public:
    enum class Nack { none, sync, get, read, write };
    struct Config {
        uint8_t version = 0x13;
        Nack nack = Nack::none;
        uint64_t byte_ns = 6000;               // time to take one byte, and to load an answer
        std::vector<uint32_t> stuck;            // cells that keep their contents when written
        bool programmed = false;               // a fresh card carries an application
        bool bootload_option = false;          // a fresh card has 0x55 0xAA at 0x487E
    };

    struct Region {
        const char *name;
        uint32_t start;
        uint32_t size;
    };
    static constexpr Region kRam{"RAM", 0x0000, 0x0800};
    static constexpr Region kEeprom{"EEPROM", 0x4000, 0x0400};
    static constexpr Region kOption{"option bytes", 0x4800, 0x0080};
    static constexpr Region kFlash{"flash", 0x8000, 0x8000};
    // RAM the bootloader keeps for itself; the routines go right after it.
    static constexpr uint32_t kBootloaderRamEnd = 0x00A0;
    static constexpr uint32_t kRoutinesAddress = 0x00A0;
    static constexpr uint64_t kStartupNs = 4000000;        // reset release to bootloader
    static constexpr uint64_t kSyncWindowNs = 1000000000;  // programmed card with the option set
    static constexpr uint64_t kProgramNsPerCycle = 8450000;

    // What the stand-in erase/write routine files hold at kRoutinesAddress.
    static std::string routines_marker(uint8_t version);

    // Reads its memories from the state folder (a malformed file throws BoardError).
    Stm8Card(int slot, const Config &config, Clock &clock, Trace &trace, class StateDir &state);

    // Bus faces.
    std::string name() const override;
    uint8_t exchange(uint8_t mosi) override;
    // The reset line as the MachXO drives it (tri-stated counts as released:
    // the STM8's reset pin has its own pull-up).
    void reset_line(bool held);
    // How long one byte takes on the wire: exchange() is called when its last
    // bit has been clocked, and the data register is sampled at its first.
    void byte_time(std::function<uint64_t()> ns) { byte_ns_ = std::move(ns); }

    // Test face.
    uint8_t peek(uint32_t address) const;
    void poke(uint32_t address, uint8_t value);
    bool in_reset() const { return cpu_ == Cpu::reset; }
    uint32_t resets() const { return resets_; }

private:
    enum class Cpu { reset, starting, waiting_sync, bootloader, application };
    enum class Rx {
        command,
        complement,
        address,
        read_count,
        read_complement,
        write_count,
        write_data,
        erase_count,
        erase_global,
        erase_codes,
    };

    void update();
    void start();
    void input(uint8_t byte);
    void command(uint8_t cmd);
    // The answer is loaded into the data register at `ready_ns` (0: byte_ns from now).
    void reply(std::vector<uint8_t> bytes, uint64_t ready_ns = 0);
    void finish_write();
    void finish_erase();
    void go();
    void erase(const std::vector<uint8_t> &codes);
    const Region *region(uint32_t address) const;
    uint8_t *cell(uint32_t address);
    bool routines_loaded() const;
    bool programmed() const;
    bool bootload_option() const;
    std::string file(const Region &r) const;
    void load(const Region &r, std::vector<uint8_t> &mem);
    std::vector<uint8_t> &memory(const Region &r);
    // The file's text for lines [first, last) of 16 bytes, the header with line 0.
    std::string text(const Region &r, uint32_t first, uint32_t last);
    // Saves a change of `size` bytes at `address`.
    void keep(const Region &r, uint32_t address, uint32_t size);

    int slot_;
    Config config_;
    Clock &clock_;
    Trace &trace_;
    StateDir &state_;
    std::string source_;
    std::function<uint64_t()> byte_ns_ = [] { return uint64_t{0}; };

    std::vector<uint8_t> ram_, eeprom_, option_, flash_;
    // The three files hold the memories in the form text() gives.
    bool saved_ = true;

    Cpu cpu_ = Cpu::starting;
    uint64_t released_ns_ = 0;
    uint64_t sync_deadline_ns_ = 0; // 0: no deadline
    uint32_t resets_ = 0;
    bool noted_silent_ = false;

    // The SPI data register and the bytes queued behind it.
    uint8_t dr_ = 0xFF;
    bool dr_is_reply_ = false;
    std::deque<uint8_t> queue_;
    // The answer not yet in the data register, and when it will be: the end of
    // a programming cycle or the bootloader's time to prepare it.
    uint64_t busy_until_ns_ = 0;
    bool programming_ = false;
    std::deque<uint8_t> pending_;
    // When the last byte the bootloader took completed.
    uint64_t taken_ns_ = 0;
    bool jump_after_reply_ = false;

    Rx rx_ = Rx::command;
    uint8_t cmd_ = 0;
    std::array<uint8_t, 4> addr_bytes_{};
    int addr_count_ = 0;
    uint32_t address_ = 0;
    uint8_t count_ = 0;
    std::vector<uint8_t> data_;
    uint32_t jump_address_ = 0;
};

} // namespace sim
