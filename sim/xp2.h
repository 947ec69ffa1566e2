// The mezzanine's XP2 FPGA (an LFXP2-5E) as its slave SPI configuration port
// shows it: reached on SPI port 1 in router mode 4, with mode 6 carrying the
// single idle bytes (0xFF) that clock a command in.
//
// Commands are 4-byte frames (opcode, three zero bytes), one per message;
// replies follow the frame in the same message, the delayed ones no sooner than
// 5 us after it.  Words travel least significant bit first.  The commands that
// change the flash (clear DONE, erase, program row, program usercode, program
// DONE) take effect only on the idle byte that follows them; a command that
// arrives first, or a byte other than 0xFF in mode 6, drops them.  After entering background mode (only the clear
// DONE that completes the entry is taken at once), after leaving it and after
// a refresh the XP2 settles for a while and refuses every command but the
// reads; a refresh loads the configuration from flash, and the status shows
// DONE only once it has loaded.  Rows are programmed and read in order from the
// row start command: programmed in the shifted form (the row's two pad bits
// first, then its 638 fuse bits), read back unshifted (fuses, then the pad bits
// as 0).  Flash cells only go from 0 to 1 until the next erase, so an erased
// flash reads back as zeros.  Rows read in background mode entered without
// clearing DONE leave the running configuration alone: the register link
// answers throughout and afterwards.  With the security fuse set, rows read
// back as zeros; an erase clears it.
//
// The flash rows, usercode, DONE bit and background mode persist in the state
// folder (xp2/flash.bin: the rows in read-back form, 80 bytes each;
// xp2/config.txt, with a "security = yes" line while that fuse is set), saved
// as each changes: an erase replaces both files in one
// step, a programmed row is written into flash.bin in place.
#pragma once

#include "sim/board_desc.h"
#include "sim/device.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class Clock;
class StateDir;
class Trace;

class Xp2Port {
public:
    static constexpr int kRows = 1938;
    static constexpr int kFuseBits = 638;
    static constexpr int kRowBytes = 80;

    // Takes the xp2.* keys; reads the saved contents from the state folder.
    Xp2Port(BoardDescription &desc, Clock &clock, Trace &trace, StateDir &state);

    SpiTarget *config_port() { return &config_; }
    SpiTarget *idle_port() { return &idle_; }

    // Test face.
    const std::vector<uint8_t> &flash() const { return flash_; }
    uint32_t usercode() const { return usercode_; }
    bool done() const { return flash_done_; }
    bool background() const { return background_; }
    // A configuration runs: DONE high and loaded.  Everything the XP2's design
    // serves (the register link and its registers) answers only then.
    bool configured() const;

private:
    enum class Fault { none, failed, stuck };
    struct Face : SpiTarget {
        Face(Xp2Port &owner, bool idle) : owner_(owner), idle_(idle) {}
        std::string name() const override { return idle_ ? "XP2 idle byte" : "XP2 configuration port"; }
        void select() override { owner_.select(idle_); }
        uint8_t exchange(uint8_t mosi) override { return owner_.exchange(idle_, mosi); }
        void deselect() override { owner_.deselect(idle_); }
        Xp2Port &owner_;
        bool idle_;
    };

    void select(bool idle);
    uint8_t exchange(bool idle, uint8_t mosi);
    void deselect(bool idle);

    void command();       // the frame is complete
    void end_command();   // chip select released after a command
    void clocked_in();    // the idle byte after a command
    bool busy() const;
    void start_busy(uint64_t ns, Fault fault, const char *what);
    void settle(uint64_t ns, const char *after);
    void word_reply(uint32_t word);
    std::vector<uint8_t> read_back(int row) const;
    // Saving what changed.
    std::string config_text() const;
    void keep_config();
    void keep_all();
    void keep_row(int row);

    Clock &clock_;
    Trace &trace_;
    StateDir &state_;
    Face config_{*this, false};
    Face idle_{*this, true};

    uint32_t idcode_;
    uint64_t erase_ns_;
    uint64_t row_ns_;
    uint64_t usercode_ns_;
    uint64_t done_ns_;
    uint64_t enable_settle_ns_;
    uint64_t disable_settle_ns_;
    uint64_t refresh_ns_;
    Fault erase_fault_ = Fault::none;
    Fault usercode_fault_ = Fault::none;
    Fault done_fault_ = Fault::none;
    int fault_row_ = -1;
    Fault row_fault_ = Fault::none;
    int stuck_row_ = -1;
    int stuck_byte_ = -1;

    // Contents (persistent).
    std::vector<uint8_t> flash_;
    uint32_t usercode_ = 0;
    bool flash_done_ = true;
    bool security_ = false;    // rows read back as zeros until an erase
    bool flash_saved_ = false; // xp2/flash.bin holds the rows

    // Configuration logic.
    bool background_ = false;
    bool configured_done_ = true; // DONE of the running configuration, loaded by refresh
    bool failed_ = false;
    bool stuck_ = false; // an operation that never finishes
    uint64_t busy_until_ = 0;
    uint64_t settle_from_ = 0;
    uint64_t settle_until_ = 0;
    const char *settle_after_ = "";
    uint64_t loaded_at_ = 0; // the configuration a refresh loads runs from here on
    int row_ = 0;

    // The message in progress.
    std::vector<uint8_t> bytes_;
    std::vector<uint8_t> reply_;
    uint64_t frame_end_ns_ = 0;
    bool early_reply_traced_ = false;
    uint8_t pending_ = 0;               // opcode waiting for its idle byte, 0: none
    bool idle_wrong_ = false;           // the idle message carried a byte other than 0xFF
    uint8_t idle_wrong_byte_ = 0;       // the first such byte
    std::vector<uint8_t> pending_data_; // its data bytes
};

} // namespace sim
