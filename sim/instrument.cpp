#include "sim/instrument.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <sys/mman.h>
#include <sys/stat.h>

namespace sim {

namespace {

struct Named {
    const char *name;
    unsigned long value;
};

constexpr Named kErrnos[] = {
    {"EPERM", EPERM},   {"ENOENT", ENOENT},       {"EIO", EIO},           {"ENXIO", ENXIO},
    {"EBADF", EBADF},   {"ENOMEM", ENOMEM},       {"EACCES", EACCES},     {"EBUSY", EBUSY},
    {"ENODEV", ENODEV}, {"EINVAL", EINVAL},       {"ENOTTY", ENOTTY},     {"ETIMEDOUT", ETIMEDOUT},
    {"EMSGSIZE", EMSGSIZE}, {"EREMOTEIO", EREMOTEIO}, {"EAGAIN", EAGAIN},
};

constexpr Named kRequests[] = {
    {"SPI_IOC_WR_MODE", SPI_IOC_WR_MODE},
    {"SPI_IOC_RD_MODE", SPI_IOC_RD_MODE},
    {"SPI_IOC_WR_BITS_PER_WORD", SPI_IOC_WR_BITS_PER_WORD},
    {"SPI_IOC_RD_BITS_PER_WORD", SPI_IOC_RD_BITS_PER_WORD},
    {"SPI_IOC_WR_MAX_SPEED_HZ", SPI_IOC_WR_MAX_SPEED_HZ},
    {"SPI_IOC_RD_MAX_SPEED_HZ", SPI_IOC_RD_MAX_SPEED_HZ},
    {"I2C_SLAVE", 0x0703},
    {"I2C_SMBUS", 0x0720},
};

std::string request_name(unsigned long request)
{
    for (const auto &r : kRequests)
        if (r.value == request)
            return r.name;
    if (_IOC_TYPE(request) == SPI_IOC_MAGIC && _IOC_NR(request) == 0)
        return "SPI_IOC_MESSAGE";
    return "";
}

std::string hex(uint64_t v)
{
    char buf[24];
    snprintf(buf, sizeof buf, "0x%08llx", static_cast<unsigned long long>(v));
    return buf;
}

// The SoC's physical address map as far as the board populates it: a mapping
// of /dev/mem must lie inside one of these ranges to reach anything.
struct SocRange {
    uint64_t base;
    uint64_t size;
};

constexpr SocRange kSocRanges[] = {
    {0x20000000, 0x01000000}, // GPMC chip select of the instrument FPGA
    {0x48000000, 0x01100000}, // L4 peripherals (core, wake-up, peripheral domains)
    {0x68000000, 0x07000000}, // L3 interconnect
};

bool inside_soc_range(uint64_t phys, uint64_t length)
{
    for (const auto &r : kSocRanges)
        if (phys >= r.base && length <= r.size && phys - r.base <= r.size - length)
            return true;
    return false;
}


// Board-description keys of the board itself.
constexpr BoardKey kGpioInputs{"gpioN.inputs", "N", "0",
                               "levels the board puts on the lines of GPIO bank N (1 or 5) configured as inputs"};
constexpr BoardKey kRealtime{"realtime", "yes | no", "no", "sleeps are real as well as virtual, for demonstrations"};
// One pass of the product's busy-wait: its armhf build runs 6 instructions a
// pass (load, subtract, store, load, compare, branch, each waiting on the one
// before, so no two issue together), at 1 GHz, the fastest CPU clock of the
// SoC's class: 6 ns.  A faster CPU would only shorten the bit-banged bus's phases.
constexpr BoardKey kSpinPass{"cpu.spin_pass_ps", "N", "6000",
                             "virtual time in ps of one pass of the programs' busy-wait loop on the main CPU (the "
                             "bit-banged board-ID bus waits 2501 passes after each line change)"};
constexpr BoardKey kMezzanine{"mezzanine", "fitted | absent", "fitted",
                              "whether the mezzanine board is plugged in"};
constexpr BoardKey kCpuBoardId{"presence.cpu_board_id", "N", "0xFE",
                               "raw answer of the presence device to command 0x01"};
constexpr BoardKey kFirmware{"presence.firmware", "N", "0x01 if fitted, else 0x00",
                             "answer to command 0x03; bit 0 = mezzanine present"};
constexpr BoardKey kMissing{"missing", "NODE", "",
                            "the device node (e.g. `/dev/mem`, `/dev/spidev2.0`) does not exist; repeatable"};
constexpr BoardKey kFailMmap{"fail.mmap", "PHYS [ERRNO]", "EPERM",
                             "mapping the window at physical address PHYS fails"};
constexpr BoardKey kFailMunmap{"fail.munmap", "PHYS [ERRNO]", "EPERM",
                               "unmapping the window at physical address PHYS fails"};
constexpr BoardKey kFailIoctl{"fail.ioctl", "NODE REQUEST [ERRNO]", "EIO",
                              "that ioctl (e.g. `SPI_IOC_WR_MODE`) fails on that node"};
constexpr BoardKey kFailSpiMessage{"fail.spi_message", "NODE N[+] [ERRNO]", "EIO",
                                   "the N-th SPI message on that node fails (with `+`: and every later one)"};
constexpr BoardKey kSignal{"signal", "SIGNAL N TEXT", "",
                           "the program receives SIGNAL (e.g. `SIGTERM`) as the trace records the N-th event that "
                           "contains TEXT, its source and text (e.g. `signal = SIGINT 2 mezz-fpga shared RAM write`, "
                           "`signal = SIGHUP 1 kernel wait for input`); repeatable, signals due at one event come in "
                           "file order"};

std::unique_ptr<Instrument> &installed()
{
    static std::unique_ptr<Instrument> instance;
    return instance;
}

} // namespace

namespace {

// "FROM-TO" in seconds of virtual time, either end optional.
Vcd::Window vcd_window(const std::string &text)
{
    Vcd::Window w;
    if (text.empty())
        return w;
    const auto dash = text.find('-');
    auto seconds = [&](const std::string &part, uint64_t &ps) {
        if (part.empty())
            return true;
        char *end = nullptr;
        const double s = strtod(part.c_str(), &end);
        if (*end != '\0' || s < 0 || s > 1e6)
            return false;
        ps = static_cast<uint64_t>(s * 1e12 + 0.5);
        return true;
    };
    if (dash == std::string::npos || !seconds(text.substr(0, dash), w.from_ps) ||
        !seconds(text.substr(dash + 1), w.to_ps) || w.to_ps <= w.from_ps)
        throw BoardError("SIM_VCD_WINDOW: expected FROM-TO in seconds (e.g. 2.5-2.6, 30-), not '" + text + "'");
    return w;
}

} // namespace

void fail_to_keep_state(const StateError &e)
{
    fflush(stdout);
    fprintf(stderr, "simulated instrument: %s\n", e.what());
    exit(kStateFailureStatus);
}

int errno_by_name(const std::string &name)
{
    for (const auto &e : kErrnos)
        if (name == e.name)
            return static_cast<int>(e.value);
    return 0;
}

Instrument::Instrument(BoardDescription desc, StateDir state)
    : trace_(clock_), state_(std::move(state)), physical_(trace_),
      gpio1_("gpio1", trace_, desc.take_u32({kGpioInputs, 1})),
      gpio5_("gpio5", trace_, desc.take_u32({kGpioInputs, 5})), router_(gpio5_, trace_), fpga_(trace_, state_),
      i2c3_(3, trace_)
{
    state_.recover();
    realtime_ = desc.take_bool(kRealtime);
    spin_pass_ps_ = desc.take_u32(kSpinPass);
    mezzanine_fitted_ = desc.take_choice(kMezzanine) == 0;
    const uint8_t cpu_board_id = static_cast<uint8_t>(desc.take_u32(kCpuBoardId));
    const uint8_t firmware = static_cast<uint8_t>(desc.take_u32(kFirmware, mezzanine_fitted_ ? 0x01 : 0x00));
    presence_ = std::make_unique<PresenceDevice>(cpu_board_id, firmware);

    physical_.claim(kFpgaBase, kFpgaSize, &fpga_);
    physical_.claim(kGpio1Base, kGpioSize, &gpio1_);
    physical_.claim(kGpio5Base, kGpioSize, &gpio5_);
    gpio5_.on_change([this] { router_.lines_changed(); });
    router_.attach(3, presence_.get());
    mezzanine_ = std::make_unique<MezzanineBoard>(desc, clock_, trace_, state_);
    decoders_ = std::make_unique<MezzDecoders>(desc, state_, trace_);
    mezzanine_->attach_decoders(decoders_.get());
    if (mezzanine_fitted_) {
        router_.attach(5, mezzanine_.get());
        if (mezzanine_->board_id() != nullptr)
            fpga_.attach_i2c(mezzanine_->board_id());
    }

    for (int port = 0; port < 4; ++port) {
        std::function<SpidevPort::Route()> route = [] { return SpidevPort::Route{}; };
        if (port == 1)
            route = [this] {
                return SpidevPort::Route{router_.target(), "router " + std::to_string(router_.mode())};
            };
        if (port == 3)
            route = [this] {
                const int slot = fpga_.selected_slot();
                if (slot == 0)
                    return SpidevPort::Route{nullptr, "no slot"};
                return SpidevPort::Route{slot_cards_[static_cast<size_t>(slot - 1)], "slot " + std::to_string(slot)};
            };
        spi_[static_cast<size_t>(port)] = std::make_unique<SpidevPort>(port, clock_, trace_, route);
    }

    slots_ = std::make_unique<SlotCards>(desc, clock_, trace_, state_);
    slots_->attach(*this);
    xp2_ = std::make_unique<Xp2Port>(desc, clock_, trace_, state_);
    mezzanine_->attach_xp2(xp2_.get());
    if (mezzanine_fitted_) {
        router_.attach(4, xp2_->config_port());
        router_.attach(6, xp2_->idle_port());
    }
    fpga_.restore();

    read_faults(desc);
    read_signals(desc);
    desc.check_all_used();
    keys_ = desc.declared();
}

Instrument::~Instrument() = default;

void Instrument::dump_buses(std::unique_ptr<Vcd> vcd, const std::vector<std::string> &ports)
{
    vcd_ = std::move(vcd);
    for (const auto &name : ports) {
        bool known = false;
        for (const auto &port : spi_)
            known = known || port->source() == name;
        if (!known)
            throw BoardError("SIM_VCD_PORTS: no SPI port '" + name + "' (spidev1.0 to spidev4.0)");
    }
    for (const auto &port : spi_)
        if (ports.empty() || std::find(ports.begin(), ports.end(), port->source()) != ports.end())
            port->dump_to(*vcd_);
    router_.dump_to(*vcd_);
    fpga_.dump_to(*vcd_);
    slots_->machxo().dump_to(*vcd_);
    vcd_->start();
}

void Instrument::read_faults(BoardDescription &desc)
{
    auto errno_of = [&desc](const BoardDescription::Entry &e, const std::vector<std::string> &w, size_t at,
                            int fallback) {
        if (w.size() <= at)
            return fallback;
        const int err = errno_by_name(w[at]);
        if (err == 0)
            desc.fail(e, "unknown errno name '" + w[at] + "'");
        return err;
    };
    for (const auto &e : desc.take_all(kMissing))
        missing_.push_back(e.value);
    for (const BoardKey *key : {&kFailMmap, &kFailMunmap}) {
        for (const auto &e : desc.take_all(*key)) {
            const auto w = BoardDescription::words(e.value);
            uint64_t phys = 0;
            if (w.empty() || w.size() > 2 || !BoardDescription::parse_number(w[0], phys))
                desc.fail(e, std::string(key->name) + " needs a physical address and an optional errno name");
            auto &list = key == &kFailMmap ? mmap_failures_ : munmap_failures_;
            list.push_back({hex(phys), "", errno_of(e, w, 1, errno_by_name(key->fallback))});
        }
    }
    for (const auto &e : desc.take_all(kFailIoctl)) {
        const auto w = BoardDescription::words(e.value);
        bool known = false;
        for (const auto &r : kRequests)
            known = known || (w.size() >= 2 && w[1] == r.name);
        if (w.size() < 2 || w.size() > 3 || !known)
            desc.fail(e, "fail.ioctl needs a device node, a request name (SPI_IOC_WR_MODE, ...) and an optional errno");
        ioctl_failures_.push_back({w[0], w[1], errno_of(e, w, 2, errno_by_name(kFailIoctl.fallback))});
    }
    for (const auto &e : desc.take_all(kFailSpiMessage)) {
        const auto w = BoardDescription::words(e.value);
        int port = -1;
        for (int p = 0; p < 4; ++p)
            if (!w.empty() && w[0] == spi_[static_cast<size_t>(p)]->path())
                port = p;
        std::string count = w.size() >= 2 ? w[1] : "";
        const bool onwards = !count.empty() && count.back() == '+';
        if (onwards)
            count.pop_back();
        uint64_t n = 0;
        if (port < 0 || w.size() > 3 || !BoardDescription::parse_number(count, n) || n == 0 || n > 0xFFFFFFFFu)
            desc.fail(e, "fail.spi_message needs a spidev node, a message number (N or N+) and an optional errno");
        spi_[static_cast<size_t>(port)]->fail_message(static_cast<uint32_t>(n), onwards,
                                                  errno_of(e, w, 2, errno_by_name(kFailSpiMessage.fallback)));
    }
}

void Instrument::read_signals(BoardDescription &desc)
{
    for (const auto &e : desc.take_all(kSignal)) {
        const auto w = BoardDescription::words(e.value);
        int number = 0;
        for (int n = 1; n < NSIG && !w.empty(); ++n) {
            const char *abbrev = sigabbrev_np(n);
            if (abbrev != nullptr && w[0] == std::string("SIG") + abbrev)
                number = n;
        }
        uint64_t count = 0;
        if (number == 0 || w.size() < 3 || !BoardDescription::parse_number(w[1], count) || count == 0)
            desc.fail(e, "signal needs a signal name (SIGTERM, ...), an event count from 1 and the event's text");
        // The text as words, one space apart, as the trace writes them.
        std::string text = w[2];
        for (size_t i = 3; i < w.size(); ++i)
            text += " " + w[i];
        signals_.push_back({number, w[0], text, count});
    }
    if (!signals_.empty())
        trace_.watch([this](const std::string &event) { event_traced(event); });
}

void Instrument::event_traced(const std::string &event)
{
    for (auto &s : signals_) {
        if (s.remaining == 0 || event.find(s.text) == std::string::npos || --s.remaining != 0)
            continue;
        trace_.eventf("kernel", "! %s to the program (set in the board description)", s.name.c_str());
        raise(s.signal);
    }
}

const Instrument::Failure *Instrument::failure(const std::vector<Failure> &list, const std::string &target,
                                               const std::string &detail) const
{
    for (const auto &f : list)
        if (f.target == target && f.detail == detail)
            return &f;
    return nullptr;
}

Instrument &Instrument::current()
{
    auto &inst = installed();
    if (!inst)
        inst = from_environment();
    return *inst;
}

void Instrument::install(std::unique_ptr<Instrument> instrument) { installed() = std::move(instrument); }

std::unique_ptr<Instrument> Instrument::from_environment()
{
    const char *folder = getenv("SIM_STATE");
    try {
        BoardDescription desc;
        StateDir state;
        if (folder != nullptr && *folder != '\0') {
            struct stat st{};
            if (stat(folder, &st) != 0 && mkdir(folder, 0755) != 0)
                throw BoardError(std::string(folder) + ": cannot create the state folder: " + strerror(errno));
            const std::string board = std::string(folder) + "/board.txt";
            if (stat(board.c_str(), &st) == 0)
                desc = BoardDescription::load(board);
            state = StateDir(folder);
        }
        auto inst = std::make_unique<Instrument>(std::move(desc), std::move(state));
        // A program's run may be long: its trace goes to the file or nowhere.
        inst->trace().keep_events(false);
        if (const char *trace = getenv("SIM_TRACE"); trace != nullptr && *trace != '\0')
            inst->trace().open_file(trace);
        if (const char *vcd = getenv("SIM_VCD"); vcd != nullptr && *vcd != '\0') {
            const char *window = getenv("SIM_VCD_WINDOW");
            const char *ports = getenv("SIM_VCD_PORTS");
            std::string list = ports != nullptr ? ports : "";
            std::replace(list.begin(), list.end(), ',', ' ');
            inst->dump_buses(std::make_unique<Vcd>(vcd, vcd_window(window != nullptr ? window : ""), inst->clock()),
                             BoardDescription::words(list));
        }
        return inst;
    } catch (const BoardError &e) {
        fprintf(stderr, "simulated instrument: %s\n", e.what());
        exit(1);
    } catch (const StateError &e) {
        fail_to_keep_state(e);
    }
}

std::string Instrument::key_table()
{
    // Every model takes its keys whatever the board holds, so the default
    // instrument takes them all.
    const Instrument inst{BoardDescription(), StateDir()};
    return sim::key_table(inst.keys());
}

void Instrument::sleep_us(unsigned long us)
{
    trace_.eventf("clock", "sleep %luus", us);
    clock_.advance_us(us);
    if (realtime_) {
        timespec ts{static_cast<time_t>(us / 1000000), static_cast<long>((us % 1000000) * 1000)};
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
    }
}

void Instrument::spin(unsigned passes) { clock_.advance_ns(passes * spin_pass_ps_ / 1000u); }

Instrument::OpenFile *Instrument::file(int fd)
{
    auto it = files_.find(fd);
    return it == files_.end() ? nullptr : &it->second;
}

int Instrument::kernel_open(const char *path, int flags)
{
    const std::string p = path != nullptr ? path : "";
    OpenFile f{NodeKind::Mem, 0, flags, -1};
    bool found = false;
    if (p == "/dev/mem") {
        found = true;
    } else if (p == i2c3_.path()) {
        f.kind = NodeKind::I2c;
        f.index = 3;
        found = true;
    } else {
        for (int port = 0; port < 4; ++port)
            if (p == spi_[static_cast<size_t>(port)]->path()) {
                f.kind = NodeKind::Spidev;
                f.index = port;
                found = true;
            }
    }
    for (const auto &m : missing_)
        found = found && m != p;
    if (!found) {
        trace_.eventf("kernel", "open %s: no such device node", p.c_str());
        errno = ENOENT;
        return -1;
    }
    const int fd = next_fd_++;
    files_[fd] = f;
    if (f.kind == NodeKind::Mem && (flags & O_SYNC) != O_SYNC)
        trace_.eventf("kernel", "! open %s without O_SYNC -> fd %d: its mappings are cached, stores may never reach "
                                "the devices",
                      p.c_str(), fd);
    else
        trace_.eventf("kernel", "open %s%s -> fd %d", p.c_str(), (flags & O_SYNC) == O_SYNC ? " (O_SYNC)" : "", fd);
    return fd;
}

int Instrument::kernel_close(int fd)
{
    const OpenFile *f = file(fd);
    if (f == nullptr) {
        errno = EBADF;
        return -1;
    }
    // Once the program lets go of SPI port 1 nothing it does reaches the
    // shared RAM: the mezzanine CPU takes its last instruction in its own time.
    const bool mezzanine_port = f->kind == NodeKind::Spidev && f->index == 1;
    files_.erase(fd);
    trace_.eventf("kernel", "close fd %d", fd);
    if (mezzanine_port)
        mezzanine_->cpu().finish();
    return 0;
}

int Instrument::kernel_ioctl(int fd, unsigned long request, void *arg)
{
    OpenFile *f = file(fd);
    if (f == nullptr) {
        errno = EBADF;
        return -1;
    }
    const std::string node = f->kind == NodeKind::Spidev ? spi_[static_cast<size_t>(f->index)]->path()
                             : f->kind == NodeKind::I2c  ? i2c3_.path()
                                                         : "/dev/mem";
    if (const Failure *fail = failure(ioctl_failures_, node, request_name(request))) {
        trace_.eventf("kernel", "! ioctl %s on %s fails (%s, set in the board description)",
                      fail->detail.c_str(), node.c_str(), strerrorname_np(fail->err));
        errno = fail->err;
        return -1;
    }
    int err = 0;
    int result = 0;
    switch (f->kind) {
    case NodeKind::Spidev: result = spi_[static_cast<size_t>(f->index)]->ioctl(request, arg, err); break;
    case NodeKind::I2c: result = i2c3_.ioctl(request, arg, f->slave, err); break;
    case NodeKind::Mem: result = -1; err = ENOTTY; break;
    }
    if (result < 0)
        errno = err;
    return result;
}

void *Instrument::kernel_mmap(size_t length, int prot, int flags, int fd, uint64_t offset)
{
    OpenFile *f = file(fd);
    auto refuse = [this, offset, length](int err, const char *why) {
        trace_.eventf("kernel", "! mmap of physical %s length 0x%zx refused: %s", hex(offset).c_str(), length, why);
        errno = err;
        return MAP_FAILED;
    };
    if (f == nullptr)
        return refuse(EBADF, "bad descriptor");
    if (f->kind != NodeKind::Mem)
        return refuse(ENODEV, "the device cannot be mapped");
    if (length == 0 || (offset & 0xFFFu) != 0)
        return refuse(EINVAL, "zero length or offset not page aligned");
    if ((flags & (MAP_SHARED | MAP_PRIVATE)) == 0)
        return refuse(EINVAL, "neither MAP_SHARED nor MAP_PRIVATE");
    // The board's kernel would give a private mapping copy-on-write pages:
    // every store lands in them and none reaches a device.
    if ((flags & MAP_PRIVATE) != 0)
        return refuse(EINVAL, "MAP_PRIVATE of device memory, stores would never reach the devices");
    if (!inside_soc_range(offset, length))
        return refuse(EINVAL, "the range lies outside the SoC's address map");
    if ((prot & PROT_WRITE) != 0 && (f->flags & O_ACCMODE) == O_RDONLY)
        return refuse(EACCES, "writable mapping of a read-only descriptor");
    if (const Failure *fail = failure(mmap_failures_, hex(offset))) {
        trace_.eventf("kernel", "! mmap of physical %s fails (%s, set in the board description)",
                      hex(offset).c_str(), strerrorname_np(fail->err));
        errno = fail->err;
        return MAP_FAILED;
    }
    void *host = physical_.map(offset, length);
    if (host == nullptr)
        return refuse(ENOMEM, "no address space left");
    trace_.eventf("kernel", "mmap physical %s length 0x%zx", hex(offset).c_str(), length);
    return host;
}

int Instrument::kernel_munmap(void *addr, size_t length)
{
    const auto phys = physical_.mapping(addr, length);
    if (!phys) {
        trace_.eventf("kernel", "! munmap %p length 0x%zx: not a mapping", addr, length);
        errno = EINVAL;
        return -1;
    }
    if (const Failure *fail = failure(munmap_failures_, hex(*phys))) {
        trace_.eventf("kernel", "! munmap of physical %s fails (%s, set in the board description)",
                      hex(*phys).c_str(), strerrorname_np(fail->err));
        errno = fail->err;
        return -1;
    }
    physical_.unmap(addr, length);
    trace_.eventf("kernel", "munmap physical %s length 0x%zx", hex(*phys).c_str(), length);
    return 0;
}

} // namespace sim
