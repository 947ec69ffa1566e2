// Sending a 1 MiB file to the simulated mezzanine CPU, once for each of the
// CPU's busy times after an instruction (100, 140, 250 and 500 us): the
// virtual time each transfer takes, the real time the simulation takes, how
// close the virtual throughput comes to what the 12 MHz link allows (counted
// in file bytes and in the bytes on the wire), and whether the file the CPU
// stored is the file sent.  The status is 1 when one of them is not.
//
//   mezz_file_bench [board.txt]
//
// The board description, when given, sets everything but the busy time.
#include "board/mem_map.h"
#include "mezztool/file_transfer.h"
#include "mezztool/mezz_link.h"
#include "sim/instrument.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

constexpr size_t kFileSize = 1u << 20;
constexpr double kLinkHz = 12e6;
constexpr unsigned kBusyTimesUs[] = {100, 140, 250, 500};

// Passes every byte on to the mezzanine board and counts it.
class CountingLink : public sim::SpiTarget {
public:
    explicit CountingLink(sim::SpiTarget &board) : board_(board) {}
    std::string name() const override { return board_.name(); }
    void select() override { board_.select(); }
    uint8_t exchange(uint8_t mosi) override
    {
        ++bytes;
        return board_.exchange(mosi);
    }
    void deselect() override { board_.deselect(); }
    uint64_t bytes = 0;

private:
    sim::SpiTarget &board_;
};

struct figures {
    bool intact = false;
    uint64_t wire_bytes = 0;
    double virtual_s = 0;
    double real_s = 0;
};

figures send_once(const std::string &board_txt, const char *path, const std::string &contents)
{
    sim::Instrument::install(
        std::make_unique<sim::Instrument>(sim::BoardDescription::parse(board_txt, "board.txt"), sim::StateDir()));
    sim::Instrument &inst = sim::Instrument::current();
    CountingLink link(inst.mezzanine());
    inst.router().attach(5, &link);

    mem_map_open(MEM_WINDOW_CPU_L4);
    mem_map_open(MEM_WINDOW_XILINX);
    mezz_link_open();
    const uint64_t virtual_start = inst.clock().now_ns();
    const auto real_start = std::chrono::steady_clock::now();
    const int sent = mezz_send_file(path, "bench.bin");
    const auto real_end = std::chrono::steady_clock::now();
    const uint64_t virtual_ns = inst.clock().now_ns() - virtual_start;
    // Closing the link lets the CPU take the last instruction.
    mezz_link_close();
    mem_map_close(MEM_WINDOW_XILINX);
    mem_map_close(MEM_WINDOW_CPU_L4);

    figures f;
    const auto stored = inst.state().read("mezzanine/files/bench.bin");
    f.intact = sent == 0 && stored && *stored == contents;
    f.wire_bytes = link.bytes;
    f.virtual_s = static_cast<double>(virtual_ns) / 1e9;
    f.real_s = std::chrono::duration<double>(real_end - real_start).count();
    sim::Instrument::install(nullptr);
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    std::string board_txt;
    if (argc > 1) {
        std::ifstream in(argv[1]);
        if (!in) {
            perror(argv[1]);
            return 1;
        }
        std::ostringstream text;
        text << in.rdbuf();
        board_txt = text.str();
        if (!board_txt.empty() && board_txt.back() != '\n')
            board_txt += '\n';
    }

    char path[] = "/tmp/mezz-bench-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        perror("mkstemp");
        return 1;
    }
    std::string contents(kFileSize, '\0');
    for (size_t i = 0; i < contents.size(); ++i)
        contents[i] = static_cast<char>(i * 131 + 7);
    const bool written = write(fd, contents.data(), contents.size()) == static_cast<ssize_t>(contents.size());
    close(fd);
    if (!written) {
        perror("write");
        unlink(path);
        return 1;
    }

    // The transfers print their own progress; the figures follow them all.
    figures results[std::size(kBusyTimesUs)];
    for (size_t i = 0; i < std::size(kBusyTimesUs); ++i) {
        try {
            results[i] = send_once(board_txt + "mezz.cpu.busy_us = " + std::to_string(kBusyTimesUs[i]) + "\n", path,
                                   contents);
        } catch (const sim::BoardError &e) {
            fprintf(stderr, "%s (the bench sets mezz.cpu.busy_us itself)\n", e.what());
            unlink(path);
            return 1;
        }
    }
    bool all_intact = true;
    printf("\nfile: %zu bytes; 12 MHz carries %.0f bytes per second\n", kFileSize, kLinkHz / 8.0);
    printf("busy_us  stored      wire bytes (of file)  virtual s  real s    wire/link  file/link\n");
    for (size_t i = 0; i < std::size(kBusyTimesUs); ++i) {
        const figures &f = results[i];
        all_intact = all_intact && f.intact;
        const double wire_s = static_cast<double>(f.wire_bytes) * 8.0 / kLinkHz;
        printf("%7u  %-10s  %10llu (%.4f)     %.6f   %.6f  %.3f      %.3f\n", kBusyTimesUs[i],
               f.intact ? "intact" : "NOT AS SENT", static_cast<unsigned long long>(f.wire_bytes),
               static_cast<double>(f.wire_bytes) / static_cast<double>(kFileSize), f.virtual_s, f.real_s,
               wire_s / f.virtual_s, static_cast<double>(kFileSize) / f.virtual_s / (kLinkHz / 8.0));
    }
    printf("file/link: file bytes per second of virtual time against the link's bytes per second\n");
    unlink(path);
    return all_intact ? 0 : 1;
}
