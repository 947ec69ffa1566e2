// The mezzanine's ARM CPU as the register link sees it: power enables and an
// active-low reset in the CPU control register, a boot time after it starts,
// and the software that serves the mailbox.  The software takes one
// instruction at a time while it reports ready: it is busy from the moment the
// instruction is written until it has taken it, and takes the shared RAM's
// contents as they are when that busy time ends.  A shared RAM write during
// it changes what the CPU takes (the board would do the same).  Received files are stored under "mezzanine/files/" in the
// state folder (the CPU's file system, rooted there); command lines are
// appended to "mezzanine/commands.txt".
#pragma once

#include <cstdint>
#include <string>

namespace sim {

class BoardDescription;
class Clock;
class StateDir;
class Trace;

class MezzCpu {
public:
    static constexpr uint32_t kNreset = 1u << 0;
    static constexpr uint32_t kPowerEnables = 0xF00;
    static constexpr size_t kNameSize = 116;
    static constexpr size_t kMaxChunk = 2048;
    static constexpr const char *kFilesFolder = "mezzanine/files/";
    static constexpr const char *kCommandsFile = "mezzanine/commands.txt";
    static constexpr const char *kControlFile = "mezzanine/cpu.txt";

    MezzCpu(BoardDescription &desc, Clock &clock, Trace &trace, StateDir &state);

    uint32_t control() const { return control_; }
    void write_control(uint32_t value);
    bool running() const { return powered(control_) && (control_ & kNreset) != 0; }
    // What the busy register reads: true while off, held in reset, booting,
    // or taking an instruction.
    bool busy();
    // The shared RAM the software reads its instructions' contents from.
    void attach_ram(const uint8_t *ram, size_t size)
    {
        ram_ = ram;
        ram_size_ = size;
    }
    // An instruction word written to the instruction register.
    void instruction(uint32_t word);
    // True while an instruction is written but not yet taken: a shared RAM
    // write now changes what the CPU takes.
    bool taking();
    uint32_t instruction_taking() const { return pending_word_; }
    // The end of the simulation: the CPU goes on in its own time and takes
    // the instruction it was given last, from the shared RAM as it is now.
    void finish() { catch_up(true); }


    // Where a name from a file header lands in the state folder, or "" when
    // it would leave the CPU's folder (or names no file).
    static std::string stored_path(const std::string &name);

private:
    static bool powered(uint32_t v) { return (v & kPowerEnables) == kPowerEnables; }
    void start_boot();
    // Takes the instruction written last once its busy time has ended (or,
    // `now`, at once: nothing can change the shared RAM any more).
    void catch_up(bool now = false);
    void take(uint32_t code, uint32_t length, const uint8_t *ram, size_t ram_size);
    void file_header(const uint8_t *ram);
    void file_data(uint32_t count, const uint8_t *ram);
    void file_end();
    void command_line(uint32_t length, const uint8_t *ram, size_t ram_size);
    void abandon_file(const char *why);

    Clock &clock_;
    Trace &trace_;
    StateDir &state_;
    uint64_t boot_ns_;
    uint64_t busy_ns_;
    bool never_boots_;
    bool busy_stuck_;
    uint32_t stuck_after_; // 0: none
    // Kept between runs in the state folder, saved as it changes, as the
    // board keeps it between runs of the programs.
    uint32_t control_;
    uint64_t ready_at_ = 0;
    bool booted_reported_ = true;
    uint32_t taken_ = 0;
    const uint8_t *ram_ = nullptr;
    size_t ram_size_ = 0;
    bool pending_ = false; // an instruction written, not yet taken
    uint32_t pending_word_ = 0;

    // The file being received.
    bool receiving_ = false;
    bool refused_ = false;
    std::string name_;
    std::string path_;
    int32_t announced_size_ = 0;
    std::string data_;
};

} // namespace sim
