// The JEDEC reader: numbers, CRC-32, fuse packing and what it makes of
// well-formed, vendor-written and broken files.
#include "mezztool/jedec.h"
#include "tests/xp2/jedec_files.h"

#include <gtest/gtest.h>
#include <memory>
#include <random>

namespace {

using testsupport::StateFolder;
using xp2test::generate;
using xp2test::stdout_of;
using xp2test::write_text;

struct Loaded {
    std::string out;
    std::unique_ptr<jedec_bitstream, void (*)(jedec_bitstream *)> b{nullptr, jedec_free};
    std::string data() const
    {
        return b && b->data ? std::string(reinterpret_cast<const char *>(b->data),
                                          static_cast<size_t>(b->rows) * static_cast<size_t>(b->bytes_per_row))
                            : "";
    }
};

Loaded load(const std::string &path)
{
    Loaded l;
    l.out = stdout_of([&] { l.b.reset(jedec_load(path.c_str())); });
    return l;
}

std::string dots(int n) { return std::string(static_cast<size_t>(n), '.'); }

uint32_t crc_bitwise(const std::string &s)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (const char c : s) {
        crc ^= static_cast<uint8_t>(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1u) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

uint32_t crc_of(const std::string &s, uint32_t start = 0)
{
    return crc32_update(start, reinterpret_cast<const uint8_t *>(s.data()), s.size());
}

TEST(Crc32, IsTheStandardCrcInEveryLengthAndChainsAtEverySplit)
{
    EXPECT_EQ(crc_of("123456789"), 0xCBF43926u);
    EXPECT_EQ(crc_of(""), 0u);
    std::mt19937 random(7);
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += static_cast<char>(random());
    for (size_t len = 0; len <= text.size(); ++len)
        ASSERT_EQ(crc_of(text.substr(0, len)), crc_bitwise(text.substr(0, len))) << len;
    for (size_t split = 0; split <= text.size(); ++split)
        ASSERT_EQ(crc_of(text.substr(split), crc_of(text.substr(0, split))), crc_of(text)) << split;
}

TEST(JedecNumber, ScansDigitsOfItsBaseUpToStarLimitOrEnd)
{
    const struct {
        const char *text;
        int limit;
        int base;
        uint32_t value;
        int examined;
    } cases[] = {
        {"12*34", 0, 10, 12, 2},
        {"1A2b*", 0, 16, 0x1A2B, 4},
        {"1A2b*", 0, 10, 12, 4},
        {"1236476*", 0, 10, 1236476, 7},
        {"0000001\r\n", 7, 10, 1, 7},
        {"0000000 0101", 7, 10, 0, 7},
        {"0\r\n", 7, 10, 0, 3},
        {"1 2,3\r\n", 0, 10, 123, 7},
        {"FFFFFFFF*", 0, 16, 0xFFFFFFFF, 8},
        {"4294967297", 0, 10, 1, 10}, // wraps at 32 bits
        {"", 0, 10, 0, 0},
    };
    for (const auto &c : cases) {
        uint32_t v = 0xDEADBEEF;
        EXPECT_EQ(jedec_number(c.text, c.limit, c.base, &v), c.examined) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
}

// Line ends as LF (--lf), CR LF (the generator's default) or CR alone, as
// old Mac exports have them.
std::string cr_only(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\n' && i > 0 && text[i - 1] == '\r'))
            out += text[i];
    return out;
}

TEST(JedecLoad, GeneratedFilesOfEveryLayoutAndLineEndPackToTheSameRows)
{
    StateFolder dir;
    std::string reference;
    for (const char *layout : {"vendor", "wrapped", "rows"})
        for (const char *ends : {"CR LF", "LF", "CR"}) {
            SCOPED_TRACE(std::string(layout) + ", " + ends);
            std::vector<std::string> args = {"--layout", layout, "--seed", "5", "--usercode", "1234ABCD"};
            if (std::string(ends) == "LF")
                args.push_back("--lf");
            const auto g = generate(dir, "g.jed", args);
            const std::string path =
                std::string(ends) == "CR" ? write_text(dir, "cr.jed", cr_only(xp2test::read_all(g.path))) : g.path;
            const auto l = load(path);
            char crc_line[64];
            snprintf(crc_line, sizeof crc_line, "CRC32 of data: 0x%08x\n", g.crc);
            EXPECT_EQ(l.out, "Found start of JEDEC data\n"
                             "Found a matching device, LFXP2-5E\n"
                             "Reading bitstream data: " +
                                 dots(15) + " OK\n" + crc_line +
                                 "Read usercode: 0x1234abcd (not used)\n"
                                 "Reached end of JEDEC data\n");
            ASSERT_TRUE(l.b && l.b->data);
            EXPECT_EQ(l.data(), g.packed);
            EXPECT_EQ(l.b->crc, g.crc);
            EXPECT_EQ(l.b->usercode, 0x1234ABCDu);
            EXPECT_EQ(l.b->fuse_count, 1236476);
            EXPECT_EQ(l.b->file, nullptr);
            if (reference.empty())
                reference = g.packed;
            EXPECT_EQ(g.packed, reference);
        }
}

TEST(JedecLoad, EveryXp2DeviceIsRecognisedAndSized)
{
    // The parts' own figures: rows, fuses per row, bytes per packed row
    // (the fuses rounded up with the part's pad bits), dots while reading.
    const struct {
        const char *name;
        int rows;
        int bits_per_row;
        int bytes_per_row;
        int dots;
    } devices[] = {
        {"LFXP2-5E", 1938, 638, 80, 15},   {"LFXP2-8E", 2532, 772, 97, 19},   {"LFXP2-17E", 1658, 2188, 274, 12},
        {"LFXP2-30E", 2252, 2644, 331, 17}, {"LFXP2-40E", 2454, 3384, 423, 19},
    };
    StateFolder dir;
    for (const auto &d : devices) {
        const auto g = generate(dir, "d.jed", {"--device", d.name, "--layout", "rows", "--seed", "3"});
        const auto l = load(g.path);
        ASSERT_TRUE(l.b && l.b->data) << d.name << l.out;
        EXPECT_NE(l.out.find(std::string("Found a matching device, ") + d.name + "\n"), std::string::npos);
        EXPECT_NE(l.out.find("Reading bitstream data: " + dots(d.dots) + " OK\n"), std::string::npos) << d.name;
        EXPECT_EQ(l.b->rows, d.rows) << d.name;
        EXPECT_EQ(l.b->bits_per_row, d.bits_per_row) << d.name;
        EXPECT_EQ(l.b->bytes_per_row, d.bytes_per_row) << d.name;
        ASSERT_NE(jedec_device(l.b.get()), nullptr) << d.name;
        EXPECT_STREQ(jedec_device(l.b.get())->name, d.name);
        EXPECT_EQ(l.data(), g.packed) << d.name;
        EXPECT_EQ(l.data().size(), static_cast<size_t>(d.rows) * d.bytes_per_row) << d.name;
    }
}

TEST(JedecLoad, DefectiveFilesGiveARecordWithoutData)
{
    StateFolder dir;
    const struct {
        const char *defect;
        const char *message;
    } cases[] = {
        {"short", "Reading bitstream data: ...............\nReached end of bitstream data prematurely!\n"
                  "Read usercode: 0xffffffff (not used)\nReached end of JEDEC data\n"},
        {"truncated", "Reading bitstream data: .......\nError reading bitstream data!\n"},
        {"fuse-count", "No matching device - reading to end of data\nread 15504 lines\n"
                       "Read usercode: 0xffffffff (not used)\nReached end of JEDEC data\n"},
    };
    for (const auto &c : cases) {
        const auto g = generate(dir, "bad.jed", {"--defect", c.defect});
        const auto l = load(g.path);
        ASSERT_TRUE(l.b) << c.defect;
        EXPECT_EQ(l.b->data, nullptr) << c.defect;
        EXPECT_EQ(l.b->crc, 0u) << c.defect;
        EXPECT_NE(l.out.find(c.message), std::string::npos) << c.defect << "\n" << l.out;
        EXPECT_EQ(l.out.rfind("CRC32"), std::string::npos) << c.defect;
    }
}

// A hand-made LFXP2-5E array: row 0 all ones, the rest a pattern.
std::string array_bits()
{
    std::string bits(1938u * 638u, '0');
    for (size_t i = 0; i < bits.size(); ++i)
        bits[i] = i < 638 || i % 7 == 3 ? '1' : '0';
    return bits;
}

TEST(JedecLoad, FieldsAndLineBreaksAsFilesAndHandEditsHaveThem)
{
    const std::string bits = array_bits();
    auto broken_up = [&bits](size_t every, const std::string &between) {
        std::string s;
        for (size_t i = 0; i < bits.size(); i += every)
            s += bits.substr(i, every) + between;
        return s;
    };
    StateFolder dir;
    const auto plain = load(write_text(dir, "plain.jed", "\x02\nQF1236476*\nL0000000\n" + bits + "*\n\x03"));
    ASSERT_TRUE(plain.b && plain.b->data) << plain.out;
    // A row of 638 ones: 79 bytes 0xFF and its last 6 bits in bits 7-2.
    EXPECT_EQ(plain.data().substr(0, 80), std::string(79, '\xFF') + "\xFC");
    EXPECT_EQ(static_cast<uint8_t>(plain.data()[80]), 0x20u); // fuses 638..645: 0010 0000
    EXPECT_EQ(plain.out, "Found start of JEDEC data\nFound a matching device, LFXP2-5E\nReading bitstream data: " +
                             dots(15) + " OK\nCRC32 of data: " +
                             [&] {
                                 char b[16];
                                 snprintf(b, sizeof b, "0x%08x", plain.b->crc);
                                 return std::string(b);
                             }() +
                             "\nReached end of JEDEC data\n");

    const struct {
        const char *what;
        std::string text;
    } same[] = {
        {"lines of 1 with CR LF", "\x02*\r\nQF1236476*\r\nL0000000\r\n" + broken_up(1, "\r\n") + "*\r\n\x03"},
        {"lines of 1 with CR", "\x02*\rQF1236476*\rL0000000\r" + broken_up(1, "\r") + "*\r\x03"},
        {"CR, LF and CR LF mixed", "\x02\rQF1236476*\nL0000000\r\n" + broken_up(97, "\r") + "*\n\x03"},
        {"lines of 333 with spaces", "\x02\nQF1236476*\nL0000000\n" + broken_up(333, " \t \n") + "*\n\x03"},
        {"address L0 and text around", "QF1*\nL0\n1111\n\x03\nnoise\n\x02\nNOTE x*\nQF1236476*\nL0\n" + bits +
                                           "*\n\x03\nQF1\nL0\n10101*\n"},
        {"an ignored field before the array", "\x02\nQF1236476*\nL0000001\n0101*\nQP1\nL0000000\n" + bits + "*\n\x03"},
        {"the rest of the last row's line", "\x02\nQF1236476*\nL0000000\n" + bits + "1111*\n\x03"},
    };
    for (const auto &c : same) {
        const auto l = load(write_text(dir, "same.jed", c.text));
        ASSERT_TRUE(l.b && l.b->data) << c.what << "\n" << l.out;
        EXPECT_EQ(l.data(), plain.data()) << c.what;
    }

    // Each failure names its line and what was expected there.
    const struct {
        const char *what;
        std::string text;
        const char *out;
        const char *problem;
    } none[] = {
        {"no STX", "QF1236476*\nL0000000\n" + bits + "*\n", "",
         "end of the file after line 3: expected a line starting with STX (0x02), the start of the data"},
        {"no L field at address 0", "\x02\nQF1236476*\nL0000003\n" + bits + "*\n\x03",
         "Found start of JEDEC data\nReached end of JEDEC data\n",
         "line 5: the data ends (ETX) without the fuse field at address 0 (L0) expected in it"},
        {"neither L0 nor ETX", "\x02\rQF1236476*\r", "Found start of JEDEC data\n",
         "end of the file after line 2: expected the fuse field at address 0 (L0)"},
        {"rows x bits is no fuse count", "\x02\nQF1236444*\nL0000000\n" + broken_up(638, "\n") + "*\n\x03",
         "Found start of JEDEC data\nNo matching device - reading to end of data\nread 1938 lines\n"
         "Reached end of JEDEC data\n",
         "line 3: fuse data at address 0, but QF1236444 before it is no XP2 device's fuse count"},
        // The line that ends the count (here the ETX) is not looked at.
        {"no QF before the L field", "\x02\nL0\n" + bits + "*\n\x03\n",
         "Found start of JEDEC data\nNo matching device - reading to end of data\nread 1 lines\n",
         "line 2: fuse data at address 0, expected a QF field (the fuse count) before it"},
        {"one fuse short", "\x02\nQF1236476*\nL0000000\n" + bits.substr(1) + "*\nUH7*\n\x03",
         "Found start of JEDEC data\nFound a matching device, LFXP2-5E\nReading bitstream data: ...............\n"
         "Reached end of bitstream data prematurely!\nRead usercode: 0x00000007 (not used)\n"
         "Reached end of JEDEC data\n",
         "line 4: '*' after 1937 of the LFXP2-5E's 1938 rows and 637 of the next row's 638 fuses: expected more fuses"},
        {"cut in row 300", "\x02\r\nQF1236476*\r\nL0000000\r\n" + broken_up(638, "\r\n").substr(0, 300 * 640 + 12),
         "Found start of JEDEC data\nFound a matching device, LFXP2-5E\nReading bitstream data: ..\n"
         "Error reading bitstream data!\n",
         "end of the file after line 304, 300 of the LFXP2-5E's 1938 rows and 12 of the next row's 638 fuses: "
         "expected more fuses"},
        {"empty file", "", "", "end of the file after line 0: expected a line starting with STX (0x02), the start of "
                               "the data"},
    };
    for (const auto &c : none) {
        const auto l = load(write_text(dir, "none.jed", c.text));
        ASSERT_TRUE(l.b) << c.what;
        EXPECT_EQ(l.b->data, nullptr) << c.what;
        EXPECT_EQ(l.out, c.out) << c.what;
        EXPECT_STREQ(l.b->problem, c.problem) << c.what;
    }
}

// The transmission checksum after the ETX, made right again after an edit
// (the sum of the bytes from STX to ETX as the text stands).
std::string resealed(const std::string &text)
{
    const auto stx = text.find('\x02');
    const auto etx = text.find('\x03');
    unsigned sum = 0;
    for (size_t i = stx; i <= etx; ++i)
        sum += static_cast<unsigned char>(text[i]);
    char digits[8];
    snprintf(digits, sizeof digits, "%04X", sum & 0xFFFFu);
    return text.substr(0, etx + 1) + digits + text.substr(etx + 5);
}

std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Corruptions of a generated file with both checksums (CR LF, the fuse
// checksum over the rows and the 32 fuses of the field beyond them): each is
// refused, naming what it expected and what it found; the edits that keep
// the file what it was still load.
TEST(JedecLoad, ChecksumsAndTheNumbersOfTheFieldsAreChecked)
{
    StateFolder dir;
    const auto g = generate(dir, "sealed.jed", {"--seed", "9"});
    const std::string good = xp2test::read_all(g.path);
    const auto c_at = good.find("\r\nC") + 2;
    const std::string c_field = good.substr(c_at, good.find('*', c_at) - c_at); // "CB636"
    const auto c_value = static_cast<unsigned>(std::stoul(c_field.substr(1), nullptr, 16));
    const std::string sent = good.substr(good.find('\x03') + 1, 4);
    const std::string extra = "L1236444\r\n" + std::string(32, '1') + "*\r\n";
    const auto fuse0 = good.find("L0000000\r\n") + 10;
    std::string flipped = good;
    flipped[fuse0] = good[fuse0] == '0' ? '1' : '0';

    const auto hex4 = [](unsigned v) {
        char b[8];
        snprintf(b, sizeof b, "%04X", v & 0xFFFFu);
        return std::string(b);
    };
    const auto sum_mismatch = [&](const char *line, const std::string &given, unsigned sum) {
        return std::string("line ") + line + ": fuse checksum " + given + ", but the 1236476 fuses sum to " + hex4(sum) +
               ": expected C" + hex4(sum);
    };
    const char other_sent[] = "0001";

    const struct {
        const char *what;
        std::string text;
        std::string problem; // empty: the file loads
    } cases[] = {
        // Fuse 0 is bit 0 of the first fuse byte; fuse 1236444, the first beyond the rows, bit 4 of its byte.
        {"one fuse of the rows flipped", resealed(flipped),
         sum_mismatch("15518", c_field, good[fuse0] == '0' ? c_value + 1 : c_value - 1)},
        {"one fuse beyond the rows flipped",
         resealed(replaced(good, extra, "L1236444\r\n0" + std::string(31, '1') + "*\r\n")),
         sum_mismatch("15518", c_field, c_value - 0x10)},
        {"a wrong fuse checksum", resealed(replaced(good, c_field + "*", "C" + hex4(c_value + 1) + "*")),
         sum_mismatch("15518", "C" + hex4(c_value + 1), c_value)},
        // Without the field the 32 fuses beyond the rows (four bytes 0xFF) take the default.
        {"fuses beyond the rows left to the default 0", resealed(replaced(good, extra, "")),
         sum_mismatch("15516", c_field, c_value - 4 * 0xFF)},
        {"fuses beyond the rows left to the default 1", resealed(replaced(replaced(good, extra, ""), "F0*", "F1*")), ""},
        {"a wrong transmission checksum", replaced(good, "\x03" + sent, "\x03" + std::string(other_sent)),
         "line 15520: transmission checksum 0001 after ETX, but the bytes from STX to ETX sum to " + sent + " (" + sent +
             " with CR LF line ends)"},
        {"a note changed", replaced(good, "NOTE PINS CLK", "NOTE PINS CLJ"),
         "line 15520: transmission checksum " + sent + " after ETX, but the bytes from STX to ETX sum to " +
             hex4(std::stoul(sent, nullptr, 16) - 1) + " (" + hex4(std::stoul(sent, nullptr, 16) - 1) +
             " with CR LF line ends)"},
        {"no transmission checksum", good.substr(0, good.find('\x03') + 1) + "\r\n", ""},
        {"a transmission checksum of 0000", replaced(good, "\x03" + sent, "\x03" "0000"), ""},
        {"no fuse checksum", resealed(replaced(good, c_field + "*\r\n", "")), ""},
        {"a transmission checksum that is no number", replaced(good, "\x03" + sent, "\x03" "D6EZ"),
         "line 15520: transmission checksum field 'D6EZ': expected 4 hex digits after ETX"},
        {"no ETX", good.substr(0, good.find('\x03')),
         "end of the file after line 15519: expected ETX (0x03), the end of the data"},
        {"a fuse count that wraps at 32 bits", replaced(good, "QF1236476*", "QF4296203772*"),
         "line 7: QF field 'QF4296203772': expected the fuse count in decimal digits, at most 2147483647"},
        {"a fuse count with letters", replaced(good, "QF1236476*", "QF1x2y3z6476*"),
         "line 7: QF field 'QF1x2y3z6476': expected the fuse count in decimal digits, at most 2147483647"},
        {"a fuse count of 65 characters", replaced(good, "QF1236476*", "QF" + std::string(58, '0') + "1236476*"),
         "line 7: QF field longer than 64 characters: expected the fuse count in decimal digits, at most 2147483647"},
        {"a second fuse count", resealed(replaced(good, "QF1236476*\r\n", "QF1236476*\r\nQF1236476*\r\n")),
         "line 8: a second QF field: expected one fuse count, given on line 7"},
        {"an address with a letter", replaced(good, "L0000000", "L00000O0"),
         "line 10: L field 'L00000O0': expected a fuse address in decimal digits"},
        {"an address beyond the fuse count", replaced(good, "L1236444", "L1236476"),
         "line 15516: fuse field L1236476: expected an address below the fuse count QF1236476"},
        {"a field that goes past the last fuse", replaced(good, extra, "L1236444\r\n" + std::string(33, '1') + "*\r\n"),
         "line 15517: the fuse field L1236444 of line 15516 goes on past the last fuse: expected at most QF1236476 fuses"},
        {"a fuse field before the fuse count", resealed(replaced(good, "QF1236476*", "L0000005\r\n01*\r\nQF1236476*")),
         "line 7: a fuse field before the QF field: expected the fuse count first"},
        {"a usercode beyond 32 bits", replaced(good, "UHFFFFFFFF*", "UH1FFFFFFFF*"),
         "line 15519: UH field 'UH1FFFFFFFF': expected the usercode in hex digits, at most FFFFFFFF"},
        {"a usercode with a letter", replaced(good, "UHFFFFFFFF*", "UHFFFFFFFG*"),
         "line 15519: UH field 'UHFFFFFFFG': expected the usercode in hex digits, at most FFFFFFFF"},
        {"a fuse checksum beyond 16 bits", replaced(good, c_field + "*", "C1" + c_field.substr(1) + "*"),
         "line 15518: C field 'C1" + c_field.substr(1) + "': expected the fuse checksum in hex digits, at most FFFF"},
        {"a default that is no fuse", replaced(good, "F0*", "F2*"),
         "line 9: F field 'F2': expected 0 or 1, the state of the fuses no field gives"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto l = load(write_text(dir, "case.jed", c.text));
        ASSERT_TRUE(l.b);
        if (c.problem.empty()) {
            EXPECT_TRUE(l.b->data != nullptr) << l.b->problem;
            EXPECT_TRUE(l.data() == g.packed);
            continue;
        }
        EXPECT_EQ(l.b->data, nullptr);
        EXPECT_EQ(l.b->crc, 0u);
        EXPECT_EQ(std::string(l.b->problem), c.problem);
    }
}

TEST(JedecLoad, AFileThatCannotBeOpenedOrIsNoRegularFileGivesNoRecord)
{
    const auto l = load("/nonexistent/design.jed");
    EXPECT_EQ(l.b, nullptr);
    EXPECT_EQ(l.out, "Can't open file \"/nonexistent/design.jed\"\n");
    testing::internal::CaptureStderr();
    const auto d = load("/dev/null");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "'/dev/null' is a character device, not a regular file\n");
    EXPECT_EQ(d.b, nullptr);
    EXPECT_EQ(d.out, "");
}

TEST(JedecLoad, VendorFilesLoadWithTheirOwnFuseChecksum)
{
    for (const char *name : {"lfxp2-5e-design-a.jed", "lfxp2-5e-design-b.jed"}) {
        const std::string path = xp2test::vendor_file(name);
        if (path.empty())
            GTEST_SKIP() << "the vendor's JEDEC files are not on this machine";
        const auto l = load(path);
        ASSERT_TRUE(l.b && l.b->data) << l.out;
        EXPECT_NE(l.out.find("Found a matching device, LFXP2-5E\nReading bitstream data: " + dots(15) + " OK\n"),
                  std::string::npos);
        EXPECT_NE(l.out.find("Read usercode: 0xffffffff (not used)\nReached end of JEDEC data\n"), std::string::npos);
        // Written out again by the generator, the rows give the vendor's fuse checksum back.
        StateFolder dir;
        dir.write("rows.bin", l.data());
        const auto again = generate(dir, "again.jed", {"--from", dir.path() + "/rows.bin"});
        EXPECT_EQ(again.packed, l.data());
        EXPECT_EQ(again.crc, l.b->crc);
        const std::string vendor = xp2test::read_all(path);
        const std::string ours = xp2test::read_all(again.path);
        const auto checksum = [](const std::string &text) { return text.substr(text.find("\nC") + 1, 6); };
        EXPECT_EQ(checksum(ours), checksum(vendor)) << name;
    }
}

} // namespace
