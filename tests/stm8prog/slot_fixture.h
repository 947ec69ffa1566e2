// In-process tests of the programmer against the simulated slot cards.
#pragma once

#include "stm8prog/routines.h"
#include "stm8prog/slot.h"
#include "stm8prog/image_write.h"
#include "stm8prog/stm8.h"
#include "tests/support/sim_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace stm8test {

inline constexpr const char *kRoutines13 = STM8_LOADER_DIR "/E_W_ROUTINEs_32K_ver_1.3.s19";

// A RAM routine file read, checked and written as a programming run sends
// it; nonzero when it was sound and every write succeeded, as the loader's
// result has always been given.
inline int load_routines(const char *path)
{
    stm8_image image;
    const std::string problem = image_load(path, image_target::ram_routines, image);
    if (!problem.empty()) {
        printf("%s", problem.c_str());
        return 0;
    }
    return image_write(image) == 0 ? -1 : 0;
}

class SlotTest : public testsupport::SimTest {
protected:
    void TearDown() override
    {
        close_slot();
        SimTest::TearDown();
    }

    int open_slot(int slot = 2)
    {
        opened_ = slot_open(slot);
        is_open_ = true;
        return opened_;
    }
    void close_slot()
    {
        if (is_open_)
            slot_close(opened_);
        is_open_ = false;
    }
    // Slot 2 open, the bootloader connected and its RAM routines loaded.
    void ready_for_flash()
    {
        open_slot();
        ASSERT_NE(stm8_connect(), 0);
        ASSERT_NE(load_routines(kRoutines13), 0);
    }

    sim::Stm8Card &card(int slot = 2) { return *inst().slots().card(slot); }

    template <class F> std::string stdout_of(F f)
    {
        fflush(stdout);
        testing::internal::CaptureStdout();
        f();
        fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }

    // Trace lines since the mark that contain `needle`.
    std::vector<std::string> traced(const std::string &needle) const
    {
        return testsupport::grep(trace_since_mark(), needle);
    }

private:
    int opened_ = 0;
    bool is_open_ = false;
};

} // namespace stm8test
