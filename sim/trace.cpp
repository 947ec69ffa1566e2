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

void Trace::event(const std::string &source, const std::string &text)
{
    char stamp[32];
    const uint64_t ns = clock_.now_ns();
    snprintf(stamp, sizeof stamp, "%6llu.%06llu", static_cast<unsigned long long>(ns / 1000000000u),
             static_cast<unsigned long long>((ns / 1000u) % 1000000u));
    std::string line = std::string(stamp) + " " + source + " " + text;
    if (file_ != nullptr && (fprintf(file_, "%s\n", line.c_str()) < 0 || fflush(file_) != 0)) {
        const int err = errno;
        FILE *failed = file_;
        file_ = nullptr; // the message goes to standard error, not here
        if (failed != stderr)
            fclose(failed);
        throw StateError((file_name_.empty() ? "standard error" : file_name_) + ": cannot write the trace: " +
                         strerror(err));
    }
    lines_.push_back(std::move(line));
    if (watcher_ && !watching_) {
        watching_ = true;
        watcher_(source + " " + text);
        watching_ = false;
    }
}

void Trace::eventf(const std::string &source, const char *fmt, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    event(source, text);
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
