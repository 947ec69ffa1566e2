// The metadata dump's walk over captures built by the chunk generator: the
// field lines, the checksums, the chunk and segment bounds, and the end of
// the capture.
#include "mezztool/metadata.h"
#include "tests/support/run_program.h"
#include "tools/metadata/metadata_chunk.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string walk(const std::vector<uint8_t> &capture)
{
    std::copy(capture.begin(), capture.end(), metadata_capture);
    ::testing::internal::CaptureStdout();
    metadata_walk();
    return ::testing::internal::GetCapturedStdout();
}

std::string walk(const std::string &description) { return walk(metadata_chunk::build(description)); }

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

std::vector<std::string> lines_with(const std::string &text, const std::string &needle)
{
    std::vector<std::string> out;
    for (const auto &l : lines_of(text))
        if (l.find(needle) != std::string::npos)
            out.push_back(l);
    return out;
}

TEST(MetadataWalk, PrintsEverySegmentKindFieldByField)
{
    const std::string out = walk(R"(
chunk_id meta
version 2
segment 1
  bytes 0b 03
  fill 116 0
segment 3
  bytes 01 02 03 00 04 05 06 07 08 09 0a 00 00 00 0b 0c
  fill 21 0
  text 32 "Main programme"
segment 7
  fill 96 0x11
segment 8
  bytes 01 02 03
segment 2
  bytes aa
end
)");
    const std::string text = std::string("Main programme") + std::string(18, '\0');
    const std::string expected = "                   chunk_id = \"meta\"\n"
                                 "                 chunk_size = 312 (0x00000138)\n"
                                 "                    version = 2 (0x00000002)\n"
                                 "\n"
                                 "        metadata_segment_id = 1 (0x00000001)\n"
                                 "      metadata_segment_size = 118 (0x00000076)\n"
                                 "           Dolby E Metadata\n"
                                 "             program_config = 11 (0x0000000b)\n"
                                 "            frame_rate_code = 3 (0x00000003)\n"
                                 "                 e_reserved  (2)\n"
                                 "          e_SMPTE_time_code  (8)\n"
                                 "                 e_reserved  (1)\n"
                                 "                 e_reserved  (25)\n"
                                 "    Reserved_for_future_use  (80)\n"
                                 "  metadata_segment_checksum = 124 (0x0000007c)\n"
                                 "        Calculated checksum = 124 (0x0000007c)\n"
                                 "\n"
                                 "        metadata_segment_id = 3 (0x00000003)\n"
                                 "      metadata_segment_size = 69 (0x00000045)\n"
                                 "     Dolby Digital Metadata\n"
                                 "             ac3_program_id = 1 (0x00000001)\n"
                                 "               program_info = 2 (0x00000002)\n"
                                 "              datarate_info = 3 (0x00000003)\n"
                                 "                   reserved  (1)\n"
                                 "            surround_config = 4 (0x00000004)\n"
                                 "              dialnorm_info = 5 (0x00000005)\n"
                                 "                ac3_langcod = 6 (0x00000006)\n"
                                 "            audio_prod_info = 7 (0x00000007)\n"
                                 "             ext_bsi1_word1 = 8 (0x00000008)\n"
                                 "             ext_bsi1_word2 = 9 (0x00000009)\n"
                                 "             ext_bsi2_word1 = 10 (0x0000000a)\n"
                                 "                   reserved  (1)\n"
                                 "                   reserved  (1)\n"
                                 "                   reserved  (1)\n"
                                 "                 ac3_compr1 = 11 (0x0000000b)\n"
                                 "                ac3_dynrng1 = 12 (0x0000000c)\n"
                                 "    Reserved_for_future_use  (21)\n"
                                 "   program_description_text = \"" +
                                 text +
                                 "\"\n"
                                 "  metadata_segment_checksum = 254 (0x000000fe)\n"
                                 "        Calculated checksum = 254 (0x000000fe)\n"
                                 "\n"
                                 "        metadata_segment_id = 7 (0x00000007)\n"
                                 "      metadata_segment_size = 96 (0x00000060)\n"
                                 "Dolby Digital Plus Metadata\n"
                                 "                       NULL  (96)\n"
                                 "  metadata_segment_checksum = 64 (0x00000040)\n"
                                 "        Calculated checksum = 64 (0x00000040)\n"
                                 "\n"
                                 "        metadata_segment_id = 8 (0x00000008)\n"
                                 "      metadata_segment_size = 3 (0x00000003)\n"
                                 "                 Audio Info\n"
                                 "  metadata_segment_checksum = 247 (0x000000f7)\n"
                                 "        Calculated checksum = 247 (0x000000f7)\n"
                                 "\n"
                                 "        metadata_segment_id = 2 (0x00000002)\n"
                                 "      metadata_segment_size = 1 (0x00000001)\n"
                                 "                   Reserved\n"
                                 "  metadata_segment_checksum = 85 (0x00000055)\n"
                                 "        Calculated checksum = 85 (0x00000055)\n"
                                 "\n"
                                 "        metadata_segment_id = 0 (0x00000000)\n"
                                 "None (End of subframe)\n";
    EXPECT_EQ(out, expected);
}

