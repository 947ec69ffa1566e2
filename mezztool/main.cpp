// mezztool: service tool of the mezzanine audio-decoder board.
//
// Exit status: 0 when everything asked for succeeded (and for the console on
// a terminal), 1 for usage and set-up errors, 2 when an operation asked for
// on the command line, or a line of a console whose input is not a terminal,
// failed or could not run for want of a mezzanine, 128 + N when signal N
// stopped the run.
#include "board/mem_map.h"
#include "board/run_lock.h"
#include "mezztool/console.h"
#include "mezztool/file_transfer.h"
#include "mezztool/mailbox.h"
#include "mezztool/mezz_id.h"
#include "mezztool/mezz_link.h"
#include "mezztool/mezz_present.h"
#include "board/stop_signal.h"
#include "version.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <unistd.h>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 1;
constexpr int kExitFailed = 2;
constexpr int kExitSignal = 128;

// Long options only: values outside the range of the short letters.
constexpr int kOptHelp = 0x100;
constexpr int kOptVersion = 0x101;

struct options {
    bool id = false;
    bool console = false;
    const char *file = nullptr;
    const char *system = nullptr;
    const char *execute = nullptr;
    bool help = false;
    bool version = false;
    bool usage_error = false;

    bool one_shot() const { return id || file != nullptr || system != nullptr || execute != nullptr; }
};

constexpr option kLongOptions[] = {
    {"id", no_argument, nullptr, 'i'},
    {"console", no_argument, nullptr, 'c'},
    {"file", required_argument, nullptr, 'f'},
    {"system", required_argument, nullptr, 's'},
    {"execute", required_argument, nullptr, 'x'},
    {"help", no_argument, nullptr, kOptHelp},
    {"version", no_argument, nullptr, kOptVersion},
    {nullptr, 0, nullptr, 0},
};

void print_banner()
{
    printf("\n");
    printf("Mezzanine Application - (c) Ovra Broadcast Instruments\n");
    printf("Compiled on %s at %s\n", __DATE__, __TIME__);
}

void print_usage(const char *program)
{
    printf("Usage: %s [options]\n", program);
    printf("  --console, -c               Run the console mode\n");
    printf("  --id,      -i               Read the mezzanine board ID\n");
    printf("  --file,    -f <filename>    Send a file to the mezzanine\n");
    printf("  --system,  -s <sys_cmd>     Send a system command to the mezzanine\n");
    printf("  --execute, -x <console_cmd> Execute a console mode command\n");
    printf("  --help                      Print this help and exit\n");
    printf("  --version                   Print the version and exit\n");
}

options read_options(int argc, char **argv)
{
    options opt;
    for (;;) {
        const int c = getopt_long(argc, argv, "icf:s:x:", kLongOptions, nullptr);
        if (c == -1)
            break;
        switch (c) {
        case 'i': opt.id = true; break;
        case 'c': opt.console = true; break;
        case 'f': opt.file = optarg; break;
        case 's': opt.system = optarg; break;
        case 'x': opt.execute = optarg; break;
        case kOptHelp: opt.help = true; break;
        case kOptVersion: opt.version = true; break;
        default: opt.usage_error = true; return opt;
        }
    }
    return opt;
}

// A memory window mapped for as long as the guard lives.
class mapped_window {
public:
    explicit mapped_window(int window) : window_(window) { mem_map_open(window); }
    ~mapped_window() { mem_map_close(window_); }
    mapped_window(const mapped_window &) = delete;
    mapped_window &operator=(const mapped_window &) = delete;

private:
    const int window_;
};

const char *file_name_part(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// The one-shot operations in their fixed order; each one's failure is
// counted and the later ones still run, unless a signal asked to stop.
int run_one_shot(const options &opt)
{
    int failures = 0;
    if (opt.id && stop_signal() == 0)
        failures += mezz_id_report() != 0;
    if (opt.file != nullptr && stop_signal() == 0)
        failures += mezz_send_file(opt.file, file_name_part(opt.file)) != 0;
    if (opt.system != nullptr && stop_signal() == 0)
        failures += mezz_send_system(opt.system) != 0;
    if (opt.execute != nullptr && stop_signal() == 0)
        failures += console_execute_line(opt.execute) != 0;
    return failures != 0 ? kExitFailed : kExitOk;
}

} // namespace

int main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IONBF, 0);
    const options opt = argc < 2 ? options{} : read_options(argc, argv);
    if (!opt.usage_error && opt.version) {
        printf("mezztool %s\n", INSTRUMENT_TOOLS_VERSION);
        return kExitOk;
    }
    if (!opt.usage_error && opt.help) {
        print_usage(argv[0]);
        return kExitOk;
    }
    print_banner();
    if (argc < 2 || opt.usage_error) {
        print_usage(argv[0]);
        return kExitUsage;
    }

    int status = kExitOk;
    if (opt.console || opt.one_shot()) {
        if (run_lock(RUN_LOCK_MEZZANINE_LINK, "mezzanine link") != 0)
            return kExitFailed;
        stop_signals_install(stop_restart::interrupt_calls);
        const mapped_window l4(MEM_WINDOW_CPU_L4);
        const mapped_window fpga(MEM_WINDOW_XILINX);
        const int present = mezz_present();
        printf("Mezzanine %s present\n", present != 0 ? "is" : "not");
        if (present != 0) {
            const mezz_link_guard link;
            if (opt.console)
                status = console_run() != 0 ? kExitFailed : kExitOk;
            else
                status = run_one_shot(opt);
        } else if (!opt.console || isatty(0) == 0) {
            // What was asked could not run; only a console on a terminal
            // has nothing to report.
            status = kExitFailed;
        }
    }

    setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    if (stop_signal() != 0)
        return kExitSignal + stop_signal();
    return status;
}
