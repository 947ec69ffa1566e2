// stm8prog and the files a user names: what is refused before the slot is
// opened (and without waiting), the two file formats, and what --read may
// replace.
#include "tests/stm8prog/run_fixture.h"

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

using namespace stm8run;

// Long enough for any run here on a slow emulator, short of a hang.
constexpr unsigned kTimeLimit = 60;

std::string fixture(const std::string &name)
{
    std::ifstream in(std::string(STM8PROG_TEST_DATA) + "/" + name);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class Stm8progFiles : public Stm8progRun {
protected:
    std::string at(const std::string &name) const { return state->path() + "/" + name; }
    // Nothing of the slot cards was touched: no MachXO write, no SPI message.
    void expect_slot_untouched(const std::string &what) const
    {
        const auto trace = state->trace();
        EXPECT_TRUE(grep(trace, "i2c-3").empty()) << what;
        EXPECT_TRUE(grep(trace, "spidev4.0 msg").empty()) << what;
    }
    // No run holds the slot cards' lock.
    void expect_lock_free() const
    {
        const int fd = open(at("slot-cards.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << "the slot cards' lock is still held";
        close(fd);
    }
    // Names in the state folder that start with `prefix`.
    std::vector<std::string> names(const std::string &prefix) const
    {
        std::vector<std::string> out;
        DIR *d = opendir(state->path().c_str());
        while (const dirent *e = d != nullptr ? readdir(d) : nullptr)
            if (std::string(e->d_name).rfind(prefix, 0) == 0)
                out.push_back(e->d_name);
        if (d != nullptr)
            closedir(d);
        std::sort(out.begin(), out.end());
        return out;
    }
    testsupport::RunLimits limits() const
    {
        testsupport::RunLimits l;
        l.seconds = kTimeLimit;
        return l;
    }
};

// Without a state folder: the simulated board of the run alone, whose lock
// another user may take (the real one lives in /run/lock).
TEST(Stm8progUnreadable, FileThatCannotBeReadSaysWhy)
{
    const std::string path = "/tmp/stm8prog-unreadable-" + std::to_string(getpid()) + ".s19";
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("S1048000827900\nS9030000FC\n", f);
    fclose(f);
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    testsupport::RunLimits limits;
    limits.unprivileged = true; // as root, permissions bind only for another user
    const auto r = testsupport::run_program(STM8PROG, {"stm8prog", "2", path}, {}, "", {}, limits);
    EXPECT_EQ(testsupport::normalize_build_stamp(r.out),
              kBanner + std::string("Couldn't open file: ") + path + " (Permission denied)\n");
    EXPECT_EQ(r.status, 1);
    unlink(path.c_str());
}

TEST_F(Stm8progFiles, FifoIsRefusedWithoutWaitingAndLeavesTheSlotCardsFree)
{
    board("");
    ASSERT_EQ(mkfifo(at("p").c_str(), 0644), 0);
    for (const std::vector<std::string> &args : {std::vector<std::string>{"2", "p"}, {"--fast", "2", "p"},
                                                 {"--verify", "2", "p"}}) {
        clear_trace();
        const auto r = run(args, {}, limits());
        ASSERT_FALSE(r.timed_out) << args[0];
        EXPECT_EQ(r.out, kBanner + std::string("ERROR: p: a FIFO, not a regular file\n")) << args[0];
        EXPECT_EQ(r.status, 1) << args[0];
        expect_slot_untouched(args[0]);
        expect_lock_free();
    }
    // A stop signal as soon as the run has started ends it all the same.
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        bool sent = false;
        const auto r = run({"2", "p"},
                           [&](pid_t pid, const std::string &) {
                               if (!sent)
                                   kill(pid, sig);
                               sent = true;
                           },
                           limits());
        ASSERT_FALSE(r.timed_out) << sig;
        // Refused, noted by the handler, or ended by the signal before the handler was in place.
        EXPECT_TRUE(r.status == 1 || r.status == 128 + sig || r.signal == sig) << sig << ": " << r.out;
        expect_lock_free();
    }
    // A routine file that is a FIFO is refused the same way.
    board("", false);
    ASSERT_EQ(mkdir(at("stm8_loader").c_str(), 0755), 0);
    for (const char *v : {"1.0", "1.2", "1.3", "1.4"})
        ASSERT_EQ(mkfifo(at(std::string("stm8_loader/E_W_ROUTINEs_32K_ver_") + v + ".s19").c_str(), 0644), 0);
    file("app.s19", srecgen::generate(application(), {}));
    const auto r = run({"2", "app.s19"}, {}, limits());
    ASSERT_FALSE(r.timed_out);
    EXPECT_NE(r.out.find("ERROR: " + std::string(kRoutines) + ": a FIFO, not a regular file\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.status, 1);
    expect_slot_untouched("routine FIFO");
    // The next run takes the slot cards.
    EXPECT_EQ(run({"3", "-TS"}, {}, limits()).status, 0);
}

TEST_F(Stm8progFiles, ReadWritesANewFileOrReplacesARegularOneOnly)
{
    board("");
    ASSERT_EQ(mkfifo(at("out.fifo").c_str(), 0644), 0);
    file("target.s19", "keep\n");
    ASSERT_EQ(symlink("target.s19", at("link.s19").c_str()), 0);
    ASSERT_EQ(mkdir(at("dir.s19").c_str(), 0755), 0);
    const std::string rule = " (--read writes a new file or replaces a regular file)\n";
    const struct {
        std::string name;
        std::string message;
    } cases[] = {
        {"out.fifo", "ERROR: refused to write out.fifo: a FIFO" + rule},
        {"link.s19", "ERROR: refused to write link.s19: a symbolic link" + rule},
        {"dir.s19", "ERROR: refused to write dir.s19: a directory" + rule},
        {"missing/back.s19", "ERROR: refused to write missing/back.s19: folder missing: No such file or directory\n"},
        {"new/", "ERROR: refused to write new/: a folder that does not exist\n"},
    };
    std::vector<std::pair<std::string, std::string>> refused;
    for (const auto &c : cases)
        refused.emplace_back(c.name, c.message);
    // A device node, made here rather than found in /dev, where a program
    // that replaced it would do harm.
    if (geteuid() == 0 && mknod(at("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)
        refused.emplace_back("null", "ERROR: refused to write null: a character device" + rule);
    for (const auto &[name, message] : refused) {
        clear_trace();
        const auto r = run({"--read", "2", name}, {}, limits());
        ASSERT_FALSE(r.timed_out) << name;
        EXPECT_EQ(r.out, kBanner + message) << name;
        EXPECT_EQ(r.status, 1) << name;
        expect_slot_untouched(name);
    }
    struct stat st {};
    ASSERT_EQ(lstat(at("out.fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(lstat(at("link.s19").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(state->read("target.s19"), "keep\n");
    EXPECT_TRUE(state->exists("dir.s19/."));
    EXPECT_FALSE(state->exists("missing"));
    // Nothing left behind beside them.
    EXPECT_EQ(names("out.fifo"), std::vector<std::string>{"out.fifo"});
    EXPECT_EQ(names("link.s19"), std::vector<std::string>{"link.s19"});
    EXPECT_EQ(names("dir.s19"), std::vector<std::string>{"dir.s19"});
    if (refused.size() > std::size(cases)) {
        ASSERT_EQ(lstat(at("null").c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
        EXPECT_EQ(names("null"), std::vector<std::string>{"null"});
    }

    // A regular file is replaced, in the format its name asks for.
    file("old.s19", "old contents\n");
    file("old.hex", "old contents\n");
    ASSERT_EQ(run({"--read", "2", "old.s19"}, {}, limits()).status, 0);
    ASSERT_EQ(run({"--read", "2", "old.hex"}, {}, limits()).status, 0);
    const std::string srec = state->read("old.s19");
    const std::string ihex = state->read("old.hex");
    EXPECT_EQ(srec.rfind("S0", 0), 0u);
    EXPECT_EQ(srec.substr(srec.size() - 11), "S9030000FC\n");
    EXPECT_EQ(ihex.rfind(":20400000", 0), 0u) << ihex.substr(0, 80);
    EXPECT_EQ(ihex.substr(ihex.size() - 12), ":00000001FF\n");
    EXPECT_EQ(names("old."), (std::vector<std::string>{"old.hex", "old.s19"}));
}

TEST_F(Stm8progFiles, OptionBytesThatLockTheBootloaderOutAreRefused)
{
    const struct {
        const char *what;
        srecgen::Block option;
        std::string message; // empty: programmed
    } cases[] = {
        {"BootLoad option cleared", {0x487E, {0x00, 0x00}},
         "line 6: 0x00 at 0x487e would make the bootloader unreachable: the BootLoad option bytes 0x487e-0x487f must "
         "hold 0x55 0xaa\n"},
        {"read-out protection", {0x4800, {0xAA}},
         "line 6: 0xaa at 0x4800 turns on read-out protection, which would make the bootloader unreachable\n"},
        {"a user boot code area", {0x4801, {0x04, 0xFB}},
         "line 6: 0x04 at 0x4801 sets a user boot code area, which write-protects flash from the bootloader and "
         "would make the card unreachable for programming\n"},
        {"the BootLoad option as the program sets it", {0x487E, {0x55, 0xAA}}, ""},
        {"other option bytes", {0x4803, {0x00, 0xFF}}, ""},
    };
    for (const auto &c : cases) {
        board("");
        auto blocks = application();
        blocks.push_back(c.option);
        file("app.s19", srecgen::generate(blocks, {}));
        const auto r = run({"2", "app.s19"}, {}, limits());
        if (c.message.empty()) {
            EXPECT_NE(r.out.find("STM8 programmed OK\n"), std::string::npos) << c.what << ": " << r.out;
            EXPECT_EQ(r.status, 0) << c.what;
            // The next run still reaches the bootloader.
            const auto again = run({"2", "-BL"}, {}, limits());
            EXPECT_NE(again.out.find("BootLoad option byte already set\n"), std::string::npos) << c.what;
            continue;
        }
        EXPECT_EQ(r.out, kBanner + std::string("ERROR: app.s19 ") + c.message) << c.what;
        EXPECT_EQ(r.status, 1) << c.what;
        expect_slot_untouched(c.what);
    }
}

TEST_F(Stm8progFiles, CutOrDamagedFilesAreRefusedNamingTheLine)
{
    srecgen::Options cut;
    cut.end = false;
    const std::string whole = srecgen::generate(application(), {});
    // Line 3 of the file in lower case, or without its 'S'.
    std::string lower = whole, lost = whole;
    const size_t third = whole.find('\n', whole.find('\n') + 1) + 1;
    const size_t third_end = whole.find('\n', third);
    std::transform(lower.begin() + static_cast<long>(third), lower.begin() + static_cast<long>(third_end),
                   lower.begin() + static_cast<long>(third), [](char c) { return static_cast<char>(tolower(c)); });
    lost.erase(third, 1);
    srecgen::Options ihex_cut;
    ihex_cut.ihex = true;
    ihex_cut.end = false;
    const struct {
        const char *what;
        std::string text;
        std::string message;
    } cases[] = {
        {"no end record", srecgen::generate(application(), cut),
         "line 5: the file ends without an end record (S7, S8 or S9) after its last data record (line 5): it may "
         "have been cut short"},
        {"a record in lower case", lower, "line 3: 's1' in lower case: a damaged record"},
        {"a record that lost its S", lost, "line 3: hexadecimal digits only: a record that lost its leading 'S'"},
        {"an Intel HEX line", whole.substr(0, third) + ":048000008200800773\n" + whole.substr(third),
         "line 3: an Intel HEX record in an S-record file"},
        {"a long line of text", "Built with " + std::string(1100, '-') + "\n" + whole,
         "line 1: longer than 1024 characters, more than any record"},
        {"Intel HEX without its end record", srecgen::generate(application(), ihex_cut),
         "line 5: the file ends without an end record (type 01) after its last data record (line 5): it may have "
         "been cut short"},
    };
    for (const auto &c : cases) {
        board("");
        file("app.s19", c.text);
        const auto r = run({"2", "app.s19"}, {}, limits());
        EXPECT_EQ(r.out, kBanner + std::string("ERROR: app.s19 ") + c.message + "\n") << c.what;
        EXPECT_EQ(r.status, 1) << c.what;
        expect_slot_untouched(c.what);
    }
}

TEST_F(Stm8progFiles, FileLargerThanTheCapIsRefusedUnread)
{
    board("");
    file("big.s19", "");
    ASSERT_EQ(truncate(at("big.s19").c_str(), off_t{4} << 20 | 1), 0);
    const auto r = run({"--fast", "2", "big.s19"}, {}, limits());
    EXPECT_EQ(r.out, kBanner + std::string("ERROR: big.s19: 4194305 bytes, more than the 4194304 (4 MiB) any file "
                                           "for the 32 KB part needs\n"));
    EXPECT_EQ(r.status, 1);
    expect_slot_untouched("big");
}

TEST_F(Stm8progFiles, IntelHexProgramsAndVerifiesRecognisedByItsContent)
{
    srecgen::Options options;
    options.ihex = true;
    options.crlf = true;
    const std::string text = srecgen::generate(application(), options);
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"2", "app.hex"}, {"--fast", "2", "app.hex"}, {"2", "app.s19"}}) {
        board("");
        file(args.back(), text);
        const auto r = run(args, {}, limits());
        EXPECT_NE(r.out.find("STM8 programmed OK\n"), std::string::npos) << args[0] << ": " << r.out;
        EXPECT_EQ(r.status, 0);
        const auto flash = memory(2, "flash");
        const auto eeprom = memory(2, "eeprom");
        for (const auto &b : application())
            for (size_t i = 0; i < b.data.size(); ++i) {
                const uint32_t a = b.address + static_cast<uint32_t>(i);
                ASSERT_EQ((a >= 0x8000 ? flash : eeprom).at(a), b.data[i]) << args[0] << std::hex << " " << a;
            }
        const auto v = run({"--verify", "2", args.back()}, {}, limits());
        EXPECT_NE(v.out.find("Verify OK: the card holds the 124 bytes of " + args.back() + "\n"), std::string::npos)
            << v.out;
        EXPECT_EQ(v.status, 0);
    }
}

TEST_F(Stm8progFiles, WhatTheFreeCompilerWrites)
{
    // Its Intel HEX output programs and verifies.
    board("");
    file("blink.ihx", fixture("sdcc-blink.ihx"));
    auto r = run({"2", "blink.ihx"}, {}, limits());
    EXPECT_NE(r.out.find("STM8 programmed OK\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0);
    const auto flash = memory(2, "flash");
    EXPECT_EQ(flash.at(0x8000), 0x82);
    EXPECT_EQ(flash.at(0x8003), 0x07);
    EXPECT_EQ(flash.at(0x8024), 's');
    r = run({"--verify", "2", "blink.ihx"}, {}, limits());
    EXPECT_NE(r.out.find("Verify OK: the card holds the 93 bytes of blink.ihx\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0);

    // Its S19 output has three-byte addresses in S1 records: refused, nothing written.
    board("");
    file("blink.s19", fixture("sdcc-blink.s19"));
    for (const std::vector<std::string> &args : {std::vector<std::string>{"2", "blink.s19"}, {"--fast", "2", "blink.s19"}}) {
        r = run(args, {}, limits());
        EXPECT_EQ(r.out, kBanner + std::string("ERROR: blink.s19 line 1: data at 0x0000-0x0000 lies outside the "
                                               "flash, data EEPROM and option bytes of the 32 KB part (an S1 record "
                                               "has a two-byte address: was this one written with three?)\n"));
        EXPECT_EQ(r.status, 1);
        expect_slot_untouched("sdcc s19");
    }
}

TEST_F(Stm8progFiles, ImageRoundTripsThroughBothFormats)
{
    board("");
    srecgen::Options options;
    options.record_bytes = 40;
    file("app.s19", srecgen::generate({{0x8000, srecgen::pattern(0x8000, 0x8000, 5)},
                                       {0x4000, srecgen::pattern(0x4000, 0x400, 6)}},
                                      options));
    auto r = run({"--fast", "2", "app.s19"}, {}, limits());
    ASSERT_EQ(r.status, 0) << r.out;
    r = run({"--read", "2", "back.hex"}, {}, limits());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Read OK: flash and data EEPROM in back.hex\n"), std::string::npos);
    EXPECT_EQ(state->read("back.hex")[0], ':');
    r = run({"--verify", "2", "back.hex"}, {}, limits());
    EXPECT_NE(r.out.find("Verify OK: the card holds the 33792 bytes of back.hex\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0);
    r = run({"--fast", "3", "back.hex"}, {}, limits());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(memory(3, "flash"), memory(2, "flash"));
    EXPECT_EQ(memory(3, "eeprom"), memory(2, "eeprom"));
    EXPECT_EQ(memory(3, "flash").size(), 0x8000u);
}

TEST_F(Stm8progFiles, VerifyPrintsEveryByteInHex)
{
    board("");
    file("app.s19", srecgen::generate(application(), {}));
    ASSERT_EQ(run({"2", "app.s19"}, {}, limits()).status, 0);
    // 0x8001 holds 0x00 in the file; the card now holds 0x01 there.
    std::string flash = state->read("slot2/flash.hex");
    const auto at = flash.find("\n8000: ");
    ASSERT_NE(at, std::string::npos);
    flash.replace(at + 7 + 3, 2, "01");
    file("slot2/flash.hex", flash);
    const auto r = run({"--verify", "2", "app.s19"}, {}, limits());
    EXPECT_NE(r.out.find("Verify FAILED at 0x8001: the card holds 0x01, the file 0x00\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 2);
}

} // namespace