TEST(MetadataWalk, AllZeroCaptureShowsTheHeaderAndNoSegment)
{
    const std::string out = walk(std::vector<uint8_t>(METADATA_CAPTURE_SIZE, 0));
    EXPECT_EQ(out, std::string("                   chunk_id = \"") + std::string(4, '\0') +
                       "\"\n"
                       "                 chunk_size = 0 (0x00000000)\n"
                       "                    version = 0 (0x00000000)\n"
                       "\n");
}

TEST(MetadataWalk, StoredAndComputedChecksumsAgreeOnlyForIntactSegments)
{
    const struct {
        const char *segment;
        const char *stored;
        const char *computed;
    } cases[] = {
        // Intact segments of every kind agree.
        {"segment 1\nfill 118 0xff", "0 (0x00000000)", "0 (0x00000000)"},
        {"segment 3\nfill 37 7\ntext 32 \"x\"", "64 (0x00000040)", "64 (0x00000040)"},
        {"segment 8\nbytes 80 80", "254 (0x000000fe)", "254 (0x000000fe)"},
        {"segment 200\nfill 300 1", "168 (0x000000a8)", "168 (0x000000a8)"},
        // Damaged: the stored byte is one off, or arbitrary.
        {"segment 7\nfill 96 0x11\nchecksum wrong", "65 (0x00000041)", "64 (0x00000040)"},
        {"segment 1\nfill 118 0\nchecksum 0", "0 (0x00000000)", "138 (0x0000008a)"},
        // Size 0x0123, 291 bytes summing to 0x10: the sum starts at 0x23 (the
        // size's high byte does not count).
        {"segment 7\nbytes 10\nfill 290 0\nchecksum 0xcd", "205 (0x000000cd)", "205 (0x000000cd)"},
        // A Dolby E segment is read by its table whatever its size says: the
        // sum starts at the size's low byte but covers the 118 table bytes.
        {"segment 1\nsize 5\nfill 118 1", "133 (0x00000085)", "133 (0x00000085)"},
        {"segment 1\nsize 0x0205\nfill 118 1\nchecksum 133", "133 (0x00000085)", "133 (0x00000085)"},
    };
    for (const auto &c : cases) {
        const std::string out = walk(std::string(c.segment) + "\nend\n");
        const auto stored = lines_with(out, "metadata_segment_checksum = ");
        const auto computed = lines_with(out, "Calculated checksum = ");
        ASSERT_EQ(stored.size(), 1u) << c.segment << "\n" << out;
        ASSERT_EQ(computed.size(), 1u) << c.segment;
        EXPECT_EQ(stored[0], std::string("  metadata_segment_checksum = ") + c.stored) << c.segment;
        EXPECT_EQ(computed[0], std::string("        Calculated checksum = ") + c.computed) << c.segment;
    }
}

