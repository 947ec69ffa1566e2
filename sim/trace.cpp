#include "sim/trace.h"
#include "sim/state.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

namespace sim {

Trace::~Trace()
{
    if (file_ != nullptr && file_ != stderr)
        fclose(file_);
}

void Trace::open_file(const std::string &path)
{
    if (path == "-") {
        file_ = stderr;
        return;
    }
    file_ = fopen(path.c_str(), "ae");
    if (file_ == nullptr)
        throw StateError(path + ": cannot open the trace file: " + strerror(errno));
    file_name_ = path;
}

std::string Trace::line(const Event &e)
{
    char stamp[32];
    snprintf(stamp, sizeof stamp, "%6llu.%06llu", static_cast<unsigned long long>(e.ns / 1000000000u),
             static_cast<unsigned long long>((e.ns / 1000u) % 1000000u));
    return std::string(stamp) + " " + e.device + " " + e.text;
}

void Trace::record(Event e)
{
    if (file_ != nullptr && (fprintf(file_, "%s\n", line(e).c_str()) < 0 || fflush(file_) != 0)) {
        const int err = errno;
        FILE *failed = file_;
        file_ = nullptr; // the message goes to standard error, not here
        if (failed != stderr)
            fclose(failed);
        throw StateError((file_name_.empty() ? "standard error" : file_name_) + ": cannot write the trace: " +
                         strerror(err));
    }
    const std::string watched = watcher_ && !watching_ ? e.device + " " + e.text : std::string();
    if (keep_)
        events_.push_back(std::move(e));
    if (watcher_ && !watching_) {
        watching_ = true;
        watcher_(watched);
        watching_ = false;
    }
}

void Trace::event(const std::string &device, const std::string &text)
{
    if (!wanted())
        return;
    const EventKind kind = text.compare(0, 2, "! ") == 0 ? EventKind::Refused : EventKind::Note;
    record({clock_.now_ns(), device, kind, text, {}, {}});
}

void Trace::eventf(const std::string &device, const char *fmt, ...)
{
    if (!wanted())
        return;
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    event(device, text);
}

void Trace::message(const std::string &device, const std::string &text, std::vector<uint8_t> out,
                    std::vector<uint8_t> in)
{
    if (!wanted())
        return;
    record({clock_.now_ns(), device, EventKind::Message, text, std::move(out), std::move(in)});
}

std::vector<std::string> Trace::lines() const
{
    std::vector<std::string> out;
    out.reserve(events_.size());
    for (const auto &e : events_)
        out.push_back(line(e));
    return out;
}

std::string Trace::hex_bytes(const uint8_t *data, size_t len, size_t limit)
{
    std::string out;
    char cell[4];
    const size_t shown = len < limit ? len : limit;
    for (size_t i = 0; i < shown; ++i) {
        snprintf(cell, sizeof cell, "%02x", data[i]);
        if (i != 0)
            out += ' ';
        out += cell;
    }
    if (shown < len)
        out += " ... (+" + std::to_string(len - shown) + ")";
    return out;
}

} // namespace sim
