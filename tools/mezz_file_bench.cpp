// Sending a 1 MiB file to the simulated mezzanine CPU: the virtual time it
// takes, the real time the simulation takes, and how close the virtual
// throughput comes to what the 12 MHz link allows, counted in file bytes and
// in the bytes on the wire.
//
//   mezz_file_bench [board.txt]
#include "board/mem_map.h"
#include "mezztool/mailbox.h"
#include "mezztool/mezz_link.h"
#include "sim/instrument.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

constexpr size_t kFileSize = 1u << 20;
constexpr double kLinkHz = 12e6;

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

} // namespace

int main(int argc, char **argv)
{
    sim::BoardDescription desc = argc > 1 ? sim::BoardDescription::load(argv[1]) : sim::BoardDescription();
    sim::Instrument::install(std::make_unique<sim::Instrument>(std::move(desc), sim::StateDir()));
    sim::Instrument &inst = sim::Instrument::current();
    CountingLink link(inst.mezzanine());
    inst.router().attach(5, &link);

    char path[] = "/tmp/mezz-bench-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        perror("mkstemp");
        return 1;
    }
    std::string contents(kFileSize, '\0');
    for (size_t i = 0; i < contents.size(); ++i)
        contents[i] = static_cast<char>(i * 131 + 7);
    if (write(fd, contents.data(), contents.size()) != static_cast<ssize_t>(contents.size())) {
        perror("write");
        return 1;
    }
    close(fd);

    mem_map_open(MEM_WINDOW_CPU_L4);
    mem_map_open(MEM_WINDOW_XILINX);
    mezz_link_open();
    const uint64_t virtual_start = inst.clock().now_ns();
    const auto real_start = std::chrono::steady_clock::now();
    mezz_send_file(path, "bench.bin");
    const auto real_end = std::chrono::steady_clock::now();
    const uint64_t virtual_ns = inst.clock().now_ns() - virtual_start;
    mezz_link_close();
    mem_map_close(MEM_WINDOW_XILINX);
    mem_map_close(MEM_WINDOW_CPU_L4);
    unlink(path);

    const auto stored = inst.state().read("mezzanine/files/bench.bin");
    const bool intact = stored && *stored == contents;
    const double virtual_s = static_cast<double>(virtual_ns) / 1e9;
    const double real_s = std::chrono::duration<double>(real_end - real_start).count();
    const double wire_s = static_cast<double>(link.bytes) * 8.0 / kLinkHz;
    printf("file: %zu bytes, %s at the mezzanine CPU\n", kFileSize, intact ? "stored intact" : "NOT stored intact");
    printf("bytes on the wire: %llu (%.4f of the file)\n", static_cast<unsigned long long>(link.bytes),
           static_cast<double>(link.bytes) / static_cast<double>(kFileSize));
    printf("virtual time: %.6f s (%.1f KiB/s)\n", virtual_s, static_cast<double>(kFileSize) / 1024.0 / virtual_s);
    printf("real time: %.6f s\n", real_s);
    printf("12 MHz allows %.6f s for those bytes: virtual throughput is %.3f of the link's\n", wire_s,
           wire_s / virtual_s);
    printf("file bytes per second of virtual time: %.3f of the link's %.0f bytes per second\n",
           static_cast<double>(kFileSize) / virtual_s / (kLinkHz / 8.0), kLinkHz / 8.0);
    sim::Instrument::install(nullptr);
    return intact ? 0 : 1;
}
