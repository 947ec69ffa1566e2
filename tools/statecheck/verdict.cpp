#include "tools/statecheck/verdict.h"

#include "sim/instrument.h"

#include <cstdio>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace statecheck {

namespace {

std::unique_ptr<sim::Instrument> load(const std::string &folder)
{
    return std::make_unique<sim::Instrument>(sim::BoardDescription(), sim::StateDir(folder));
}

// The length of the longest prefix where `found` equals `to`.
size_t common_prefix(const std::vector<uint8_t> &found, const std::vector<uint8_t> &to)
{
    size_t n = 0;
    while (n < found.size() && n < to.size() && found[n] == to[n])
        ++n;
    return n;
}

// Written in order from the start: the new contents up to some point, the old ones after it.
bool written_in_order(const std::vector<uint8_t> &found, const std::vector<uint8_t> &old,
                      const std::vector<uint8_t> &now)
{
    const size_t split = common_prefix(found, now);
    for (size_t i = split; i < found.size(); ++i)
        if (found[i] != old[i])
            return false;
    return true;
}

std::vector<uint8_t> region(sim::Stm8Card &card, const sim::Stm8Card::Region &r)
{
    std::vector<uint8_t> out(r.size);
    for (uint32_t i = 0; i < r.size; ++i)
        out[i] = card.peek(r.start + i);
    return out;
}

} // namespace

Verdict check_xp2(const std::string &found, const std::string &before, const std::string &after)
{
    constexpr size_t kRowBytes = sim::Xp2Port::kRowBytes;
    const auto f = load(found), b = load(before), a = load(after);
    const auto &rows = f->xp2().flash();
    const uint32_t usercode = f->xp2().usercode();
    const bool done = f->xp2().done();
    if (rows == b->xp2().flash() && usercode == b->xp2().usercode())
        return {true, done == b->xp2().done() ? "before the run" : "DONE cleared"};
    if (rows == a->xp2().flash() && usercode == a->xp2().usercode())
        return {true, done ? "complete" : "rows and usercode programmed, DONE low"};
    if (usercode != 0 || done) {
        char text[80];
        snprintf(text, sizeof text, "rows of neither image with usercode 0x%08x%s", usercode, done ? ", DONE high" : "");
        return {false, text};
    }
    // Erased, then rows programmed in order from row 0.
    const size_t same = common_prefix(rows, a->xp2().flash()) / kRowBytes;
    for (size_t i = same * kRowBytes; i < rows.size(); ++i)
        if (rows[i] != 0)
            return {false, "row " + std::to_string(i / kRowBytes) + " programmed out of order, or not erased"};
    return {true, same == 0 ? "erased" : "rows 0-" + std::to_string(same - 1) + " programmed"};
}

Verdict check_card(const std::string &found, int slot, const std::string &before, const std::string &after)
{
    const auto f = load(found), b = load(before), a = load(after);
    sim::Stm8Card &fc = *f->slots().card(slot), &bc = *b->slots().card(slot), &ac = *a->slots().card(slot);
    bool all_before = true, all_after = true;
    std::string progress;
    for (const auto *r : {&sim::Stm8Card::kFlash, &sim::Stm8Card::kEeprom, &sim::Stm8Card::kOption}) {
        const auto mine = region(fc, *r), old = region(bc, *r), now = region(ac, *r);
        if (!written_in_order(mine, old, now))
            return {false, std::string(r->name) + " holds bytes of neither image, or written out of order"};
        all_before = all_before && mine == old;
        all_after = all_after && mine == now;
        if (mine != old && mine != now)
            progress = std::string(r->name) + " written up to 0x" +
                       [&] {
                           char hex[8];
                           snprintf(hex, sizeof hex, "%04zx", r->start + common_prefix(mine, now));
                           return std::string(hex);
                       }();
    }
    if (all_before)
        return {true, "before the run"};
    if (all_after)
        return {true, "complete"};
    return {true, progress.empty() ? "some memories written" : progress};
}

std::string leftovers(const std::string &folder)
{
    std::string out;
    DIR *d = opendir(folder.c_str());
    if (d == nullptr)
        return out;
    while (const dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = folder + "/" + name;
        struct stat st{};
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            out += leftovers(path);
        else if (name.find(".instrument-tmp.") != std::string::npos || name.rfind(".instrument-journal.", 0) == 0)
            out += path + "\n";
    }
    closedir(d);
    return out;
}

} // namespace statecheck
