// The bus trace: one event per bus access, stamped with virtual time, read like
// a logic-analyser capture.  The models record structured events (time, device,
// kind, bytes); the text line "<seconds, 6 decimals> <device> <text>" is made
// from an event only when someone reads it: the trace file, a watcher, or the
// kept event list.  Events that the real hardware would not accept start their
// text with "! ".
#pragma once

#include "sim/clock.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace sim {

enum class EventKind {
    Note,    // what a device did or saw
    Refused, // what the real hardware would not accept (text starts with "! ")
    Message, // an SPI message: the bytes clocked out and in
};

struct Event {
    uint64_t ns = 0;
    std::string device;
    EventKind kind = EventKind::Note;
    std::string text;         // the line after the device name
    std::vector<uint8_t> out; // Message: every byte sent, the transfers joined
    std::vector<uint8_t> in;  // Message: every byte received (transfers with a receive buffer)
};

class Trace {
public:
    // A trace keeps its events (for the tests and tools that build their own
    // instrument); a program's instrument turns that off so a long run does
    // not grow without bound.
    explicit Trace(const Clock &clock) : clock_(clock) {}
    ~Trace();
    Trace(const Trace &) = delete;
    Trace &operator=(const Trace &) = delete;

    // Also append every line to this file ("-" for standard error).  A file
    // that cannot be opened or written throws StateError.
    void open_file(const std::string &path);
    void keep_events(bool keep) { keep_ = keep; }

    // Whether an event recorded now is read by anyone; when not, recording
    // it costs nothing, and a model skips building text nobody reads.
    bool wanted() const { return keep_ || file_ != nullptr || watcher_; }

    void event(const std::string &device, const std::string &text);
    void eventf(const std::string &device, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
    void message(const std::string &device, const std::string &text, std::vector<uint8_t> out,
                 std::vector<uint8_t> in);

    // Called with "<device> <text>" after each event is recorded, except for
    // the events that the call itself records.
    void watch(std::function<void(const std::string &)> watcher) { watcher_ = std::move(watcher); }

    const std::vector<Event> &events() const { return events_; }
    // The kept events as the trace file shows them.
    std::vector<std::string> lines() const;
    void clear() { events_.clear(); }

    static std::string line(const Event &e);
    // Bytes as "c8 00 ff", at most `limit` of them followed by "... (+N)".
    static std::string hex_bytes(const uint8_t *data, size_t len, size_t limit = 32);

private:
    void record(Event e);

    const Clock &clock_;
    bool keep_ = true;
    std::vector<Event> events_;
    FILE *file_ = nullptr;
    std::string file_name_;
    std::function<void(const std::string &)> watcher_;
    bool watching_ = false;
};

} // namespace sim
