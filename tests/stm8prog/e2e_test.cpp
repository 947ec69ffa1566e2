// stm8prog run as a user runs it, against the simulated instrument: the
// workflows and every failure path, from a board description or a file.
#include "tests/stm8prog/run_fixture.h"

#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace {

using namespace stm8run;

TEST_F(Stm8progRun, ProgramsTheSlotAndRestartsEveryCard)
{
    board("");
    srecgen::Options options;
    options.header = "app";
    options.crlf = true;
    file("app.s19", srecgen::generate(application(), options));
    const auto r = run({"2", "app.s19"});
    EXPECT_EQ(r.out, std::string(kBanner) + "Programming STM8 in slot 2...\nboot loader version=1.3\n" + routine_dots() +
                         "bootloader uploaded OK\nNeed to set BootLoad always option byte...\n"
                         "BootLoad option byte set\n.......STM8 programmed OK\n..Done\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);

    const auto flash = memory(2, "flash");
    const auto eeprom = memory(2, "eeprom");
    const auto option = memory(2, "option");
    for (const auto &b : application())
        for (size_t i = 0; i < b.data.size(); ++i) {
            const uint32_t at = b.address + static_cast<uint32_t>(i);
            ASSERT_EQ((at >= 0x8000 ? flash : eeprom).at(at), b.data[i]) << std::hex << at;
        }
    EXPECT_EQ(flash.at(0x8068), 0x00);
    EXPECT_EQ(option.at(0x487E), 0x55);
    EXPECT_EQ(option.at(0x487F), 0xAA);
    EXPECT_FALSE(state->exists("slot1/flash.hex")) << "a card that was only restarted leaves no files";

    const auto trace = state->trace();
    std::vector<std::string> machxo;
    for (const auto &l : grep(trace, "i2c-3 S 0x2fW reg 0x00"))
        machxo.push_back(l.substr(l.find("data")));
    EXPECT_EQ(machxo, (std::vector<std::string>{"data 0x0f P (MachXO)", "data 0x0d P (MachXO)", "data 0x0f P (MachXO)",
                                                "data 0x00 P (MachXO)"}));
    EXPECT_EQ(grep(trace, "slot select"), std::vector<std::string>{"fpga store slot select <- 2 (slot 2)"});
    // Slots 1, 3 and 4 leave reset only with the final release.
    const auto released = grep(trace, "reset released");
    ASSERT_EQ(released.size(), 5u);
    EXPECT_EQ(released[0], "slot2.stm8 reset released: the ROM bootloader starts in 4 ms");
    EXPECT_EQ(grep(trace, "machxo reset control").back(),
              "machxo reset control 0x00: slot 1 running, slot 2 running, slot 3 running, slot 4 running");
    // Read, write, its read-back, read again.
    EXPECT_EQ(grep(trace, "[out 00 00 48 7e 36]").size(), 4u);
    EXPECT_EQ(grep(trace, "clock sleep 16900us").size(), 1u);
    EXPECT_TRUE(grep(trace, "! ").empty());

    // The card is now programmed with the option set: a second run finds it.
    const auto again = run({"2", "-BL"});
    EXPECT_NE(again.out.find("BootLoad option byte already set\n"), std::string::npos);
    EXPECT_EQ(again.status, 1);
}

TEST_F(Stm8progRun, DefaultFileComesFromTheWorkingDirectory)
{
    board("");
    file("stm8-generic.s19", srecgen::generate({{0x8000, {0x82, 0x00, 0x80, 0x80}}}, {}));
    const auto r = run({"3"});
    EXPECT_NE(r.out.find("Programming STM8 in slot 3...\n"), std::string::npos);
    EXPECT_NE(r.out.find("..STM8 programmed OK\n..Done\n"), std::string::npos);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(memory(3, "flash").at(0x8000), 0x82);
}

TEST_F(Stm8progRun, WithoutTheI2cBus)
{
    const std::string link = "ERROR: Can't open I2C bus 3\nERROR: machxo_write port not open\n"
                             "ERROR: machxo_write port not open\nFAILED to open MachXo\n";
    const struct {
        std::vector<std::string> args;
        std::string out;
        int status;
    } cases[] = {
        {{"2", "app.s19"}, "Programming STM8 in slot 2...\n" + link + "..Done\n", 1},
        {{"2", "-BL"}, "Setting bootloader flags STM8 in slot 2...\n" + link + "..Done\n", 1},
        {{"1", "-E"}, "Erasing STM8 in slot 1...\n" + link + "..Done\n", 1},
        {{"3", "-TS"}, "Setting ALL resets tri-state\n" + link, 0},
    };
    for (const auto &c : cases) {
        board("missing = /dev/i2c-3\n");
        file("app.s19", srecgen::generate(application(), {}));
        const auto r = run(c.args);
        EXPECT_EQ(r.out, kBanner + c.out) << c.args[1];
        EXPECT_EQ(r.err, "I2C error code: No such file or directory\n");
        EXPECT_EQ(r.status, c.status) << c.args[1];
        EXPECT_TRUE(grep(state->trace(), "spidev4.0 msg").empty());
    }
}

TEST_F(Stm8progRun, BootloaderFailures)
{
    const std::string r13 = "boot loader version=1.3\n" + routine_dots() + "bootloader uploaded OK\n";
    std::string option_write_fails;
    for (int i = 0; i < 15; ++i)
        option_write_fails += "Verify @487e FAILED\n";
    option_write_fails += "Failed to write memory@0x487e retries=15\n";
    const std::string no_sync = "Failed to connect to Boot Loader. (Is SWIM debug port connected?)Reply=";
    const struct {
        const char *what;
        const char *board;
        std::vector<std::string> args;
        std::string out;
        int status;
    } cases[] = {
        {"no card", "slot2.stm8 = absent\n", {"2", "app.s19"},
         "Programming STM8 in slot 2...\n" + no_sync + "0xff\n..Done\n", 1},
        {"application running", "slot2.stm8.programmed = yes\n", {"2", "-BL"},
         "Setting bootloader flags STM8 in slot 2...\n" + no_sync + "0xff\n..Done\n", 1},
        {"erase, connected", "", {"1", "-E"}, "Erasing STM8 in slot 1...\n..Done\n", 1},
        {"erase, sync refused", "slot1.stm8.fault.nack = sync\n", {"1", "-E"},
         "Erasing STM8 in slot 1...\n" + no_sync + "0x1f\nERROR: Couldn't connect to BootLoader in STM8\n..Done\n", 1},
        {"version 1.1", "slot2.stm8.version = 0x11\n", {"2", "app.s19"},
         "Programming STM8 in slot 2...\nboot loader version=1.1\nERROR: unsuported bootloader version\n..Done\n", 1},
        {"option already set", "slot4.stm8.bootload_option = yes\n", {"4", "-BL"},
         "Setting bootloader flags STM8 in slot 4...\n" + r13 + "BootLoad option byte already set\n..Done\n", 1},
        {"option written", "", {"4", "-BL"},
         "Setting bootloader flags STM8 in slot 4...\n" + r13 +
             "Need to set BootLoad always option byte...\nBootLoad option byte set\n..Done\n",
         0},
        {"option does not take", "slot4.stm8.fault.verify = 0x487E\n", {"4", "-BL"},
         "Setting bootloader flags STM8 in slot 4...\n" + r13 +
             "Need to set BootLoad always option byte...\n" + option_write_fails + "BootLoad option byte FAILED!\n..Done\n",
         1},
        {"option does not take, program", "slot2.stm8.fault.verify = 0x487F\n", {"2", "app.s19"},
         "Programming STM8 in slot 2...\n" + r13 +
             "Need to set BootLoad always option byte...\n" + option_write_fails + "BootLoad option byte FAILED!\n..Done\n",
         1},
    };
    for (const auto &c : cases) {
        board(c.board);
        file("app.s19", srecgen::generate(application(), {}));
        const auto r = run(c.args);
        EXPECT_EQ(r.out, kBanner + c.out) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what;
        // Whatever happened, all four cards run at the end.
        EXPECT_EQ(grep(state->trace(), "machxo reset control").back(),
                  "machxo reset control 0x00: slot 1 running, slot 2 running, slot 3 running, slot 4 running")
            << c.what;
    }
}

TEST_F(Stm8progRun, RoutineFilesAreFoundAndCheckedBeforeTheSlotIsOpened)
{
    // Without a local folder they come from the installed one, absent here.
    const std::string no_folder = "ERROR: no folder of RAM routine files: neither stm8_loader/ in the working "
                                  "directory nor " STM8_LOADER_INSTALLED "\n";
    for (const bool file_not_folder : {false, true}) {
        board("", false);
        if (file_not_folder)
            file("stm8_loader", "");
        file("app.s19", srecgen::generate(application(), {}));
        for (const std::vector<std::string> &args : {std::vector<std::string>{"2", "app.s19"}, {"2", "-BL"}}) {
            const auto r = run(args);
            EXPECT_EQ(r.out, kBanner + no_folder) << args[1];
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(grep(state->trace(), "i2c-3").empty());
        }
    }

    // Every file is checked first; with none usable the slot is not opened.
    board("", false);
    ASSERT_EQ(mkdir((state->path() + "/stm8_loader").c_str(), 0755), 0);
    file(kRoutines, "S1050100AABB94\nS1050110AABB95\n");
    file("app.s19", srecgen::generate(application(), {}));
    const auto none = run({"2", "app.s19"});
    EXPECT_EQ(none.out, std::string(kBanner) +
                            "Couldn't open file: stm8_loader/E_W_ROUTINEs_32K_ver_1.0.s19 (No such file or directory)\n"
                            "Couldn't open file: stm8_loader/E_W_ROUTINEs_32K_ver_1.2.s19 (No such file or directory)\n"
                            "ERROR: " + kRoutines + " line 2: checksum 0x95, 0x84 expected\n"
                            "Couldn't open file: stm8_loader/E_W_ROUTINEs_32K_ver_1.4.s19 (No such file or directory)\n"
                            "ERROR: no RAM routine file in stm8_loader can be used\n");
    EXPECT_EQ(none.status, 1);
    EXPECT_TRUE(grep(state->trace(), "i2c-3").empty());

    // With one usable, the version decides: its file missing or refused ends
    // the run before anything is written.
    const std::string good = std::string(STM8_LOADER_DIR) + "/E_W_ROUTINEs_32K_ver_1.2.s19";
    std::ifstream in(good);
    file("stm8_loader/E_W_ROUTINEs_32K_ver_1.2.s19", std::string(std::istreambuf_iterator<char>(in), {}));
    const struct {
        const char *version;
        std::string message;
    } cases[] = {
        {"0x13", "ERROR: " + std::string(kRoutines) + " line 2: checksum 0x95, 0x84 expected\n"},
        {"0x14", "Couldn't open file: stm8_loader/E_W_ROUTINEs_32K_ver_1.4.s19 (No such file or directory)\n"},
    };
    for (const auto &c : cases) {
        file("board.txt", std::string("slot2.stm8.version = ") + c.version + "\n");
        clear_trace();
        const auto r = run({"2", "app.s19"});
        EXPECT_NE(r.out.find("Programming STM8 in slot 2...\nboot loader version=1." + std::string(c.version + 3) +
                             "\n" + c.message + "ERROR: Failed to upload bootloader code\n..Done\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(grep(state->trace(), "slot2.stm8 WRITE").empty());
    }
    file("board.txt", "slot2.stm8.version = 0x12\n");
    const auto r12 = run({"2", "app.s19"});
    EXPECT_NE(r12.out.find("bootloader uploaded OK\n"), std::string::npos) << r12.out;
    EXPECT_EQ(r12.status, 0);
}

TEST_F(Stm8progRun, CardThatNeverAcknowledgesAWrite)
{
    board("slot2.stm8.fault.nack = write\n");
    file("app.s19", srecgen::generate(application(), {}));
    const auto r = run({"2", "app.s19"});
    std::string first = "Programming STM8 in slot 2...\nboot loader version=1.3\n..";
    for (int i = 0; i < 15; ++i)
        first += "Command Error: 1f\n";
    first += "Failed to write memory@0xa0 retries=15\n.";
    EXPECT_EQ(r.out.substr(0, std::string(kBanner).size() + first.size()), kBanner + first);
    const std::string last = "ERROR: Failed to upload bootloader code\n..Done\n";
    EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last);
    // Every routine record has its 15 attempts; the load goes on after each.
    const size_t records = routine_dots().size() - 2;
    size_t errors = 0;
    for (size_t at = r.out.find("Command Error"); at != std::string::npos; at = r.out.find("Command Error", at + 1))
        ++errors;
    EXPECT_EQ(errors, 15 * records);
    EXPECT_EQ(r.status, 1);
}

TEST_F(Stm8progRun, FilesThatWriteNothingOrAreUnsoundNeverReachTheCard)
{
    // The card already holds a program; a refused file leaves it as it was.
    const std::string old_program = "slot2/flash.hex";
    srecgen::Options bad_third;
    bad_third.bad_checksum = 2;
    std::vector<uint8_t> long_record(120, 0x11);
    const struct {
        const char *what;
        std::string file; // empty: the path is given as is
        std::string path;
        std::string message;
    } cases[] = {
        {"a checksum error in the third record", srecgen::generate(application(), bad_third), "app.s19",
         "ERROR: app.s19 line 3: checksum 0x"},
        {"data outside the part's memories", srecgen::record('1', 0x6000, {1, 2}) + "\n", "app.s19",
         "ERROR: app.s19 line 1: data at 0x6000-0x6001 lies outside the flash, data EEPROM and option bytes"},
        {"RAM in a user file", srecgen::record('1', 0x0100, {1, 2}) + "\n", "app.s19",
         "ERROR: app.s19 line 1: data at 0x0100-0x0101 lies outside the flash"},
        {"an empty file", "", "app.s19", "ERROR: app.s19 holds no data to write\n"},
        {"no data records", "S00600004844521B\nS9030000FC\n", "app.s19", "ERROR: app.s19 holds no data to write\n"},
        {"/dev/null", "", "/dev/null", "ERROR: /dev/null: a character device, not a regular file\n"},
        {"a folder", "", ".", "ERROR: .: a directory, not a regular file\n"},
        {"a file every read of which fails", "", "/proc/self/mem", "ERROR: /proc/self/mem: read error: "},
    };
    for (const auto &c : cases) {
        board("slot2.stm8.programmed = yes\nslot2.stm8.bootload_option = yes\n");
        if (c.path == "app.s19")
            file("app.s19", c.file);
        const auto r = run({"2", c.path});
        EXPECT_EQ(r.out.substr(0, std::string(kBanner).size() + c.message.size()), kBanner + c.message) << c.what;
        EXPECT_EQ(r.out.find("Programming STM8"), std::string::npos) << c.what;
        EXPECT_EQ(r.status, 1) << c.what;
        // The slot was never opened: no MachXO write, no SPI message.
        EXPECT_TRUE(grep(state->trace(), "i2c-3").empty()) << c.what;
        EXPECT_TRUE(grep(state->trace(), "spidev4.0 msg").empty()) << c.what;
    }
}

TEST_F(Stm8progRun, RecordsOfEveryAddressSizeLineEndAndLength)
{
    // S2 and S3 records, CR-only line ends and a record longer than a fixed
    // line: every byte arrives where the file says.
    const auto flash = srecgen::pattern(0x8000, 200);
    const auto eeprom = srecgen::pattern(0x4000, 16, 7);
    const std::string text = srecgen::record('0', 0, {'a', 'p', 'p'}) + "\r" +
                             srecgen::record('2', 0x008000, {flash.begin(), flash.begin() + 100}) + "\r" +
                             srecgen::record('3', 0x00008064, {flash.begin() + 100, flash.end()}) + "\r" +
                             srecgen::record('1', 0x4000, eeprom) + "\r" + srecgen::record('9', 0, {}) + "\r";
    for (const bool fast : {false, true}) {
        board("");
        file("app.s19", text);
        auto args = std::vector<std::string>{"2", "app.s19"};
        if (fast)
            args.insert(args.begin(), "--fast");
        const auto r = run(args);
        EXPECT_NE(r.out.find("STM8 programmed OK\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.status, 0);
        const auto mem = memory(2, "flash");
        for (uint32_t i = 0; i < flash.size(); ++i)
            ASSERT_EQ(mem.at(0x8000 + i), flash[i]) << fast << " " << i;
        EXPECT_EQ(memory(2, "eeprom").at(0x400F), eeprom[15]);
    }
}

TEST_F(Stm8progRun, FlashCellThatDoesNotTakeItsByteFailsTheRun)
{
    // Every attempt is verified and fails, and the run ends as a failed
    // upload, not as a success.
    board("slot2.stm8.fault.verify = 0x8000\n");
    file("app.s19", srecgen::generate(application(), {}));
    const auto r = run({"2", "app.s19"});
    std::string verify_failures;
    for (int i = 0; i < 15; ++i)
        verify_failures += "Verify @8000 FAILED\n";
    EXPECT_NE(r.out.find("BootLoad option byte set\n." + verify_failures + "Failed to write memory@0x8000 retries=15\n"),
              std::string::npos)
        << r.out;
    const std::string end = "ERROR: Failed to upload STM8 code on slot 2\n..Done\n";
    ASSERT_GE(r.out.size(), end.size());
    EXPECT_EQ(r.out.substr(r.out.size() - end.size()), end);
    EXPECT_EQ(r.out.find("STM8 programmed OK"), std::string::npos);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(memory(2, "flash").at(0x8000), 0x00);
}

TEST_F(Stm8progRun, MachxoThatDoesNotAnswerOpensNoSlot)
{
    const std::string silent = "ERROR: MachXO does not answer (register 0 <- 0x0f)\nFAILED to open MachXo\n";
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"2", "app.s19"}, "Programming STM8 in slot 2...\n" + silent + "..Done\n"},
        {{"--fast", "2", "app.s19"}, "Programming STM8 in slot 2...\n" + silent + "..Done\n"},
        {{"2", "-BL"}, "Setting bootloader flags STM8 in slot 2...\n" + silent + "..Done\n"},
        {{"3", "-TS"}, "Setting ALL resets tri-state\n" + silent},
    };
    for (const auto &c : cases) {
        board("machxo = absent\n");
        file("app.s19", srecgen::generate(application(), {}));
        const auto r = run(c.args);
        EXPECT_EQ(r.out, kBanner + c.out) << c.args[1];
        EXPECT_EQ(r.err, "I2C error code: Remote I/O error\n") << c.args[1];
        EXPECT_EQ(r.status, 1) << c.args[1];
        // Nothing was selected and nothing sent to a card.
        EXPECT_TRUE(grep(state->trace(), "slot select").empty()) << c.args[1];
        EXPECT_TRUE(grep(state->trace(), "spidev4.0 msg").empty()) << c.args[1];
    }
}

TEST_F(Stm8progRun, SignalDuringProgrammingReleasesEverySlot)
{
    std::vector<srecgen::Block> image = {{0x8000, srecgen::pattern(0x8000, 34 * 40)}};
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        // Real sleeps: the signal arrives while the user file is being written.
        board("realtime = yes\n");
        srecgen::Options options;
        options.record_bytes = 34;
        file("app.s19", srecgen::generate(image, options));
        bool sent = false;
        const auto r = run({"2", "app.s19"}, [&](pid_t pid, const std::string &out) {
            if (!sent && out.find("BootLoad option byte set\n..") != std::string::npos) {
                kill(pid, sig);
                sent = true;
            }
        });
        ASSERT_TRUE(sent) << r.out;
        EXPECT_EQ(r.status, 128 + sig) << r.out;
        const std::string end = "..Done\nInterrupted by signal " + std::to_string(sig) + " (" + strsignal(sig) +
                                "): every slot was released.\nThe card may hold part of the new program; its "
                                "BootLoad option byte is set, so its bootloader answers the next run.\n";
        ASSERT_GE(r.out.size(), end.size());
        EXPECT_EQ(r.out.substr(r.out.size() - end.size()), end);
        EXPECT_EQ(r.out.find("STM8 programmed OK"), std::string::npos);
        // The write in flight was finished (its acknowledge read), then the restart ending.
        const auto trace = state->trace();
        const auto machxo = grep(trace, "machxo reset control");
        ASSERT_EQ(machxo.size(), 4u);
        EXPECT_EQ(machxo[3], "machxo reset control 0x00: slot 1 running, slot 2 running, slot 3 running, slot 4 running");
        const auto writes = grep(trace, "slot2.stm8 WRITE 0x8");
        ASSERT_FALSE(writes.empty());
        EXPECT_LT(writes.size(), 40u);
        EXPECT_TRUE(grep(trace, "! ").empty());
        EXPECT_EQ(memory(2, "option").at(0x487E), 0x55);
    }
}

