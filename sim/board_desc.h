// The board description: a plain text file of "key = value" lines that says
// what the simulated instrument has fitted, the IDs and versions its devices
// report and the faults it shows.  "#" starts a comment.  A key may appear more
// than once only where a list is meant (the fault keys).
//
// Every device model declares the keys it understands as constexpr BoardKey
// data beside the code that takes them, and takes them while the instrument is
// built; a key that no model took is refused afterwards, so a misspelt fault
// never passes silently and the programs never run on a half-read board.  The
// key table (build/sim/tools/boardkeys, the README) is printed from those
// declarations, in the order the models take them.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {

class BoardError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One key as the model that takes it declares it.
struct BoardKey {
    // "xp2.erase_ms"; an upper-case N stands for the number the model gives
    // when it takes the key (a slot, a decoder, a GPIO bank).
    const char *name;
    // What the value looks like: "N", "PHYS [ERRNO]", or the choices
    // "fitted | absent" of a choice key.
    const char *form;
    // The default as the table shows it, "" for none.  Unless the model passes
    // a default of its own, the value taken when the key is absent.
    const char *fallback;
    // One line: what the key means.
    const char *help;
};

// A declared key as a model takes it: for a numbered key, with its number.
class KeyRef {
public:
    KeyRef(const BoardKey &decl) : decl_(decl), name_(decl.name) {}
    KeyRef(const BoardKey &decl, int number);

    const BoardKey &decl() const { return decl_; }
    const std::string &name() const { return name_; }

private:
    const BoardKey &decl_;
    std::string name_;
};

class BoardDescription {
public:
    struct Entry {
        std::string key;
        std::string value;
        int line = 0;
        bool used = false;
    };

    BoardDescription() = default;
    static BoardDescription parse(const std::string &text, const std::string &name);
    static BoardDescription load(const std::string &path);

    // Scalar keys: the value, or the default when the key is absent (the
    // declared one unless one is given).
    uint32_t take_u32(const KeyRef &key);
    uint32_t take_u32(const KeyRef &key, uint32_t fallback);
    // "yes | no"; true, false, on, off, 1 and 0 are taken too.
    bool take_bool(const KeyRef &key);
    // One of the choices the key's form lists, returned as its index there.
    int take_choice(const KeyRef &key);
    // List keys: every occurrence, in file order.
    std::vector<Entry> take_all(const KeyRef &key);

    // Throws for the first key that no model took.
    void check_all_used() const;

    // A BoardError naming the file, the entry's line and key.
    [[noreturn]] void fail(const Entry &entry, const std::string &what) const;

    // The declarations of every key taken so far, each once, in the order
    // they were first taken.
    const std::vector<const BoardKey *> &declared() const { return declared_; }

    static bool parse_number(const std::string &text, uint64_t &value);
    static std::vector<std::string> words(const std::string &text);
    // The choices of a choice key's form ("fitted | absent").
    static std::vector<std::string> choices(const BoardKey &key);

    const std::string &name() const { return name_; }

private:
    void declare(const KeyRef &key);
    Entry *find_single(const KeyRef &key);
    int choice_index(const KeyRef &key, const std::vector<std::string> &choices, const Entry *e) const;

    std::string name_ = "(default board)";
    std::vector<Entry> entries_;
    std::vector<const BoardKey *> declared_;
};

// The key table in the README's form: a Markdown table, one row per
// declaration: "| `name = form` | help (default) |".
std::string key_table(const std::vector<const BoardKey *> &keys);

} // namespace sim
