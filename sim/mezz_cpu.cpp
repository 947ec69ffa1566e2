#include "sim/mezz_cpu.h"
#include "sim/board_desc.h"
#include "sim/clock.h"
#include "sim/state.h"
#include "sim/trace.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

namespace sim {

namespace {

constexpr const char *kSource = "mezz-cpu";
constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

// Initial control register values: off, powered and held in reset, running.
constexpr uint32_t kInitial[] = {0x000, 0xF10, 0xF11};

constexpr BoardKey kBootMs{"mezz.cpu.boot_ms", "N", "2000",
                           "virtual time the mezzanine CPU takes to boot once powered and out of reset"};
constexpr BoardKey kBusyUs{"mezz.cpu.busy_us", "N", "100",
                           "virtual time the mezzanine CPU is busy after a mailbox instruction is written; it takes "
                           "the shared RAM's contents when this time ends"};
constexpr BoardKey kBootFault{"mezz.fault.boot", "none | never", "none", "the mezzanine CPU never finishes booting"};
constexpr BoardKey kBusyFault{"mezz.fault.busy", "none | stuck", "none", "the busy register never clears"};
constexpr BoardKey kBusyAfter{"mezz.fault.busy_after", "N", "0",
                              "the busy register never clears once the CPU has taken its N-th instruction; 0: no "
                              "such fault"};
constexpr BoardKey kCpuKey{"mezz.cpu", "off | reset | running", "running",
                           "the mezzanine CPU's state on the first run; later runs go on from `mezzanine/cpu.txt` in "
                           "the state folder"};

uint32_t le32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// One command line per line of the record: backslash and control characters escaped.
std::string record_form(const std::string &line)
{
    std::string out;
    for (const char c : line) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (u < 0x20 || u == 0x7F) {
            char esc[8];
            snprintf(esc, sizeof esc, "\\x%02x", u);
            out += esc;
        } else {
            out += c;
        }
    }
    return out;
}

std::string seconds(uint64_t ns)
{
    char buf[32];
    snprintf(buf, sizeof buf, "%" PRIu64 ".%06" PRIu64, ns / 1000000000u, (ns / 1000u) % 1000000u);
    return buf;
}

} // namespace

MezzCpu::MezzCpu(BoardDescription &desc, Clock &clock, Trace &trace, StateDir &state)
    : clock_(clock), trace_(trace), state_(state),
      boot_ns_(static_cast<uint64_t>(desc.take_u32(kBootMs)) * 1000000u),
      busy_ns_(static_cast<uint64_t>(desc.take_u32(kBusyUs)) * 1000u),
      never_boots_(desc.take_choice(kBootFault) == 1), busy_stuck_(desc.take_choice(kBusyFault) == 1),
      stuck_after_(desc.take_u32(kBusyAfter))
{
    control_ = kInitial[desc.take_choice(kCpuKey)];
    // A board that ran before keeps its control register; the CPU has had
    // all the time it needs to boot since.
    if (const auto saved = state_.read(kControlFile)) {
        unsigned value = 0;
        if (sscanf(saved->c_str(), "control = %x", &value) == 1)
            control_ = value;
    }
    if (running() && never_boots_) {
        ready_at_ = kNever;
        booted_reported_ = false;
    }
}

void MezzCpu::start_boot()
{
    ready_at_ = never_boots_ ? kNever : clock_.now_ns() + boot_ns_;
    booted_reported_ = false;
    if (never_boots_)
        trace_.event(kSource, "starts booting (and never finishes: set in the board description)");
    else
        trace_.event(kSource, "starts booting, ready at " + seconds(ready_at_) + " s");
}

void MezzCpu::write_control(uint32_t value)
{
    const bool was_running = running();
    const uint32_t old = control_;
    // Written once the programs changed it, so that a run that never touched
    // the mezzanine leaves no trace of it in the state folder.
    if (value != old) {
        char text[40];
        snprintf(text, sizeof text, "control = 0x%08x\n", value);
        state_.write(kControlFile, text);
    }
    control_ = value;
    if ((old & kPowerEnables) != (value & kPowerEnables))
        trace_.eventf(kSource, "power enables 0x%03x%s", value & kPowerEnables,
                      powered(value) ? " (power on)" : "");
    if ((old & kNreset) != (value & kNreset)) {
        if ((value & kNreset) == 0)
            trace_.event(kSource, "NRESET asserted");
        else
            trace_.event(kSource, powered(value) ? "NRESET released" : "NRESET released with power off: no effect");
    }
    if (!was_running && running()) {
        start_boot();
    } else if (was_running && !running()) {
        catch_up();
        if (pending_)
            trace_.eventf(kSource, "! instruction 0x%08x not taken: the CPU stopped first", pending_word_);
        pending_ = false;
        trace_.event(kSource, powered(value) ? "held in reset" : "stopped: power off");
        abandon_file("the CPU stopped");
    }
}

void MezzCpu::catch_up(bool now)
{
    if (!pending_ || (!now && clock_.now_ns() < ready_at_))
        return;
    pending_ = false;
    take(pending_word_ >> 28, pending_word_ & 0x0FFFFFFFu, ram_, ram_size_);
}

