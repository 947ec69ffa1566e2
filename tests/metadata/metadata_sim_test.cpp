// The simulated decoders (metadata area, program configuration registers, their
// board-description keys) and the downmix matrix kept in the state folder.
#include "mezztool/downmix.h"
#include "mezztool/metadata.h"
#include "sim/mezz_decoders.h"
#include "tests/support/sim_fixture.h"
#include "tools/metadata/metadata_chunk.h"

#include <algorithm>
#include <optional>
#include <gtest/gtest.h>
#include <sstream>

namespace {

using testsupport::SimTest;

sim::MezzDecoders decoders(const std::string &board, const sim::StateDir &state, sim::Trace &trace)
{
    auto desc = sim::BoardDescription::parse(board, "board.txt");
    sim::MezzDecoders d(desc, state, trace);
    desc.check_all_used();
    return d;
}

std::string decoder_error(const std::string &board, const sim::StateDir &state, sim::Trace &trace)
{
    try {
        decoders(board, state, trace);
    } catch (const sim::BoardError &e) {
        return e.what();
    }
    return "";
}

std::string walk_of(const sim::MezzDecoders &d)
{
    std::copy(d.capture().begin(), d.capture().end(), metadata_capture);
    ::testing::internal::CaptureStdout();
    metadata_walk();
    return ::testing::internal::GetCapturedStdout();
}

std::vector<std::string> lines_with(const std::string &text, const std::string &needle)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (l.find(needle) != std::string::npos)
            out.push_back(l.substr(l.find('=') + 2));
    return out;
}

class DecodersTest : public SimTest {};

TEST_F(DecodersTest, DefaultChunkHoldsOneIntactSegmentOfEachKind)
{
    const auto d = decoders("mezz.decoder0.program_config = 11\n", sim::StateDir(), inst().trace());
    const std::string out = walk_of(d);
    EXPECT_EQ(lines_with(out, "metadata_segment_id"), (std::vector<std::string>{
                                                           "1 (0x00000001)", "3 (0x00000003)", "7 (0x00000007)",
                                                           "8 (0x00000008)", "2 (0x00000002)", "0 (0x00000000)"}));
    EXPECT_EQ(lines_with(out, "metadata_segment_checksum"), lines_with(out, "Calculated checksum"));
    EXPECT_EQ(lines_with(out, "Calculated checksum").size(), 5u);
    // The Dolby E segment names decoder 0's program configuration.
    EXPECT_EQ(lines_with(out, "program_config"), std::vector<std::string>{"11 (0x0000000b)"});
    EXPECT_EQ(out.find("End of capture"), std::string::npos);
}

TEST_F(DecodersTest, RegistersAndAreaReadAsTheBoardDescriptionSays)
{
    sim::StateDir state;
    const auto chunk = metadata_chunk::build("segment 8\nbytes 01 02 03\nend\n");
    state.write("chunks/eight.bin", std::string(chunk.begin(), chunk.begin() + 40));
    auto d = decoders("mezz.decoder1.program_config = 0x10b\nmezz.decoder3.program_config = 23\n"
                      "mezz.metadata = chunks/eight.bin\n",
                      state, inst().trace());
    const auto read = [&d](uint16_t address) -> std::optional<uint32_t> {
        uint32_t v = 0;
        if (!d.read(address, v))
            return std::nullopt;
        return v;
    };
    EXPECT_EQ(read(0xD7F0), 0u);
    EXPECT_EQ(read(0xD7F4), 0x10Bu);
    EXPECT_EQ(read(0xD7F8), 0u);
    EXPECT_EQ(read(0xD7FC), 23u);
    // Words are little-endian, so the bytes leave in capture order.
    EXPECT_EQ(read(0xD000), 0x6174656Du); // "meta"
    EXPECT_EQ(read(0xD004), 12u);         // chunk_size
    EXPECT_EQ(read(0xD3FC), 0u);          // past the file: zero
    EXPECT_EQ(read(0xD400), std::nullopt);
    EXPECT_EQ(read(0xCFFC), std::nullopt);
    EXPECT_EQ(read(0xD800), std::nullopt);
    EXPECT_FALSE(d.write(0x5000, 1));
    mark();
    EXPECT_TRUE(d.write(0xD7F0, 5));
    EXPECT_EQ(read(0xD7F0), 0u);
    EXPECT_EQ(trace_since_mark(),
              std::vector<std::string>{"decoders ! write 0x00000005 to the read-only decoder register 0xd7f0 refused"});
}

