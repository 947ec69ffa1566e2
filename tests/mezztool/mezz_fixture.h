// In-process tests of the mezzanine operations: a fresh simulated instrument
// per test, the windows mapped and the mezzanine link open as mezztool has
// them, standard output captured.
#pragma once

#include "mezztool/mezz_link.h"
#include "tests/support/sim_fixture.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace mezztest {

class MezzTest : public testsupport::SimTest {
protected:
    void SetUp() override { SimTest::SetUp(); }
    void TearDown() override
    {
        mezz_link_close();
        SimTest::TearDown();
    }
    // A board from this description with the link open; the trace marked after it.
    void open_board(const std::string &board_txt = "")
    {
        use_board(board_txt);
        map_windows();
        testing::internal::CaptureStdout();
        mezz_link_open();
        testing::internal::GetCapturedStdout();
        mark();
    }
    sim::MezzanineBoard &board() { return inst().mezzanine(); }
    // Virtual time passes until the mezzanine CPU has taken the instruction
    // it was given last (it takes the shared RAM when its busy time ends).
    void let_cpu_take()
    {
        inst().sleep_us(100000);
        (void)board().cpu().busy();
    }
    // Trace lines since the mark that contain `needle`.
    std::vector<std::string> since(const std::string &needle) const
    {
        return testsupport::grep(trace_since_mark(), needle);
    }
    // The bytes sent in each of the register link's messages since the mark
    // ("48 00 80 10 0f 00 00").
    std::vector<std::string> frames_out() const
    {
        std::vector<std::string> out;
        for (const auto &m : messages_since_mark("spidev2.0", 5))
            out.push_back(testsupport::hex(m.out));
        return out;
    }
    // Values written to a register since the mark, in order.
    std::vector<std::string> writes_to(const char *address) const
    {
        std::vector<std::string> out;
        const std::string needle = std::string("mezz-fpga write ") + address + " <- ";
        for (const auto &l : since(needle))
            out.push_back(l.substr(l.find(" <- ") + 4));
        return out;
    }
};

} // namespace mezztest
