// The downmix calculation against the simulated instrument FPGA: the words it
// leaves in the matrix, the messages, overload protection over every program
// configuration, and the decoders it refuses.
#include "mezztool/downmix.h"
#include "tests/support/sim_fixture.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Row = std::vector<uint32_t>;

constexpr uint32_t kUnwritten = 0xDEADBEEF;
constexpr uint32_t kGainBits = 0x3FFFF;

class DownmixTest : public testsupport::SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        map_windows();
        reset();
    }

    // Forgets the remembered configurations and marks every matrix word unwritten.
    void reset()
    {
        for (int d = 0; d < DOWNMIX_DECODERS; ++d)
            last_program_config[d] = last_program_selected[d] = -1;
        for (int r = 0; r < 16; ++r)
            for (int c = 0; c < 16; ++c)
                inst().fpga().set_matrix_word(r, c, kUnwritten);
    }

    std::string calculate(int decoder, int selected, int program_config)
    {
        ::testing::internal::CaptureStdout();
        downmix_calculate(decoder, selected, program_config);
        return ::testing::internal::GetCapturedStdout();
    }

    Row row(int r, int channels = 8)
    {
        Row out;
        for (int c = 0; c < channels; ++c)
            out.push_back(inst().fpga().matrix_word(r, c));
        return out;
    }

    // Every word of the matrix outside the decoder's two rows still unwritten.
    ::testing::AssertionResult only_rows_of(int decoder)
    {
        for (int r = 0; r < 16; ++r)
            for (int c = 0; c < 16; ++c) {
                const bool own = (r == 2 * decoder || r == 2 * decoder + 1) && c < 8;
                if (!own && inst().fpga().matrix_word(r, c) != kUnwritten)
                    return ::testing::AssertionFailure() << "row " << r << " channel " << c << " written";
            }
        return ::testing::AssertionSuccess();
    }
};

TEST_F(DownmixTest, WorkedValuesHoldWordForWord)
{
    const struct {
        int program_config;
        int program;
        std::string output;
        Row left;
        Row right;
    } cases[] = {
        {11, 0,
         "Calculate decoder 0 downmix gains for program 0\n"
         "Channel 0 is left   front l = 1.000000, r = 0.000000\n"
         "Channel 1 is right  front l = 0.000000, r = 1.000000\n"
         "Channel 2 is centre front l = 0.707107, r = 0.707107\n"
         "Channel 3 is LFE          l = 0.000000, r = 0.000000\n"
         "Channel 4 is left   back  l = 0.707107, r = 0.000000\n"
         "Channel 5 is right  back  l = 0.000000, r = 0.707107\n"
         "Downmix overload protection, down scale by 7.66 dB\n",
         {0x006A0, 0x40000, 0x404AF, 0x40000, 0x404AF, 0x40000, 0x40000, 0x40000},
         {0x00000, 0x406A0, 0x404AF, 0x40000, 0x40000, 0x404AF, 0x40000, 0x40000}},
        {0, 1,
         "Calculate decoder 0 downmix gains for program 1\n"
         "Channel 6 is left   front l = 1.000000, r = 0.000000\n"
         "Channel 7 is right  front l = 0.000000, r = 1.000000\n",
         {0x00000, 0x40000, 0x40000, 0x40000, 0x40000, 0x40000, 0x41000, 0x40000},
         {0x00000, 0x40000, 0x40000, 0x40000, 0x40000, 0x40000, 0x40000, 0x41000}},
        {10, 3,
         "Calculate decoder 0 downmix gains for program 3\n"
         "Channel 3 is centre front l = 0.707107, r = 0.707107\n",
         {0x00000, 0x40000, 0x40000, 0x40B50, 0x40000, 0x40000, 0x40000, 0x40000},
         {0x00000, 0x40000, 0x40000, 0x40B50, 0x40000, 0x40000, 0x40000, 0x40000}},
        {18, 0,
         "Calculate decoder 0 downmix gains for program 0\n"
         "Channel 0 is left   front l = 1.000000, r = 0.000000\n"
         "Channel 1 is right  front l = 0.000000, r = 1.000000\n"
         "Channel 2 is centre front l = 0.707107, r = 0.707107\n"
         "Channel 3 is centre back  l = 0.500000, r = 0.500000\n"
         "Downmix overload protection, down scale by 6.88 dB\n",
         {0x0073F, 0x40000, 0x40520, 0x4039F, 0x40000, 0x40000, 0x40000, 0x40000},
         {0x00000, 0x4073F, 0x40520, 0x4039F, 0x40000, 0x40000, 0x40000, 0x40000}},
        // A program the configuration does not have mutes the decoder.
        {0, 5, "Program 5 doesn't exist\n",
         {0x00000, 0x40000, 0x40000, 0x40000, 0x40000, 0x40000, 0x40000, 0x40000},
         {0x00000, 0x40000, 0x40000, 0x40000, 0x40000, 0x40000, 0x40000, 0x40000}},
        {11, -1, "Program -1 doesn't exist\n",
         {0x00000, 0x40000, 0x40000, 0x40000, 0x40000, 0x40000, 0x40000, 0x40000},
         {0x00000, 0x40000, 0x40000, 0x40000, 0x40000, 0x40000, 0x40000, 0x40000}},
    };
    for (const auto &c : cases) {
        reset();
        mark();
        EXPECT_EQ(calculate(0, c.program, c.program_config), c.output) << c.program_config << "/" << c.program;
        EXPECT_EQ(row(0), c.left) << c.program_config << "/" << c.program;
        EXPECT_EQ(row(1), c.right) << c.program_config << "/" << c.program;
        EXPECT_TRUE(only_rows_of(0));
        // Sixteen stores, left and right interleaved channel by channel.
        const auto stores = testsupport::grep(trace_since_mark(), "store matrix");
        ASSERT_EQ(stores.size(), 16u);
        EXPECT_NE(stores[0].find("row 0 channel 0 <-"), std::string::npos);
        EXPECT_NE(stores[1].find("row 1 channel 0 <-"), std::string::npos);
        EXPECT_NE(stores[15].find("row 1 channel 7 <-"), std::string::npos);
    }
}

