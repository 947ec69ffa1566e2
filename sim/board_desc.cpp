#include "sim/board_desc.h"

#include <algorithm>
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

KeyRef::KeyRef(const BoardKey &decl, int number) : decl_(decl), name_(decl.name)
{
    const auto at = name_.find('N');
    if (at == std::string::npos)
        throw std::logic_error(name_ + ": a numbered key needs an N in its name");
    name_.replace(at, 1, std::to_string(number));
}

void BoardDescription::declare(const KeyRef &key)
{
    if (std::find(declared_.begin(), declared_.end(), &key.decl()) == declared_.end())
        declared_.push_back(&key.decl());
}

BoardDescription::Entry *BoardDescription::find_single(const KeyRef &key)
{
    declare(key);
    Entry *found = nullptr;
    for (auto &e : entries_) {
        if (e.key != key.name())
            continue;
        if (found != nullptr)
            fail(e, "key '" + key.name() + "' given twice (first on line " + std::to_string(found->line) + ")");
        found = &e;
    }
    if (found != nullptr)
        found->used = true;
    return found;
}

uint32_t BoardDescription::take_u32(const KeyRef &key)
{
    uint64_t fallback = 0;
    if (!parse_number(key.decl().fallback, fallback) || fallback > 0xFFFFFFFFu)
        throw std::logic_error(key.name() + ": the declared default is not a number");
    return take_u32(key, static_cast<uint32_t>(fallback));
}

uint32_t BoardDescription::take_u32(const KeyRef &key, uint32_t fallback)
{
    const Entry *e = find_single(key);
    if (e == nullptr)
        return fallback;
    uint64_t v = 0;
    if (!parse_number(e->value, v) || v > 0xFFFFFFFFu)
        fail(*e, "key '" + key.name() + "' needs a number up to 0xffffffff, not '" + e->value + "'");
    return static_cast<uint32_t>(v);
}

bool BoardDescription::take_bool(const KeyRef &key)
{
    // Pairs of (false, true) spellings.
    static const std::vector<std::string> spellings{"no", "yes", "false", "true", "0", "1", "off", "on"};
    const Entry *e = find_single(key);
    return choice_index(key, spellings, e) % 2 == 1;
}

int BoardDescription::take_choice(const KeyRef &key)
{
    const Entry *e = find_single(key);
    return choice_index(key, choices(key.decl()), e);
}

int BoardDescription::choice_index(const KeyRef &key, const std::vector<std::string> &choices, const Entry *e) const
{
    const std::string value = e != nullptr ? e->value : key.decl().fallback;
    for (size_t i = 0; i < choices.size(); ++i)
        if (value == choices[i])
            return static_cast<int>(i);
    std::string list;
    for (const auto &c : choices)
        list += (list.empty() ? "" : ", ") + c;
    if (e != nullptr)
        fail(*e, "key '" + key.name() + "' takes one of " + list + ", not '" + value + "'");
    throw std::logic_error(key.name() + ": the declared default is not one of " + list);
}

std::vector<std::string> BoardDescription::choices(const BoardKey &key)
{
    std::vector<std::string> out;
    for (const auto &w : words(key.form))
        if (w != "|")
            out.push_back(w);
    return out;
}

std::vector<BoardDescription::Entry> BoardDescription::take_all(const KeyRef &key)
{
    declare(key);
    std::vector<Entry> out;
    for (auto &e : entries_)
        if (e.key == key.name()) {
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

std::string key_table(const std::vector<const BoardKey *> &keys)
{
    // A "|" inside a cell is written "\|".
    auto cell = [](const std::string &text) {
        std::string out;
        for (const char c : text)
            out += c == '|' ? std::string("\\|") : std::string(1, c);
        return out;
    };
    std::string out = "| key | meaning (default) |\n|---|---|\n";
    for (const BoardKey *k : keys) {
        std::string meaning = k->help;
        if (*k->fallback != '\0')
            meaning += std::string(" (") + k->fallback + ")";
        out += "| `" + cell(std::string(k->name) + " = " + k->form) + "` | " + cell(meaning) + " |\n";
    }
    return out;
}

} // namespace sim
