// mezztool's command table with every handler replaced by a recorder of its
// row, so that the dispatcher runs without a board: same names, same
// minimum lengths, same order.
#pragma once

#include "mezztool/console_commands.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace consoletest {

struct Call {
    int row;
    std::array<int32_t, CONSOLE_ARGS> numbers;
    std::array<std::string, CONSOLE_ARGS> strings;
};

// What the recorders saw, in order.
inline std::vector<Call> calls;

// Returns 100 + its row, so that a test sees the handler's result come back.
template <int Row>
int record(const command_args &a)
{
    Call c{Row, {}, {}};
    for (int i = 0; i < CONSOLE_ARGS; ++i) {
        c.numbers[static_cast<size_t>(i)] = a.number[i];
        c.strings[static_cast<size_t>(i)] = a.string[i];
    }
    calls.push_back(c);
    return 100 + Row;
}

inline constexpr size_t kMaxRows = 32;

template <int... Rows>
constexpr std::array<command_handler, sizeof...(Rows)> make_recorders(std::integer_sequence<int, Rows...>)
{
    return {record<Rows>...};
}
inline constexpr auto kRecorders = make_recorders(std::make_integer_sequence<int, kMaxRows>());

class RecordingTable {
public:
    RecordingTable()
    {
        if (console_commands.count > kMaxRows)
            abort();
        for (size_t i = 0; i < console_commands.count; ++i)
            rows_.push_back({console_commands.rows[i].name, console_commands.rows[i].min_length, kRecorders[i]});
        min_lengths_.resize(rows_.size());
        command_min_lengths(rows_.data(), rows_.size(), min_lengths_.data());
    }
    RecordingTable(const RecordingTable &) = delete;
    RecordingTable &operator=(const RecordingTable &) = delete;

    command_table table() const { return {rows_.data(), min_lengths_.data(), rows_.size()}; }

private:
    std::vector<command_row> rows_;
    std::vector<unsigned> min_lengths_;
};

} // namespace consoletest
