#include "sim/vcd.h"
#include "sim/clock.h"
#include "sim/state.h"

#include <cerrno>
#include <cstring>

namespace sim {

namespace {

// Identifiers from the printable characters '!' to '~'.
std::string identifier(size_t n)
{
    std::string id;
    do {
        id += static_cast<char>('!' + n % 94);
        n /= 94;
    } while (n != 0);
    return id;
}

std::string binary(uint32_t value, int width)
{
    std::string out = "b";
    for (int bit = width - 1; bit >= 0; --bit)
        out += ((value >> bit) & 1u) != 0 ? '1' : '0';
    return out;
}

} // namespace

Vcd::Vcd(const std::string &path, Window window, const Clock &clock)
    : clock_(clock), file_(fopen(path.c_str(), "we")), path_(path), window_(window)
{
    if (file_ == nullptr)
        throw StateError(path + ": cannot open the bus dump: " + strerror(errno));
}

Vcd::~Vcd()
{
    // The dump ends where the run ended, or at the window's end.
    try {
        if (!started_)
            header();
    } catch (const StateError &) {
        // Reported by fclose below.
    }
    if (last_ps_ < window_.to_ps && stamped_)
        fprintf(file_, "#%llu\n", static_cast<unsigned long long>(last_ps_ + 1));
    // The last buffered lines: too late to stop the run, not too late to say so.
    if (fclose(file_) != 0 && !failed_)
        fprintf(stderr, "simulated instrument: %s: cannot write the bus dump: %s\n", path_.c_str(), strerror(errno));
}

uint64_t Vcd::now_ps() const { return clock_.now_ns() * kPsPerNs; }

int Vcd::signal(const std::string &scope, const std::string &name, int width)
{
    signals_.push_back({scope, name, identifier(signals_.size()), width == 1 ? "x" : "bx", width});
    return static_cast<int>(signals_.size() - 1);
}

void Vcd::put(const std::string &text)
{
    if (fputs(text.c_str(), file_) < 0 && !failed_) {
        failed_ = true;
        throw StateError(path_ + ": cannot write the bus dump: " + strerror(errno));
    }
}

void Vcd::header()
{
    started_ = true;
    put("$comment simulated instrument bus activity, virtual time $end\n$timescale 1ps $end\n");
    std::string scope;
    for (const auto &s : signals_) {
        if (s.scope != scope) {
            if (!scope.empty())
                put("$upscope $end\n");
            scope = s.scope;
            put("$scope module " + scope + " $end\n");
        }
        put("$var wire " + std::to_string(s.width) + " " + s.id + " " + s.name +
            (s.width > 1 ? " [" + std::to_string(s.width - 1) + ":0]" : "") + " $end\n");
    }
    if (!scope.empty())
        put("$upscope $end\n");
    put("$enddefinitions $end\n#" + std::to_string(window_.from_ps) + "\n$dumpvars\n");
    for (const auto &s : signals_)
        put(s.value + (s.width > 1 ? " " : "") + s.id + "\n");
    put("$end\n");
    last_ps_ = window_.from_ps;
    stamped_ = true;
}

void Vcd::set(uint64_t ps, int handle, const std::string &value)
{
    auto &s = signals_[static_cast<size_t>(handle)];
    if (s.value == value)
        return;
    if (declared_ && ps >= window_.from_ps && ps < window_.to_ps) {
        if (!started_)
            header();
        if (ps > last_ps_ || !stamped_) {
            put("#" + std::to_string(ps) + "\n");
            last_ps_ = ps;
        }
        put(value + (s.width > 1 ? " " : "") + s.id + "\n");
    }
    s.value = value;
}

void Vcd::change(uint64_t ps, int handle, uint32_t value)
{
    const int width = signals_[static_cast<size_t>(handle)].width;
    set(ps, handle, width == 1 ? std::string(1, value != 0 ? '1' : '0') : binary(value, width));
}

void Vcd::release(uint64_t ps, int handle)
{
    set(ps, handle, signals_[static_cast<size_t>(handle)].width == 1 ? "z" : "bz");
}

} // namespace sim
