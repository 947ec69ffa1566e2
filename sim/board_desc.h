// The board description: a plain text file of "key = value" lines that says
// what the simulated instrument has fitted, the IDs and versions its devices
// report and the faults it shows.  "#" starts a comment.  A key may appear more
// than once only where a list is meant (the fault keys).
//
// Every device model takes the keys it understands while the instrument is
// built; a key that no model took is refused afterwards, so a misspelt fault
// never passes silently and the programs never run on a half-read board.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {

class BoardError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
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

    // Scalar keys: the value, or the default when the key is absent.
    std::optional<std::string> take(const std::string &key);
    std::string take_string(const std::string &key, const std::string &fallback);
    uint32_t take_u32(const std::string &key, uint32_t fallback);
    double take_double(const std::string &key, double fallback);
    bool take_bool(const std::string &key, bool fallback);
    // One of `choices`, returned as its index.
    int take_choice(const std::string &key, const std::vector<std::string> &choices, int fallback);
    // List keys: every occurrence, in file order.
    std::vector<Entry> take_all(const std::string &key);

    // Throws for the first key that no model took.
    void check_all_used() const;

    // A BoardError naming the file, the entry's line and key.
    [[noreturn]] void fail(const Entry &entry, const std::string &what) const;

    static bool parse_number(const std::string &text, uint64_t &value);
    static std::vector<std::string> words(const std::string &text);

    const std::string &name() const { return name_; }

private:
    Entry *find_single(const std::string &key);

    std::string name_ = "(default board)";
    std::vector<Entry> entries_;
};

} // namespace sim
