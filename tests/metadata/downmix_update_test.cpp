// The downmix update against the simulated mezzanine: the decoder's program
// configuration register read over the link, and the remembered configuration
// and selection that decide whether anything is printed or written.
#include "mezztool/downmix.h"
#include "mezztool/metadata.h"
#include "mezztool/mezz_link.h"
#include "tests/support/sim_fixture.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using testsupport::grep;

class DownmixUpdateTest : public testsupport::SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        map_windows();
        for (int d = 0; d < DOWNMIX_DECODERS; ++d)
            last_program_config[d] = last_program_selected[d] = -1;
    }
    void TearDown() override
    {
        mezz_link_close();
        SimTest::TearDown();
    }

    std::string update(int decoder, int selected, int *result = nullptr)
    {
        ::testing::internal::CaptureStdout();
        const int r = downmix_update(decoder, selected);
        if (result != nullptr)
            *result = r;
        return ::testing::internal::GetCapturedStdout();
    }
};

TEST_F(DownmixUpdateTest, RecalculatesOnlyWhenTheConfigurationOrTheSelectionChanges)
{
    const struct {
        uint32_t reg; // decoder 0's program configuration register
        int selected;
        std::string output; // start of what is printed
        size_t stores;      // matrix words written
        int remembered_config;
        int remembered_selection;
        int result; // 1: no such program, printed or not
    } steps[] = {
        {0, 5, "program_config now 0 (5.1+2) for decoder 0\nprogram selected = 5 (decoder 0)\nProgram 5 doesn't exist\n",
         16, 0, 5, 1},
        {0, 5, "", 0, 0, 5, 1},
        {11, 5, "program_config now 11 (5.1) for decoder 0\nProgram 5 doesn't exist\n", 16, 11, 5, 1},
        {11, 0, "program selected = 0 (decoder 0)\nCalculate decoder 0 downmix gains for program 0\n", 16, 11, 0, 0},
        {11, 0, "", 0, 11, 0, 0},
        {11, -1, "program selected = -1 (decoder 0)\nProgram -1 doesn't exist\n", 16, 11, -1, 1},
        {11, 0, "program selected = 0 (decoder 0)\n", 16, 11, 0, 0},
        // Only the low 8 bits count; above 23 the decoder is ignored silently.
        {0x10B, 0, "", 0, 11, 0, 0},
        {24, 1, "", 0, 11, 0, 0},
        {0xFF, 1, "", 0, 11, 0, 0},
        {0x100, 1, "program_config now 0 (5.1+2) for decoder 0\nprogram selected = 1 (decoder 0)\n", 16, 0, 1, 0},
    };
    for (const auto &s : steps) {
        inst().decoders().set_program_config(0, s.reg);
        mark();
        int result = -1;
        const std::string out = update(0, s.selected, &result);
        const std::string what = std::to_string(s.reg) + "/" + std::to_string(s.selected);
        EXPECT_EQ(result, s.result) << what;
        EXPECT_EQ(out.substr(0, s.output.size()), s.output) << what;
        if (s.output.empty()) {
            EXPECT_EQ(out, "") << what;
        }
        EXPECT_EQ(grep(trace_since_mark(), "store matrix").size(), s.stores) << what;
        EXPECT_EQ(last_program_config[0], s.remembered_config) << what;
        EXPECT_EQ(last_program_selected[0], s.remembered_selection) << what;
    }
    EXPECT_EQ(inst().fpga().matrix_word(0, 6), 0x41000u);
    EXPECT_EQ(inst().fpga().matrix_word(1, 7), 0x41000u);
}

TEST_F(DownmixUpdateTest, ReadsEachDecodersRegisterOpeningTheLinkWhenClosed)
{
    inst().decoders().set_program_config(2, 19);
    ASSERT_EQ(mezz_link_is_open(), 0);
    mark();
    const std::string out = update(2, 1);
    EXPECT_NE(mezz_link_is_open(), 0);
    const auto trace = trace_since_mark();
    EXPECT_FALSE(grep(trace, "router mode 5").empty());
    const auto frames = grep(trace, "spidev2.0 msg");
    ASSERT_FALSE(frames.empty());
    EXPECT_NE(frames[0].find("c8 f8 d7"), std::string::npos) << frames[0];
    EXPECT_EQ(out, "program_config now 19 (2+2) for decoder 2\n"
                   "program selected = 1 (decoder 2)\n"
                   "Calculate decoder 2 downmix gains for program 1\n"
                   "Channel 6 is left   front l = 1.000000, r = 0.000000\n"
                   "Channel 7 is right  front l = 0.000000, r = 1.000000\n");
    EXPECT_EQ(inst().fpga().matrix_word(4, 6), 0x41000u);
    EXPECT_EQ(inst().fpga().matrix_word(5, 7), 0x41000u);
    EXPECT_EQ(grep(trace, "store matrix row 0").size(), 0u);

    // A decoder outside 0-3 reads nothing and changes nothing.
    mark();
    EXPECT_EQ(update(4, 0), "");
    EXPECT_EQ(update(-1, 0), "");
    EXPECT_TRUE(trace_since_mark().empty());
}

TEST_F(DownmixUpdateTest, MetadataDumpEndsWithDecoder0sUpdate)
{
    inst().decoders().set_program_config(0, 18);
    mezz_link_open();
    mark();
    ::testing::internal::CaptureStdout();
    metadata_dump(0);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const auto frames = grep(trace_since_mark(), "spidev2.0 msg");
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_NE(frames[0].find("e8 00 d0"), std::string::npos) << frames[0]; // one block read of the area
    EXPECT_NE(frames[1].find("c8 f0 d7"), std::string::npos) << frames[1];
    EXPECT_NE(out.find("None (End of subframe)\nprogram_config now 18 (4) for decoder 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Downmix overload protection, down scale by 6.88 dB\n"), std::string::npos);
    EXPECT_EQ(inst().fpga().matrix_word(0, 0), 0x0073Fu);
}

} // namespace
