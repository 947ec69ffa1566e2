// xp2_bench: figures for the JEDEC reader and the XP2 programming run.
//
//   xp2_bench [folder]     (default: a temporary folder, removed afterwards)
//
// 1. crc32_update against zlib's crc32 over the same 16 MiB buffer.
// 2. jedecload (jedec_load in a process of its own) against `cat` of the same
//    file, both as whole processes, for generated LFXP2-5E and LFXP2-40E
//    files; and the peak memory of a process that only loads the larger.
// 3. The virtual time of a full LFXP2-5E programming run on the simulated
//    instrument against the waits the sequence prescribes plus the wire time
//    of its bytes at 12 MHz, and its speed against real time: with the
//    contents in memory, and saved in a state folder as they change; then the
//    virtual time of a verify of the same file and of a read-back of the rows
//    (the dump) on the programmed part.
#include "board/mem_map.h"
#include "board/spi.h"
#include "mezztool/jedec.h"
#include "mezztool/mezz_link.h"
#include "mezztool/xp2.h"
#include "sim/instrument.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

extern char **environ;

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t0)
{
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// Best of `runs` wall-clock times of fn.
template <typename F> double best_of(int runs, F fn)
{
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = clock_type::now();
        fn();
        best = std::min(best, seconds_since(t0));
    }
    return best;
}

long peak_rss_kb()
{
    long kb = 0;
    if (FILE *f = fopen("/proc/self/status", "r")) {
        char line[256];
        while (fgets(line, sizeof line, f) != nullptr)
            if (strncmp(line, "VmHWM:", 6) == 0)
                kb = strtol(line + 6, nullptr, 10);
        fclose(f);
    }
    return kb;
}

// Runs a program with its standard output discarded; its wall time.
double spawn_wait(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto t0 = clock_type::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        perror(argv[0]);
        exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double t = seconds_since(t0);
    posix_spawn_file_actions_destroy(&actions);
    return t;
}

void bench_crc()
{
    std::vector<uint8_t> buf(16u << 20);
    std::mt19937 random(1);
    for (auto &b : buf)
        b = static_cast<uint8_t>(random());
    uint32_t ours = 0, theirs = 0;
    const double t_ours = best_of(7, [&] { ours = crc32_update(0, buf.data(), buf.size()); });
    const double t_zlib = best_of(7, [&] { theirs = static_cast<uint32_t>(crc32(0, buf.data(), static_cast<uInt>(buf.size()))); });
    const double mb = static_cast<double>(buf.size()) / 1e6;
    printf("crc32_update        %8.0f MB/s\n", mb / t_ours);
    printf("zlib crc32          %8.0f MB/s   (%s)\n", mb / t_zlib, ours == theirs ? "same CRC" : "CRC DIFFERS");
    printf("throughput ratio    %8.2f        (crc32_update / zlib; one table lookup per byte)\n\n", t_zlib / t_ours);
}

void bench_load(const std::string &folder)
{
    for (const char *device : {"LFXP2-5E", "LFXP2-40E"}) {
        const std::string file = folder + "/" + device + ".jed";
        spawn_wait({JEDECGEN, "--device", device, "--layout", "vendor", "--seed", "9", "-o", file});
        FILE *f = fopen(file.c_str(), "rb");
        fseek(f, 0, SEEK_END);
        const long size = ftell(f);
        fclose(f);
        // Warm the page cache, then time both on it, in turn.
        spawn_wait({"/bin/cat", file});
        std::vector<double> cat_times, load_times;
        for (int i = 0; i < 21; ++i) {
            cat_times.push_back(spawn_wait({"/bin/cat", file}));
            load_times.push_back(spawn_wait({JEDECLOAD, file}));
        }
        std::sort(cat_times.begin(), cat_times.end());
        std::sort(load_times.begin(), load_times.end());
        const double t_cat = cat_times[cat_times.size() / 2];
        const double t_load = load_times[load_times.size() / 2];
        printf("%-10s file     %8.1f MB\n", device, static_cast<double>(size) / 1e6);
        printf("jedecload (process) %8.2f ms   median of 21\n", t_load * 1e3);
        printf("cat (process)       %8.2f ms   median of 21\n", t_cat * 1e3);
        printf("time ratio          %8.2f        (jedecload / cat%s)\n\n", t_load / t_cat,
               std::string(device) == "LFXP2-5E" ? ", aim <= 2 for the fitted part" : "");
        unlink(file.c_str());
    }

    const std::string file = folder + "/lfxp2-40e.jed";
    spawn_wait({JEDECGEN, "--device", "LFXP2-40E", "--layout", "vendor", "--seed", "9", "-o", file});
    const std::string figures = folder + "/peak.txt";
    spawn_wait({"/proc/self/exe", "--load", file, figures});
    long before = 0, after = 0;
    if (FILE *p = fopen(figures.c_str(), "r")) {
        if (fscanf(p, "%ld %ld", &before, &after) != 2)
            before = after = 0;
        fclose(p);
    }
    unlink(figures.c_str());
    const auto &d = xp2_devices[4];
    const long packed = static_cast<long>(d.rows) * xp2_bytes_per_row(d);
    printf("peak RSS            %8ld kB while loading the LFXP2-40E file, %ld kB before: +%ld kB for %ld kB of "
           "packed rows\n\n",
           after, before, after - before, packed / 1024);
}

