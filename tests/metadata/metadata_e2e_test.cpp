// `mezztool -x 'metadata N'` as a user runs it: the dump of what the simulated
// decoders captured, the downmix lines, and the matrix the state folder keeps.
#include "tests/support/run_program.h"
#include "tests/support/mezztool_lines.h"
#include "tools/metadata/metadata_chunk.h"

#include <gtest/gtest.h>

namespace {

using testsupport::grep;
using testsupport::normalize_build_stamp;
using testsupport::run_program;
using testsupport::RunResult;
using testsupport::StateFolder;

const std::string &kStart = testsupport::kMezzStart;

RunResult mezztool(const StateFolder &state, const std::string &line)
{
    RunResult r = run_program(MEZZTOOL, {"mezztool", "-x", line}, state.env());
    r.out = normalize_build_stamp(r.out);
    return r;
}

TEST(MetadataCommand, DumpsTheCaptureThenWritesTheSelectedProgramsGains)
{
    const auto chunk = metadata_chunk::build("segment 8\nbytes 01 02 03\nend\n");
    StateFolder state("mezz.metadata = chunk.bin\n");
    state.write("chunk.bin", std::string(chunk.begin(), chunk.begin() + 64));
    const RunResult r = mezztool(state, "metadata 1");
    EXPECT_EQ(r.out, kStart + "Execute command: \"metadata\"\n"
                              "                   chunk_id = \"meta\"\n"
                              "                 chunk_size = 12 (0x0000000c)\n"
                              "                    version = 1 (0x00000001)\n"
                              "\n"
                              "        metadata_segment_id = 8 (0x00000008)\n"
                              "      metadata_segment_size = 3 (0x00000003)\n"
                              "                 Audio Info\n"
                              "  metadata_segment_checksum = 247 (0x000000f7)\n"
                              "        Calculated checksum = 247 (0x000000f7)\n"
                              "\n"
                              "        metadata_segment_id = 0 (0x00000000)\n"
                              "None (End of subframe)\n"
                              "program_config now 0 (5.1+2) for decoder 0\n"
                              "program selected = 1 (decoder 0)\n"
                              "Calculate decoder 0 downmix gains for program 1\n"
                              "Channel 6 is left   front l = 1.000000, r = 0.000000\n"
                              "Channel 7 is right  front l = 0.000000, r = 1.000000\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    const std::string matrix = state.read("downmix-matrix.txt");
    EXPECT_NE(matrix.find("row 0 (decoder 0 left)\n"
                          "  words 0x00000 0x40000 0x40000 0x40000 0x40000 0x40000 0x41000 0x40000\n"),
              std::string::npos)
        << matrix;
    EXPECT_NE(matrix.find("row 1 (decoder 0 right)\n"
                          "  words 0x00000 0x40000 0x40000 0x40000 0x40000 0x40000 0x40000 0x41000\n"),
              std::string::npos)
        << matrix;
    EXPECT_TRUE(grep(state.trace(), "! ").empty()) << "nothing the hardware would refuse";
}

TEST(MetadataCommand, EveryRunRewritesTheRowsOfTheDecodersConfiguration)
{
    StateFolder state("mezz.decoder0.program_config = 11\n");
    const RunResult first = mezztool(state, "metadata");
    // The default capture: one intact segment of each kind.
    EXPECT_NE(first.out.find("           Dolby E Metadata\n             program_config = 11 (0x0000000b)\n"),
              std::string::npos)
        << first.out;
    EXPECT_NE(first.out.find("Dolby Digital Plus Metadata\n"), std::string::npos);
    EXPECT_NE(first.out.find("None (End of subframe)\nprogram_config now 11 (5.1) for decoder 0\n"
                             "program selected = 0 (decoder 0)\n"
                             "Calculate decoder 0 downmix gains for program 0\n"),
              std::string::npos);
    EXPECT_NE(first.out.find("Downmix overload protection, down scale by 7.66 dB\n"), std::string::npos);
    EXPECT_NE(state.read("downmix-matrix.txt").find("  words 0x006a0 0x40000 0x404af 0x40000 0x404af"),
              std::string::npos);

    // Nothing is remembered between runs: the same command recalculates.
    state.write("board.txt", "mezz.decoder0.program_config = 11\n");
    const RunResult second = mezztool(state, "m 7");
    EXPECT_NE(second.out.find("program_config now 11 (5.1) for decoder 0\nprogram selected = 7 (decoder 0)\n"
                              "Program 7 doesn't exist\n"),
              std::string::npos)
        << second.out;
    EXPECT_EQ(second.status, 2) << "a program the decoder does not have is not a success";
    EXPECT_NE(state.read("downmix-matrix.txt").find("row 0 (decoder 0 left)\n  words 0x00000 0x40000 0x40000"),
              std::string::npos);
}

TEST(MetadataCommand, AFailedCopyIsReportedAndTheDumpGoesOnOverTheEmptyCapture)
{
    // Messages on the link: the two presence reads, then the block read.
    StateFolder state("fail.spi_message = /dev/spidev2.0 3\n");
    const RunResult r = mezztool(state, "metadata 0");
    EXPECT_NE(r.out.find("Execute command: \"metadata\"\nSPI 1: ERROR Reading Mezz FPGA\n"
                         "                   chunk_id = \"" +
                         std::string(4, '\0') +
                         "\"\n"
                         "                 chunk_size = 0 (0x00000000)\n"
                         "                    version = 0 (0x00000000)\n"
                         "\n"
                         "program_config now 0 (5.1+2) for decoder 0\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.err, "Can't send SPI r/w message: Input/output error\n");
    EXPECT_EQ(r.status, 0);
}

} // namespace