TEST_F(DownmixTest, EightChannelProgramsAreScaledByTheirSum)
{
    EXPECT_NE(calculate(0, 0, 22).find("Downmix overload protection, down scale by 9.89 dB\n"), std::string::npos);
    EXPECT_NE(calculate(0, 0, 23).find("Downmix overload protection, down scale by 10.67 dB\n"), std::string::npos);
}

// Every program of every configuration: left and right sums agree, and after
// overload protection no gain exceeds 1 and neither output's sum does.  Each
// decoder's calculation writes its own two rows only.
TEST_F(DownmixTest, EveryProgramOfEveryConfigurationIsBalancedAndProtected)
{
    for (int pc = 0; pc < PROGRAM_CONFIG_COUNT; ++pc) {
        for (int program = 0; program < program_config_table[pc].programs; ++program) {
            const int decoder = (pc + program) % DOWNMIX_DECODERS;
            reset();
            const std::string out = calculate(decoder, program, pc);
            const std::string what = "config " + std::to_string(pc) + " program " + std::to_string(program);
            EXPECT_EQ(out.find("mismatched"), std::string::npos) << what;
            EXPECT_TRUE(only_rows_of(decoder)) << what;

            double sum[2] = {0, 0};
            uint32_t raw[2] = {0, 0};
            int members = 0;
            int mixed = 0;
            for (int c = 0; c < 8; ++c) {
                const uint32_t w = channel_map[pc][c];
                const bool member = channel_program(w) == program;
                members += member ? 1 : 0;
                for (int side = 0; side < 2; ++side) {
                    const uint32_t word = inst().fpga().matrix_word(2 * decoder + side, c);
                    EXPECT_EQ(word & ~kGainBits, c == 0 ? 0u : 0x40000u) << what << " channel " << c;
                    const double gain = (word & kGainBits) / 4096.0;
                    EXPECT_LE(gain, 1.0) << what;
                    if (!member || (w & ROLE_LFE) != 0) {
                        EXPECT_EQ(gain, 0.0) << what << " channel " << c;
                    }
                    sum[side] += gain;
                    raw[side] += word & kGainBits;
                }
                const bool heard = ((inst().fpga().matrix_word(2 * decoder, c) |
                                     inst().fpga().matrix_word(2 * decoder + 1, c)) & kGainBits) != 0;
                mixed += heard ? 1 : 0;
                if (member && (w & ROLE_LFE) == 0) {
                    EXPECT_TRUE(heard) << what << " channel " << c << " left out";
                }
            }
            EXPECT_GT(members, 0) << what;
            EXPECT_EQ(raw[0], raw[1]) << what;
            EXPECT_LE(sum[0], 1.0) << what;
            EXPECT_LE(sum[1], 1.0) << what;
            // A lone channel is heard at 1/sqrt(2) on both sides, a stereo pair at
            // 1; anything larger is scaled to a sum of 1 (less the truncation of
            // each word).
            EXPECT_NEAR(sum[0], mixed == 1 ? 0.7071 : 1.0, 8.0 / 4096) << what;
            EXPECT_EQ(out.find("Downmix overload protection") != std::string::npos, mixed > 2) << what;
        }
    }
}

TEST_F(DownmixTest, DecodersOutsideZeroToThreeAreRefusedWithoutAWrite)
{
    for (const int decoder : {4, 7, -1}) {
        const std::string out = calculate(decoder, 0, 11);
        EXPECT_NE(out.find("ERROR: only decoder 0-3 allowed, not " + std::to_string(decoder) + "\n"),
                  std::string::npos)
            << out;
        EXPECT_TRUE(only_rows_of(-10)) << decoder;
        EXPECT_EQ(downmix_read_program_config(decoder), -1);
    }
}

TEST(DownmixWord, GainsBecomeTruncatedFixedPointWithBit18OutsideChannel0)
{
    const struct {
        int channel;
        double gain;
        uint32_t word;
    } cases[] = {
        {0, 1.0, 0x01000},          {1, 1.0, 0x41000},         {0, 0.7071067811865476, 0x00B50},
        {15, 0.0, 0x40000},         {3, 0.5000000000000001, 0x40800}, {2, 1.0 / 4096 - 1e-12, 0x40000},
    };
    for (const auto &c : cases)
        EXPECT_EQ(downmix_gain_word(c.channel, c.gain), c.word) << c.channel << " " << c.gain;
}

} // namespace
