#include "sim/board_desc.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <sstream>

namespace sim {

namespace {

std::string trim(const std::string &s)
{
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return "";
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

} // namespace

BoardDescription BoardDescription::parse(const std::string &text, const std::string &name)
{
    BoardDescription desc;
    desc.name_ = name;
    std::istringstream in(text);
    std::string raw;
    int line = 0;
    while (std::getline(in, raw)) {
        ++line;
        const auto hash = raw.find('#');
        const std::string body = trim(hash == std::string::npos ? raw : raw.substr(0, hash));
        if (body.empty())
            continue;
        const auto eq = body.find('=');
        if (eq == std::string::npos)
            throw BoardError(name + ":" + std::to_string(line) + ": expected 'key = value', found '" + body + "'");
        Entry e{trim(body.substr(0, eq)), trim(body.substr(eq + 1)), line, false};
        if (e.key.empty())
            throw BoardError(name + ":" + std::to_string(line) + ": missing key before '='");
        desc.entries_.push_back(std::move(e));
    }
    return desc;
}

BoardDescription BoardDescription::load(const std::string &path)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        throw BoardError(path + ": cannot read the board description: " + strerror(errno));
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    const int err = ferror(f) != 0 ? errno : 0;
    fclose(f);
    if (err != 0)
        throw BoardError(path + ": cannot read the board description: " + strerror(err));
    return parse(text, path);
}

BoardDescription::Entry *BoardDescription::find_single(const std::string &key)
{
    Entry *found = nullptr;
    for (auto &e : entries_) {
        if (e.key != key)
            continue;
        if (found != nullptr)
            fail(e, "key '" + key + "' given twice (first on line " + std::to_string(found->line) + ")");
        found = &e;
    }
    if (found != nullptr)
        found->used = true;
    return found;
}

std::optional<std::string> BoardDescription::take(const std::string &key)
{
    const Entry *e = find_single(key);
    if (e == nullptr)
        return std::nullopt;
    return e->value;
}

std::string BoardDescription::take_string(const std::string &key, const std::string &fallback)
{
    return take(key).value_or(fallback);
}

uint32_t BoardDescription::take_u32(const std::string &key, uint32_t fallback)
{
    const Entry *e = find_single(key);
    if (e == nullptr)
        return fallback;
    uint64_t v = 0;
    if (!parse_number(e->value, v) || v > 0xFFFFFFFFu)
        fail(*e, "key '" + key + "' needs a number up to 0xffffffff, not '" + e->value + "'");
    return static_cast<uint32_t>(v);
}

double BoardDescription::take_double(const std::string &key, double fallback)
{
    const Entry *e = find_single(key);
    if (e == nullptr)
        return fallback;
    char *end = nullptr;
    const double v = strtod(e->value.c_str(), &end);
    if (e->value.empty() || *end != '\0')
        fail(*e, "key '" + key + "' needs a number, not '" + e->value + "'");
    return v;
}

bool BoardDescription::take_bool(const std::string &key, bool fallback)
{
    static const std::vector<std::string> choices{"no", "yes", "false", "true", "0", "1", "off", "on"};
    return take_choice(key, choices, fallback ? 1 : 0) % 2 == 1;
}

int BoardDescription::take_choice(const std::string &key, const std::vector<std::string> &choices, int fallback)
{
    const Entry *e = find_single(key);
    if (e == nullptr)
        return fallback;
    for (size_t i = 0; i < choices.size(); ++i)
        if (e->value == choices[i])
            return static_cast<int>(i);
    std::string list;
    for (const auto &c : choices)
        list += (list.empty() ? "" : ", ") + c;
    fail(*e, "key '" + key + "' takes one of " + list + ", not '" + e->value + "'");
}

std::vector<BoardDescription::Entry> BoardDescription::take_all(const std::string &key)
{
    std::vector<Entry> out;
    for (auto &e : entries_)
        if (e.key == key) {
            e.used = true;
            out.push_back(e);
        }
    return out;
}

void BoardDescription::check_all_used() const
{
    for (const auto &e : entries_)
        if (!e.used)
            fail(e, "unknown key '" + e.key + "'");
}

void BoardDescription::fail(const Entry &entry, const std::string &what) const
{
    throw BoardError(name_ + ":" + std::to_string(entry.line) + ": " + what);
}

bool BoardDescription::parse_number(const std::string &text, uint64_t &value)
{
    if (text.empty() || text[0] == '-')
        return false;
    errno = 0;
    char *end = nullptr;
    value = strtoull(text.c_str(), &end, 0);
    return errno == 0 && *end == '\0';
}

std::vector<std::string> BoardDescription::words(const std::string &text)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    std::string w;
    while (in >> w)
        out.push_back(w);
    return out;
}

} // namespace sim
