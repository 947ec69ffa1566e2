// In-process tests against the simulated instrument: each test gets a fresh
// instrument built from its own board description, and leaves the board
// library's process-wide tables closed for the next one.
#pragma once

#include "sim/instrument.h"
#include "tests/support/run_program.h"

#include <deque>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace testsupport {

class SimTest : public ::testing::Test {
protected:
    void SetUp() override { use_board(""); }
    void TearDown() override;

    // Replaces the instrument by one built from this description.
    void use_board(const std::string &board_txt);
    sim::Instrument &inst() { return sim::Instrument::current(); }

    // Maps window 1 then window 0, as the programs do.
    void map_windows();
    void unmap_windows();

    // Events recorded since the last mark, and their trace lines (without
    // time stamps) for the tests that are about the text.
    void mark() { mark_ = inst().trace().events().size(); }
    std::vector<sim::Event> events_since_mark() const;
    std::vector<std::string> trace_since_mark() const;
    // What the devices refused since the mark ("<device> ! <what>").
    std::vector<std::string> refusals_since_mark() const;
    // The SPI messages on `device` since the mark that went through the
    // router in `mode` (-1: every message of the device).
    std::vector<sim::Event> messages_since_mark(const std::string &device, int mode = -1) const;

    // A file holding `contents`, removed when the test ends.
    std::string temp_file(const std::string &contents);

private:
    size_t mark_ = 0;
    bool mapped_ = false;
    std::vector<std::string> temp_files_;
};

// Bytes as "48 00 80" (every one of them, unlike the trace line).
std::string hex(const std::vector<uint8_t> &bytes);
// Whether `bytes` begins with `prefix`.
bool starts_with(const std::vector<uint8_t> &bytes, const std::vector<uint8_t> &prefix);

// An SPI device that answers a fixed byte sequence (then 0x00) and records
// what it was sent.
class ScriptedTarget : public sim::SpiTarget {
public:
    explicit ScriptedTarget(std::vector<uint8_t> answers = {}) : answers_(answers.begin(), answers.end()) {}
    std::string name() const override { return "scripted device"; }
    void select() override { ++selects; }
    uint8_t exchange(uint8_t mosi) override
    {
        received.push_back(mosi);
        if (answers_.empty())
            return 0x00;
        const uint8_t a = answers_.front();
        answers_.pop_front();
        return a;
    }
    std::vector<uint8_t> received;
    int selects = 0;

private:
    std::deque<uint8_t> answers_;
};

} // namespace testsupport