TEST(MetadataWalk, SegmentsEndAtTheChunkSizeOrAnIdentifierOfZero)
{
    const struct {
        const char *description;
        std::vector<std::string> ids; // the metadata_segment_id values printed, in order
        bool end_of_subframe;
    } cases[] = {
        // The header itself ends at offset 12.
        {"chunk_size 4\nsegment 8\nbytes 01\nend", {}, false},
        {"chunk_size 0\nsegment 8\nbytes 01\nend", {}, false},
        // The bound is tested before each identifier only: a segment that begins
        // inside it is read to its end.
        {"chunk_size 5\nsegment 8\nbytes 01\nsegment 9\nend", {"8"}, false},
        {"chunk_size 11\nsegment 8\nbytes 01\nsegment 9\nend", {"8", "9"}, false},
        // An identifier of 0 ends the walk even when the chunk goes on.
        {"chunk_size 1000\nend\nsegment 8\nbytes 01", {"0"}, true},
        // Fixed tables decide the length of Dolby E and Dolby Digital segments:
        // the next identifier follows 1 + 2 + 118 + 1 and 1 + 2 + 69 + 1 bytes.
        {"segment 1\nsize 5\nfill 118 0\nsegment 3\nsize 500\nfill 69 0\nsegment 4\nend", {"1", "3", "4", "0"}, true},
    };
    for (const auto &c : cases) {
        const std::string out = walk(std::string(c.description) + "\n");
        std::vector<std::string> ids;
        for (const auto &l : lines_with(out, "metadata_segment_id = "))
            ids.push_back(l.substr(l.find("= ") + 2, l.find(" (") - l.find("= ") - 2));
        EXPECT_EQ(ids, c.ids) << c.description << "\n" << out;
        EXPECT_EQ(out.find("None (End of subframe)\n") != std::string::npos, c.end_of_subframe) << c.description;
        EXPECT_EQ(out.find("End of capture"), std::string::npos) << c.description;
    }
}

TEST(MetadataWalk, NumbersPrintSignedDecimalBesideTheirHexDigits)
{
    const std::string out = walk("chunk_size 4\nversion 0x80000000\n");
    EXPECT_NE(out.find("                    version = -2147483648 (0x80000000)\n"), std::string::npos) << out;
    const std::string all_ones = walk("chunk_size 4\nversion 0xffffffff\n");
    EXPECT_NE(all_ones.find("                    version = -1 (0xffffffff)\n"), std::string::npos) << all_ones;
}

// Whatever the sizes ask for, the walk stops at the end of the 1024-byte
// capture, says so on a line of its own and prints nothing after it: a
// segment cut short gets no checksum lines.  (The sanitizer build checks that
// nothing past the capture is read.)
TEST(MetadataWalk, StopsCleanlyAtTheEndOfTheCapture)
{
    const struct {
        const char *description;
        const char *last_field; // the last field line printed before the end
        const char *end_line;
    } cases[] = {
        // The chunk claims more than the capture holds; segments fill it exactly.
        {"chunk_size 0xffffffff\nsegment 2\nfill 1008 0",
         "        Calculated checksum = 16 (0x00000010)",
         "End of capture: metadata_segment_id at offset 1024 needs 1 byte, only 0 left"},
        // A segment's size reaches past the capture: its payload is not read.
        {"chunk_size 0xffffffff\nsegment 9\nsize 2000\nfill 100 1\nchecksum 0",
         "                   Reserved",
         "End of capture: segment payload at offset 15 needs 2000 bytes, only 1009 left"},
        {"chunk_size 0xffffffff\nsegment 7\nsize 0xffff\nfill 3 1\nchecksum 0",
         "Dolby Digital Plus Metadata",
         "End of capture: NULL at offset 15 needs 65535 bytes, only 1009 left"},
        // The fixed Dolby E table starts near the end and runs past it.
        {"chunk_size 0xffffffff\nsegment 2\nfill 934 0\nraw 01 76 00 0b 03",
         "                 e_reserved  (25)",
         "End of capture: Reserved_for_future_use at offset 991 needs 80 bytes, only 33 left"},
        // The Dolby Digital text is cut by the end.
        {"chunk_size 0xffffffff\nsegment 2\nfill 949 0\nraw 03 45 00",
         "    Reserved_for_future_use  (21)",
         "End of capture: program_description_text at offset 1005 needs 32 bytes, only 19 left"},
        // Only the checksum of the last segment is missing.
        {"chunk_size 0xffffffff\nsegment 2\nfill 1000 0\nraw 08 05 00 01 02 03 04 05",
         "                 Audio Info",
         "End of capture: metadata_segment_checksum at offset 1024 needs 1 byte, only 0 left"},
        // The two size bytes do not fit.
        {"chunk_size 0xffffffff\nsegment 2\nfill 1006 0\nraw 08 05",
         "        metadata_segment_id = 8 (0x00000008)",
         "End of capture: metadata_segment_size at offset 1023 needs 2 bytes, only 1 left"},
    };
    for (const auto &c : cases) {
        const auto lines = lines_of(walk(std::string(c.description) + "\n"));
        ASSERT_GE(lines.size(), 2u) << c.description;
        EXPECT_EQ(lines.back(), c.end_line) << c.description;
        const std::string &before = lines[lines.size() - 2].empty() ? lines[lines.size() - 3] : lines[lines.size() - 2];
        EXPECT_EQ(before, c.last_field) << c.description;
        EXPECT_EQ(lines_with(walk(std::string(c.description) + "\n"), "End of capture").size(), 1u);
    }
    // A chunk that ends exactly at the end of the capture is not cut short.
    const auto exact = lines_of(walk("chunk_size 1016\nsegment 2\nfill 1008 0\n"));
    EXPECT_EQ(exact.back(), "");
    EXPECT_EQ(exact[exact.size() - 2], "        Calculated checksum = 16 (0x00000010)");
}