TEST_F(DecodersTest, UnusableMetadataFilesAreRefusedNamingTheLine)
{
    sim::StateDir state;
    state.write("big.bin", std::string(1025, 'x'));
    const struct {
        const char *board;
        const char *error;
    } cases[] = {
        {"mezz.metadata = none.bin\n", "board.txt:1: mezz.metadata: no file 'none.bin' in the state folder"},
        {"mezz.metadata = ../x.bin\n", "board.txt:1: mezz.metadata names a file inside the state folder, not '../x.bin'"},
        {"mezz.metadata = /etc/passwd\n",
         "board.txt:1: mezz.metadata names a file inside the state folder, not '/etc/passwd'"},
        {"mezz.metadata = big.bin\n",
         "board.txt:1: mezz.metadata: 'big.bin' holds 1025 bytes; the metadata area holds 1024"},
        {"\nmezz.metadata = big.bin\nmezz.metadata = big.bin\n",
         "board.txt:3: key 'mezz.metadata' given twice (first on line 2)"},
        {"mezz.decoder4.program_config = 1\n", "board.txt:1: unknown key 'mezz.decoder4.program_config'"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(decoder_error(c.board, state, inst().trace()), c.error) << c.board;
}

class MatrixStateTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        map_windows();
        for (int d = 0; d < DOWNMIX_DECODERS; ++d)
            last_program_config[d] = last_program_selected[d] = -1;
    }
};

TEST_F(MatrixStateTest, MatrixIsKeptReadablyAndReadBack)
{
    ::testing::internal::CaptureStdout();
    downmix_calculate(0, 0, 11);
    downmix_calculate(3, 1, 0);
    ::testing::internal::GetCapturedStdout();
    const auto text = inst().state().read("downmix-matrix.txt");
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("row 0 (decoder 0 left)\n"
                         "  words 0x006a0 0x40000 0x404af 0x40000 0x404af 0x40000 0x40000 0x40000\n"
                         "  gains  0.4141  0.0000  0.2927  0.0000  0.2927  0.0000  0.0000  0.0000\n"
                         "row 1 (decoder 0 right)\n"
                         "  words 0x00000 0x406a0 0x404af 0x40000 0x40000 0x404af 0x40000 0x40000\n"
                         "  gains  0.0000  0.4141  0.2927  0.0000  0.0000  0.2927  0.0000  0.0000\n"
                         "row 2 (decoder 1 left)\n"
                         "  words 0x00000 0x00000 0x00000 0x00000 0x00000 0x00000 0x00000 0x00000\n"),
              std::string::npos)
        << *text;
    EXPECT_NE(text->find("row 6 (decoder 3 left)\n"
                         "  words 0x00000 0x40000 0x40000 0x40000 0x40000 0x40000 0x41000 0x40000\n"
                         "  gains  0.0000  0.0000  0.0000  0.0000  0.0000  0.0000  1.0000  0.0000\n"),
              std::string::npos)
        << *text;
    EXPECT_EQ(text->find("row 8"), std::string::npos) << "rows never written are left out";

    // A fresh instrument on the same state folder starts with these words.
    sim::StateDir state = inst().state();
    state.write("downmix-matrix.txt", *text + "row 9\n  words 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0x12345\n");
    sim::Instrument next(sim::BoardDescription(), state);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            EXPECT_EQ(next.fpga().matrix_word(r, c), inst().fpga().matrix_word(r, c)) << r << " " << c;
    EXPECT_EQ(next.fpga().matrix_word(9, 15), 0x12345u);
    EXPECT_NE(next.fpga().matrix_text().find("row 9 (decoder 4 right)\n  words 0x00000"), std::string::npos);
    // Nothing stored in that run: the file is left as it was.
    EXPECT_EQ(next.state().read("downmix-matrix.txt"), state.read("downmix-matrix.txt"));
}

TEST_F(MatrixStateTest, AnUnreadableMatrixFileIsRefusedNamingTheLine)
{
    const struct {
        const char *text;
        const char *error;
    } cases[] = {
        {"# c\nrow 16\n", "downmix-matrix.txt:2: expected 'row N' with N from 0 to 15"},
        {"row 1\n  words 0x1 zz\n", "downmix-matrix.txt:2: expected up to 16 words of 32 bits, not 'zz'"},
        {"words 1\n", "downmix-matrix.txt:1: expected 'row N', then its 'words' and 'gains'"},
        {"row 0\n  words 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n",
         "downmix-matrix.txt:2: expected up to 16 words of 32 bits, not '0'"},
    };
    for (const auto &c : cases) {
        sim::StateDir state;
        state.write("downmix-matrix.txt", c.text);
        try {
            sim::Instrument bad(sim::BoardDescription(), state);
            ADD_FAILURE() << c.text;
        } catch (const sim::BoardError &e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

TEST_F(MatrixStateTest, NoFileUntilTheMatrixIsWritten)
{
    EXPECT_FALSE(inst().state().exists("downmix-matrix.txt"));
}

} // namespace