bool MezzCpu::taking()
{
    catch_up();
    return pending_;
}

bool MezzCpu::busy()
{
    if (!running())
        return true;
    catch_up();
    const uint64_t now = clock_.now_ns();
    if (!booted_reported_ && now >= ready_at_) {
        booted_reported_ = true;
        trace_.event(kSource, "booted (ready since " + seconds(ready_at_) + " s)");
    }
    if (busy_stuck_ || (stuck_after_ != 0 && taken_ >= stuck_after_))
        return true;
    return now < ready_at_;
}

void MezzCpu::instruction(uint32_t word)
{
    if (!running()) {
        trace_.eventf(kSource, "! instruction 0x%08x while the CPU is not running: not taken", word);
        return;
    }
    if (busy()) {
        trace_.eventf(kSource, "! instruction 0x%08x while busy: not taken", word);
        return;
    }
    ++taken_;
    ready_at_ = clock_.now_ns() + busy_ns_;
    pending_ = true;
    pending_word_ = word;
    catch_up(); // no busy time: taken at once
    if (stuck_after_ != 0 && taken_ == stuck_after_)
        trace_.eventf(kSource, "! busy never clears from now on (set in the board description)");
}

void MezzCpu::take(uint32_t code, uint32_t length, const uint8_t *ram, size_t ram_size)
{
    switch (code) {
    case 1:
        file_header(ram);
        break;
    case 2:
        file_data(length + 1, ram);
        break;
    case 3:
        file_end();
        break;
    case 4:
        command_line(length, ram, ram_size);
        break;
    default:
        trace_.eventf(kSource, "! unknown instruction code %u (length field 0x%07x): ignored", code, length);
        break;
    }
}

std::string MezzCpu::stored_path(const std::string &name)
{
    // The CPU's file system is rooted in its folder: an absolute name starts
    // at that root, a relative one at the root too (the software's working
    // folder); ".." may climb only as far as the root.
    std::vector<std::string> parts;
    for (const auto &part : path_parts(name)) {
        if (part == "..") {
            if (parts.empty())
                return "";
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
    }
    if (parts.empty())
        return "";
    std::string path = kFilesFolder;
    for (size_t i = 0; i < parts.size(); ++i)
        path += (i == 0 ? "" : "/") + parts[i];
    return path;
}

void MezzCpu::abandon_file(const char *why)
{
    if (receiving_)
        trace_.eventf(kSource, "! file '%s' abandoned after %zu bytes: %s", name_.c_str(), data_.size(), why);
    receiving_ = false;
    data_.clear();
}

void MezzCpu::file_header(const uint8_t *ram)
{
    abandon_file("a new file header arrived");
    announced_size_ = static_cast<int32_t>(le32(ram));
    const uint32_t mode = le32(ram + 4);
    const uint32_t word8 = le32(ram + 8);
    const auto *name = reinterpret_cast<const char *>(ram + 12);
    name_.assign(name, strnlen(name, kNameSize));
    path_ = stored_path(name_);
    receiving_ = true;
    refused_ = path_.empty();
    trace_.eventf(kSource, "file header: size %d, mode 0x%x, word 0x%08x, name '%s' (%zu characters%s)",
                  announced_size_, mode, word8, name_.c_str(), name_.size(),
                  name_.size() == kNameSize ? ", no terminator" : "");
    if (refused_)
        trace_.eventf(kSource, "! file name '%s' leaves the CPU's folder or names no file: refused", name_.c_str());
}

void MezzCpu::file_data(uint32_t count, const uint8_t *ram)
{
    if (!receiving_) {
        trace_.eventf(kSource, "! file data of %u bytes without a file header: ignored", count);
        return;
    }
    if (count > kMaxChunk) {
        trace_.eventf(kSource, "! file data of %u bytes: more than %zu, ignored", count, kMaxChunk);
        return;
    }
    if (!refused_)
        data_.append(reinterpret_cast<const char *>(ram), count);
    trace_.eventf(kSource, "file data: %u bytes (%zu so far)", count, data_.size());
}

void MezzCpu::file_end()
{
    if (!receiving_) {
        trace_.event(kSource, "! end of file without a file header: ignored");
        return;
    }
    receiving_ = false;
    if (refused_) {
        trace_.eventf(kSource, "end of the refused file '%s': nothing stored", name_.c_str());
    } else {
        state_.write(path_, data_);
        trace_.eventf(kSource, "file '%s' stored as %s: %zu bytes%s", name_.c_str(), path_.c_str(), data_.size(),
                      data_.size() == static_cast<size_t>(announced_size_) ? "" : " (not the size in the header)");
    }
    data_.clear();
}

void MezzCpu::command_line(uint32_t length, const uint8_t *ram, size_t ram_size)
{
    if (length >= ram_size || ram[length] != 0) {
        trace_.eventf(kSource, "! command line of %u characters without its NUL in the shared RAM: ignored", length);
        return;
    }
    const std::string line(reinterpret_cast<const char *>(ram), length);
    trace_.eventf(kSource, "command line '%s'", record_form(line).c_str());
    const std::string recorded = state_.read(kCommandsFile).value_or("") + record_form(line) + "\n";
    state_.write(kCommandsFile, recorded);
}

} // namespace sim