TEST(MetadataChunk, RefusesDescriptionsItCannotBuildNamingTheLine)
{
    const struct {
        const char *description;
        const char *error;
    } cases[] = {
        {"version 1\nbytes 01\n", "line 2: 'bytes' belongs to a segment"},
        {"segment 0\n", "line 1: segment 0 is the end of the subframe: write 'end'"},
        {"segment 256\n", "line 1: expected a number up to 255, not '256'"},
        {"segment 1\nbytes 1g\n", "line 2: expected hex bytes, not '1g'"},
        {"segment 1\nsize 0x10000\n", "line 2: expected a number up to 65535, not '0x10000'"},
        {"segment 2\nfill 1020 0\n", "the chunk takes 1036 bytes; the capture holds 1024"},
        {"frobnicate\n", "line 1: unknown item 'frobnicate'"},
        {"chunk_id \"abc\n", "line 1: missing closing quote"},
    };
    for (const auto &c : cases) {
        try {
            metadata_chunk::build(c.description);
            ADD_FAILURE() << "built: " << c.description;
        } catch (const metadata_chunk::DescriptionError &e) {
            EXPECT_STREQ(e.what(), c.error) << c.description;
        }
    }
}

} // namespace

namespace {

TEST(Mkmetadata, WritesTheWholeCaptureOrNamesTheFileAndLine)
{
    testsupport::StateFolder dir;
    dir.write("good.txt", "segment 8\nbytes 01 02 03\nend\n");
    dir.write("bad.txt", "segment 8\nchecksum maybe\n");
    const auto good = testsupport::run_program(MKMETADATA, {"mkmetadata", dir.path() + "/good.txt", dir.path() + "/c.bin"});
    EXPECT_EQ(good.status, 0) << good.err;
    const auto expected = metadata_chunk::build("segment 8\nbytes 01 02 03\nend\n");
    EXPECT_EQ(dir.read("c.bin"), std::string(expected.begin(), expected.end()));
    EXPECT_EQ(dir.read("c.bin").size(), 1024u);

    const auto bad = testsupport::run_program(MKMETADATA, {"mkmetadata", dir.path() + "/bad.txt", dir.path() + "/d.bin"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, dir.path() + "/bad.txt: line 2: expected a number up to 255, not 'maybe'\n");
    EXPECT_EQ(dir.read("d.bin"), "") << "nothing written";

    const auto usage = testsupport::run_program(MKMETADATA, {"mkmetadata"});
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.err, "usage: mkmetadata DESCRIPTION OUTPUT\n");
}

} // namespace