// What the programming sequence prescribes, step by step, for a run whose
// erase took `erase_polls` ready polls.  Router switches: 4 ms each with the
// board's line 26 low (1 + 1 + 1 + 1 ms of settling in spi_router_mode).
struct Prescribed {
    double sleeps_us = 0;
    double wire_us = 0;
    double delays_us = 0;
    void message(int bytes, double delay_per_transfer_us = 0, int transfers = 2)
    {
        wire_us += bytes * 8.0 / 12.0; // 12 MHz
        delays_us += delay_per_transfer_us * transfers;
    }
    void idle_byte()
    {
        sleeps_us += 2 * 4000;
        message(1, 0, 1);
    }
    void command(int bytes = 4) { message(bytes, 0, bytes > 4 ? 2 : 1); }
    void delayed_read(int bytes) { message(4 + bytes, 5); }
    void poll(double interval_us)
    {
        sleeps_us += interval_us;
        delayed_read(1);
    }
};

Prescribed prescribed_run(int rows, int row_bytes, int erase_polls)
{
    Prescribed p;
    p.message(8, 6); // ID: the first message after opening keeps the open's 6 us per transfer
    p.delayed_read(4);                   // old usercode
    p.command();                         // 0xAC
    p.command();                         // 0x24
    p.idle_byte();
    p.sleeps_us += 1000;
    p.command(); // 0xC0
    p.idle_byte();
    for (int i = 0; i < erase_polls; ++i)
        p.poll(100000);
    p.delayed_read(1); // status
    p.command();       // row start
    for (int r = 0; r < rows; ++r) {
        p.command(4 + row_bytes);
        p.idle_byte();
        p.poll(1000);
        p.delayed_read(1);
    }
    p.command(); // row start
    for (int r = 0; r < rows; ++r) {
        p.delayed_read(row_bytes);
        p.idle_byte();
    }
    p.command(8); // usercode
    p.idle_byte();
    p.poll(1000);
    p.delayed_read(4); // verify usercode
    p.command();       // 0xF4
    p.idle_byte();
    p.poll(1000);
    p.delayed_read(1);
    p.command(); // 0x78
    p.sleeps_us += 1000;
    p.command(); // 0xC4
    p.sleeps_us += 2000;
    p.delayed_read(1);
    return p;
}