TEST_F(Stm8progRun, FastProgramReadBackAndVerifyRoundTrip)
{
    board("");
    // 32 KB of flash in records that do not fit the blocks, 1 KB of EEPROM.
    const auto flash = srecgen::pattern(0x8000, 0x8000, 3);
    const auto eeprom = srecgen::pattern(0x4000, 0x400, 9);
    srecgen::Options options;
    options.record_bytes = 48;
    file("app.s19", srecgen::generate({{0x8000, flash}, {0x4000, eeprom}}, options));
    auto r = run({"--fast", "2", "app.s19"});
    const std::string written = "STM8 programmed OK\n33792 bytes written in 264 blocks, ";
    EXPECT_NE(r.out.find(std::string(264, '.') + written), std::string::npos) << r.out.substr(0, 600);
    EXPECT_EQ(r.out.substr(r.out.size() - 10), " s\n..Done\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(grep(state->trace(), "! ").empty());
    // One programming cycle per block, not per byte.
    EXPECT_EQ(grep(state->trace(), "clock sleep 8450us").size(), 264u);

    clear_trace();
    r = run({"--read", "2", "back.s19"});
    EXPECT_NE(r.out.find("Reading STM8 in slot 2 into back.s19...\n" + std::string(264, '.') +
                         "Read OK: flash and data EEPROM in back.s19\n33792 bytes read in 264 blocks, "),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.status, 0);
    // Nothing but READ: no routines, no option byte, no write.
    EXPECT_TRUE(grep(state->trace(), "WRITE").empty());
    EXPECT_TRUE(grep(state->trace(), "GET").empty());

    // The read-back file holds exactly the card's memories.
    const auto mem_flash = memory(2, "flash");
    const auto mem_eeprom = memory(2, "eeprom");
    std::map<uint32_t, uint8_t> from_file;
    std::istringstream lines(state->read("back.s19"));
    std::string line;
    while (std::getline(lines, line)) {
        ASSERT_GE(line.size(), 10u);
        if (line[1] != '1')
            continue;
        const auto count = std::stoul(line.substr(2, 2), nullptr, 16);
        const auto at = static_cast<uint32_t>(std::stoul(line.substr(4, 4), nullptr, 16));
        for (size_t i = 0; i + 3 < count; ++i)
            from_file[at + static_cast<uint32_t>(i)] = static_cast<uint8_t>(std::stoul(line.substr(8 + 2 * i, 2), nullptr, 16));
    }
    ASSERT_EQ(from_file.size(), 0x8000u + 0x400u);
    for (uint32_t i = 0; i < 0x8000; ++i)
        ASSERT_EQ(from_file.at(0x8000 + i), mem_flash.at(0x8000 + i)) << i;
    for (uint32_t i = 0; i < 0x400; ++i)
        ASSERT_EQ(from_file.at(0x4000 + i), mem_eeprom.at(0x4000 + i)) << i;
    for (uint32_t i = 0; i < 0x8000; ++i)
        ASSERT_EQ(mem_flash.at(0x8000 + i), flash[i]) << i;

    clear_trace();
    r = run({"--verify", "2", "app.s19"});
    EXPECT_NE(r.out.find("Verify OK: the card holds the 33792 bytes of app.s19\n33792 bytes read in 264 blocks, "),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(grep(state->trace(), "WRITE").empty());

    // The read-back file programs back (and verifies) as any other file.
    r = run({"--verify", "2", "back.s19"});
    EXPECT_EQ(r.status, 0) << r.out;
}

TEST_F(Stm8progRun, VerifyNamesTheFirstDifferenceAndWritesNothing)
{
    board("");
    file("app.s19", srecgen::generate(application(), {}));
    ASSERT_EQ(run({"2", "app.s19"}).status, 0);
    // Bytes the file does not give differ from what the card held before:
    // the file covers 0x4000-0x4013 of its EEPROM block.
    std::string eeprom = state->read("slot2/eeprom.hex");
    const auto at = eeprom.find("\n4010: ");
    ASSERT_NE(at, std::string::npos);
    eeprom.replace(at + 7 + 3 * 4, 2, "ff");
    file("slot2/eeprom.hex", eeprom);
    auto r = run({"--verify", "2", "app.s19"});
    EXPECT_NE(r.out.find("Verify OK: the card holds the 124 bytes of app.s19\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0);
    // Two bytes the file gives change behind the program's back.
    eeprom = state->read("slot2/eeprom.hex");
    const auto line = eeprom.find("\n4000: ");
    ASSERT_NE(line, std::string::npos);
    eeprom.replace(line + 7 + 3 * 4, 5, "ff ee");
    file("slot2/eeprom.hex", eeprom);
    clear_trace();
    r = run({"--verify", "2", "app.s19"});
    EXPECT_NE(r.out.find("Verifying STM8 in slot 2 against app.s19...\n"), std::string::npos);
    EXPECT_NE(r.out.find("Verify FAILED at 0x4004: the card holds 0xff, the file 0x"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Verify FAILED"), r.out.rfind("Verify FAILED")) << r.out;
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(grep(state->trace(), "WRITE").empty());
    EXPECT_EQ(grep(state->trace(), "machxo reset control").back(),
              "machxo reset control 0x00: slot 1 running, slot 2 running, slot 3 running, slot 4 running");
}

TEST_F(Stm8progRun, ReadThatFailsLeavesNoFile)
{
    board("slot2.stm8.fault.nack = read\n");
    file("back.s19", "old contents\n");
    const auto r = run({"--read", "2", "back.s19"});
    EXPECT_NE(r.out.find("Command ERROR (0x1f)\nERROR: could not read the card at 0x4000\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(state->read("back.s19"), "old contents\n");
    // No temporary file is left beside it.
    EXPECT_EQ(system(("test -z \"$(ls " + state->path() + " | grep back.s19.)\"").c_str()), 0);
}

TEST_F(Stm8progRun, TristateLeavesEveryResetOutputFloating)
{
    board("");
    const auto r = run({"3", "-TS"});
    EXPECT_EQ(r.out, std::string(kBanner) + "Setting ALL resets tri-state\n");
    EXPECT_EQ(r.status, 0);
    const auto trace = state->trace();
    EXPECT_EQ(grep(trace, "slot select"), std::vector<std::string>{"fpga store slot select <- 4 (slot 3)"});
    EXPECT_EQ(grep(trace, "machxo reset control").back(),
              "machxo reset control 0xf0: slot 1 tri-stated, slot 2 tri-stated, slot 3 tri-stated, slot 4 tri-stated");
    EXPECT_TRUE(grep(trace, "spidev4.0 msg").empty());
}

} // namespace
