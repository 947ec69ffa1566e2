// stm8prog run as a user runs it, against the simulated instrument in a
// state folder that is also the run's working directory.
#pragma once

#include "tests/support/run_program.h"
#include "tools/srecgen/records.h"

#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace stm8run {

using testsupport::grep;

inline constexpr const char *kBanner = "STM8 Programmer Application - (c) Ovra Broadcast Instruments\n"
                                "Compiled on <date> at <time>\n";
inline constexpr const char *kRoutines = "stm8_loader/E_W_ROUTINEs_32K_ver_1.3.s19";

// One dot per record of the routine file.
inline std::string routine_dots()
{
    std::ifstream in(std::string(STM8_LOADER_DIR) + "/E_W_ROUTINEs_32K_ver_1.3.s19");
    std::string line, dots;
    while (std::getline(in, line))
        if (!line.empty() && line[0] == 'S')
            dots += '.';
    return dots;
}

// "8000: 82 00 ..." lines of a memory file in the state folder.
inline std::map<uint32_t, uint8_t> memory_file(const std::string &text)
{
    std::map<uint32_t, uint8_t> mem;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        std::string addr;
        words >> addr;
        uint32_t at = static_cast<uint32_t>(std::stoul(addr, nullptr, 16));
        std::string b;
        while (words >> b)
            mem[at++] = static_cast<uint8_t>(std::stoul(b, nullptr, 16));
    }
    return mem;
}

class Stm8progRun : public ::testing::Test {
protected:
    // A state folder with this board, which is also the working directory of
    // the run; with_loader puts the RAM routine folder there.
    void board(const std::string &text, bool with_loader = true)
    {
        state = std::make_unique<testsupport::StateFolder>(text);
        if (with_loader) {
            ASSERT_EQ(symlink(STM8_LOADER_DIR, (state->path() + "/stm8_loader").c_str()), 0);
        }
    }
    void file(const std::string &name, const std::string &text) { state->write(name, text); }
    testsupport::RunResult run(std::vector<std::string> args, const testsupport::OutputWatch &watch = {},
                               const testsupport::RunLimits &limits = {})
    {
        args.insert(args.begin(), "stm8prog");
        char old[4096];
        EXPECT_NE(getcwd(old, sizeof old), nullptr);
        EXPECT_EQ(chdir(state->path().c_str()), 0);
        auto r = testsupport::run_program(STM8PROG, args, state->env(), "", watch, limits);
        EXPECT_EQ(chdir(old), 0);
        r.out = testsupport::normalize_build_stamp(r.out);
        return r;
    }
    std::map<uint32_t, uint8_t> memory(int slot, const char *what)
    {
        return memory_file(state->read("slot" + std::to_string(slot) + "/" + what + ".hex"));
    }
    // A fresh trace for the next run.
    void clear_trace() { file("trace.txt", ""); }
    std::unique_ptr<testsupport::StateFolder> state;
};

inline std::vector<srecgen::Block> application()
{
    std::vector<uint8_t> vectors;
    for (int i = 0; i < 16; ++i)
        vectors.insert(vectors.end(), {0x82, 0x00, 0x80, static_cast<uint8_t>(0x80 + i)});
    return {{0x8000, vectors}, {0x8040, srecgen::pattern(0x8040, 40)}, {0x4000, srecgen::pattern(0x4000, 20, 5)}};
}

} // namespace stm8run