// `state`: the state folder the XP2's contents are saved in as they change
// ("" keeps them in memory).
void bench_program(const std::string &folder, const std::string &state)
{
    const std::string file = folder + "/lfxp2-5e.jed";
    spawn_wait({JEDECGEN, "--seed", "21", "-o", file});
    if (!state.empty())
        mkdir(state.c_str(), 0755);
    sim::Instrument::install(std::make_unique<sim::Instrument>(sim::BoardDescription::parse("", "bench"),
                                                               state.empty() ? sim::StateDir() : sim::StateDir(state)));
    sim::Instrument &inst = sim::Instrument::current();
    if (const char *trace = getenv("SIM_TRACE"); trace != nullptr && *trace != '\0')
        inst.trace().open_file(trace);
    mem_map_open(MEM_WINDOW_CPU_L4);
    mem_map_open(MEM_WINDOW_XILINX);
    mezz_link_open();
    sspi_select();

    fflush(stdout);
    const int saved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    const uint64_t v0 = inst.clock().now_ns();
    const size_t first_line = inst.trace().lines().size();
    const auto t0 = clock_type::now();
    const int r = xp2_program(file.c_str());
    const double real = seconds_since(t0);
    const uint64_t v1 = inst.clock().now_ns();
    jedec_bitstream *b = jedec_load(file.c_str());
    const int verified = xp2_verify(b);
    jedec_free(b);
    const uint64_t v2 = inst.clock().now_ns();
    std::vector<uint8_t> rows(static_cast<size_t>(XP2_FITTED.rows) * XP2_ROW_BYTES);
    uint32_t usercode = 0;
    bool done = false;
    const int read_back = xp2_read_back(rows.data(), &usercode, &done);
    const uint64_t v3 = inst.clock().now_ns();
    fflush(stdout);
    dup2(saved, 1);
    close(null);
    close(saved);

    int erase_polls = 0;
    const auto &lines = inst.trace().lines();
    bool erasing = false;
    for (size_t i = first_line; i < lines.size(); ++i) {
        if (lines[i].find("[out c0 00 00 00]") != std::string::npos)
            erasing = true;
        if (erasing && lines[i].find("[out 4a 00 00 00]") != std::string::npos)
            ++erase_polls;
        if (lines[i].find("[out 4d 00 00 00]") != std::string::npos)
            erasing = false;
    }
    sspi_release();
    mezz_link_close();
    mem_map_close(MEM_WINDOW_XILINX);
    mem_map_close(MEM_WINDOW_CPU_L4);

    const auto &d = xp2_devices[0];
    const Prescribed p = prescribed_run(d.rows, xp2_bytes_per_row(d), erase_polls);
    const double prescribed_s = (p.sleeps_us + p.wire_us + p.delays_us) / 1e6;
    printf("LFXP2-5E programming run, contents %s (result %d, %d erase polls)\n",
           state.empty() ? "in memory" : "saved in a state folder as they change", r, erase_polls);
    printf("virtual time        %10.6f s   (real time %.3f s: %.0f times real time)\n",
           static_cast<double>(v1 - v0) / 1e9, real, static_cast<double>(v1 - v0) / 1e9 / real);
    printf("prescribed          %10.6f s   = waits %.6f s + wire at 12 MHz %.6f s + transfer delays %.6f s\n",
           prescribed_s, p.sleeps_us / 1e6, p.wire_us / 1e6, p.delays_us / 1e6);
    printf("difference          %10.6f ms\n", (static_cast<double>(v1 - v0) / 1e9 - prescribed_s) * 1e3);
    const double program_s = static_cast<double>(v1 - v0) / 1e9;
    printf("verify              %10.6f s   (result %d; %.3f of the programming run)\n",
           static_cast<double>(v2 - v1) / 1e9, verified, static_cast<double>(v2 - v1) / 1e9 / program_s);
    printf("dump, rows read     %10.6f s   (result %d; %.3f of the programming run)\n",
           static_cast<double>(v3 - v2) / 1e9, read_back, static_cast<double>(v3 - v2) / 1e9 / program_s);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && strcmp(argv[1], "--load") == 0) {
        // A process that only loads the file: its peak resident size (VmHWM) before and after.
        const long before = peak_rss_kb();
        jedec_free(jedec_load(argv[2]));
        const long after = peak_rss_kb();
        FILE *f = fopen(argv[3], "w");
        if (f == nullptr)
            return 1;
        fprintf(f, "%ld %ld\n", before, after);
        return fclose(f) == 0 ? 0 : 1;
    }
    std::string folder;
    bool temporary = false;
    if (argc > 1) {
        folder = argv[1];
    } else {
        char tmpl[] = "/tmp/xp2_bench.XXXXXX";
        folder = mkdtemp(tmpl);
        temporary = true;
    }
    bench_crc();
    bench_load(folder);
    bench_program(folder, "");
    printf("\n");
    bench_program(folder, folder + "/state");
    if (temporary) {
        unlink((folder + "/lfxp2-40e.jed").c_str());
        unlink((folder + "/lfxp2-5e.jed").c_str());
        rmdir(folder.c_str());
    }
    return 0;
}
