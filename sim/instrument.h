// The simulated instrument: a small kernel (device nodes, descriptors, mmap of
// /dev/mem) in front of the device models of the main CPU board, built from a
// board description.  The platform seam's simulator backend forwards every
// call here.
//
// Environment, read once when a program first touches the device layer:
//   SIM_STATE  folder with the board description "board.txt" (optional) and
//              the persistent contents; without it a default, fully fitted,
//              working instrument starts fresh each run.
//   SIM_TRACE  file that receives the bus trace ("-": standard error).
//   SIM_VCD    file that receives the bus activity as a Value Change Dump;
//              SIM_VCD_PORTS names the SPI ports in it ("spidev2.0,spidev4.0",
//              default all), SIM_VCD_WINDOW the virtual time it covers in
//              seconds ("35.2-35.3", either end may be left out).
#pragma once

#include "sim/board_desc.h"
#include "sim/clock.h"
#include "sim/gpio.h"
#include "sim/i2c_dev.h"
#include "sim/instrument_fpga.h"
#include "sim/mezz_decoders.h"
#include "sim/mezzanine.h"
#include "sim/physmem.h"
#include "sim/presence.h"
#include "sim/router.h"
#include "sim/slot_cards.h"
#include "sim/spidev.h"
#include "sim/state.h"
#include "sim/trace.h"
#include "sim/vcd.h"
#include "sim/xp2.h"

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sim {

class Instrument {
public:
    // Physical ranges of the devices on the main CPU board.
    static constexpr uint64_t kFpgaBase = 0x20000000;
    static constexpr uint64_t kFpgaSize = 0x01000000;
    static constexpr uint64_t kGpio1Base = 0x48310000;
    static constexpr uint64_t kGpio5Base = 0x49056000;
    static constexpr uint64_t kGpioSize = 0x1000;

    // Builds every model from the description; throws BoardError for a
    // description it cannot use.
    Instrument(BoardDescription desc, StateDir state);
    ~Instrument();
    Instrument(const Instrument &) = delete;
    Instrument &operator=(const Instrument &) = delete;

    // The instrument of this process: the one installed, or one built from the
    // environment on first use (a description it cannot use ends the process
    // with a message naming the file, line and key).
    static Instrument &current();
    // Replaces the process's instrument (tests); null removes it.
    static void install(std::unique_ptr<Instrument> instrument);
    static std::unique_ptr<Instrument> from_environment();
    // The board-description keys every model declares, as the README's table
    // shows them (build/sim/tools/boardkeys prints it).
    static std::string key_table();

    // Kernel face: results and errno as Linux gives them.
    int kernel_open(const char *path, int flags);
    int kernel_close(int fd);
    int kernel_ioctl(int fd, unsigned long request, void *arg);
    void *kernel_mmap(size_t length, int prot, int flags, int fd, uint64_t offset);
    int kernel_munmap(void *addr, size_t length);
    uint32_t bus_load(const volatile uint32_t *addr) { return physical_.load(addr); }
    void bus_store(volatile uint32_t *addr, uint32_t value) { physical_.store(addr, value); }
    void sleep_us(unsigned long us);
    // A busy-wait of the main CPU: virtual time by the board's time per pass.
    void spin(unsigned passes);

    // Test face.
    Clock &clock() { return clock_; }
    Trace &trace() { return trace_; }
    StateDir &state() { return state_; }
    GpioBank &gpio1() { return gpio1_; }
    GpioBank &gpio5() { return gpio5_; }
    SpiRouter &router() { return router_; }
    InstrumentFpga &fpga() { return fpga_; }
    SpidevPort &spi(int port) { return *spi_[static_cast<size_t>(port)]; }
    I2cAdapter &i2c3() { return i2c3_; }
    SlotCards &slots() { return *slots_; }
    Xp2Port &xp2() { return *xp2_; }
    bool mezzanine_fitted() const { return mezzanine_fitted_; }
    // The mezzanine board's model (its keys are read even when it is not fitted).
    MezzanineBoard &mezzanine() { return *mezzanine_; }
    MezzDecoders &decoders() { return *decoders_; }
    // The STM8 that SPI port 3 reaches when the slot select register picks `slot` (1-4).
    void attach_slot_card(int slot, SpiTarget *card) { slot_cards_[static_cast<size_t>(slot - 1)] = card; }
    // Open descriptors of the simulated kernel.
    size_t open_descriptors() const { return files_.size(); }
    // Records the bus activity in `vcd`: the SPI ports named (all when none
    // is), the router lines, the mezzanine I2C lines, the slot resets and
    // the slot select.  Throws BoardError for a port name it does not know.
    void dump_buses(std::unique_ptr<Vcd> vcd, const std::vector<std::string> &ports);
    // The declarations of the keys the models took, in the order they took them.
    const std::vector<const BoardKey *> &keys() const { return keys_; }


private:
    enum class NodeKind { Mem, Spidev, I2c };
    struct OpenFile {
        NodeKind kind;
        int index; // spidev port, i2c bus
        int flags;
        int slave; // i2c-dev address
    };
    struct Failure {
        std::string target; // node path or physical address
        std::string detail; // ioctl request name
        int err;
    };
    // A signal the program receives as the trace records the `remaining`-th
    // next event that contains `text`.
    struct SignalAt {
        int signal;
        std::string name;
        std::string text;
        uint64_t remaining;
    };

    void read_faults(BoardDescription &desc);
    void read_signals(BoardDescription &desc);
    void event_traced(const std::string &event);
    const Failure *failure(const std::vector<Failure> &list, const std::string &target,
                           const std::string &detail = "") const;
    OpenFile *file(int fd);

    Clock clock_;
    Trace trace_;
    std::unique_ptr<Vcd> vcd_;
    StateDir state_;
    bool realtime_ = false;
    uint64_t spin_pass_ps_;
    bool mezzanine_fitted_ = true;
    PhysicalBus physical_;
    GpioBank gpio1_;
    GpioBank gpio5_;
    SpiRouter router_;
    InstrumentFpga fpga_;
    std::unique_ptr<PresenceDevice> presence_;
    std::unique_ptr<MezzanineBoard> mezzanine_;
    std::unique_ptr<MezzDecoders> decoders_;
    std::array<std::unique_ptr<SpidevPort>, 4> spi_;
    std::array<SpiTarget *, 4> slot_cards_{};
    I2cAdapter i2c3_;
    std::unique_ptr<SlotCards> slots_;
    std::unique_ptr<Xp2Port> xp2_;
    std::vector<const BoardKey *> keys_;

    std::vector<std::string> missing_;
    std::vector<Failure> mmap_failures_;
    std::vector<Failure> munmap_failures_;
    std::vector<Failure> ioctl_failures_;
    std::vector<SignalAt> signals_;

    std::map<int, OpenFile> files_;
    int next_fd_ = 64;
};

// Ends a run whose state the instrument could not keep, with a message naming
// the file, in a way no program's own outcome looks like.
constexpr int kStateFailureStatus = 3;
[[noreturn]] void fail_to_keep_state(const StateError &e);

// errno values by name for the board description ("EIO" -> EIO); 0 if unknown.
int errno_by_name(const std::string &name);

} // namespace sim
