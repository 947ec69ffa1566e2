// What -f and the console's file command send as a user runs them: the size
// announced is the size sent, also for files that report none, and a name
// the mezzanine keeps no file under is refused before the board is touched.
#include "tests/support/run_program.h"
#include "tests/support/mezztool_lines.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using testsupport::grep;
using testsupport::RunResult;
using testsupport::StateFolder;

const std::string &kStart = testsupport::kMezzStart;

RunResult mezztool(const StateFolder &state, std::vector<std::string> args)
{
    args.insert(args.begin(), "mezztool");
    RunResult r = testsupport::run_program(MEZZTOOL, args, state.env());
    r.out = testsupport::normalize_build_stamp(r.out);
    return r;
}

TEST(MezztoolFileSize, FileThatReportsNoSizeIsAnnouncedWithTheBytesSent)
{
    // mezztool's own status: its size reads as 0, its contents are its own.
    StateFolder state;
    const RunResult r = mezztool(state, {"-f", "/proc/self/status"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string announced = r.out.substr(r.out.find("Send file 'status', ") + 20);
    const std::string n = announced.substr(0, announced.find(' '));
    EXPECT_GT(std::stoi(n), 100);
    EXPECT_NE(r.out.find(" OK\nSent " + n + " bytes\n"), std::string::npos) << r.out;
    const auto t = state.trace();
    EXPECT_EQ(grep(t, "mezz-cpu file header: size " + n + ",").size(), 1u);
    EXPECT_EQ(grep(t, "mezz-cpu file 'status' stored as mezzanine/files/status: " + n + " bytes").size(), 1u);
    EXPECT_TRUE(grep(t, "not the size in the header").empty());
    EXPECT_EQ(state.read("mezzanine/files/status").size(), static_cast<size_t>(std::stoi(n)));
}

TEST(MezztoolFileName, NameWithADotDotComponentIsRefusedAndATypedOneSaysHowToGiveTheName)
{
    StateFolder scratch;
    scratch.write("sub/keep", "");
    scratch.write("fw.bin", "firmware");
    const std::string typed = scratch.path() + "/sub/../fw.bin";
    const struct {
        std::string line;
        std::string err;
        int status;
        const char *stored; // where it lands on the mezzanine, or null
    } cases[] = {
        {"file " + typed,
         "Not sent: the name on the mezzanine, '" + typed + "', has a '..' component\n"
         "Give the name on the mezzanine as a second argument: file " + typed + " NAME\n",
         2, nullptr},
        {"file " + typed + " ../fw.bin", "Not sent: the name on the mezzanine, '../fw.bin', has a '..' component\n", 2,
         nullptr},
        {"file " + typed + " fw.bin", "", 0, "mezzanine/files/fw.bin"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        StateFolder state;
        const RunResult r = mezztool(state, {"-x", c.line});
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
        if (c.stored != nullptr) {
            EXPECT_EQ(state.read(c.stored), "firmware");
        } else {
            EXPECT_EQ(r.out, kStart + "Execute command: \"file\"\n");
            EXPECT_TRUE(grep(state.trace(), "mezz-fpga").empty()) << "nothing reached the board";
        }
    }
}

} // namespace
