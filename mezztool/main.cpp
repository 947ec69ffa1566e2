// mezztool: service tool of the mezzanine audio-decoder board.
#include "board/mem_map.h"
#include "mezztool/mezz_link.h"
#include "mezztool/console.h"
#include "mezztool/mailbox.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>

namespace {

struct options {
    bool id = false;
    bool console = false;
    const char *file = nullptr;
    const char *system = nullptr;
    const char *execute = nullptr;
    int present = 0;
};

constexpr option kLongOptions[] = {
    {"id", no_argument, nullptr, 'i'},
    {"console", no_argument, nullptr, 'c'},
    {"file", required_argument, nullptr, 'f'},
    {"system", required_argument, nullptr, 's'},
    {"execute", required_argument, nullptr, 'x'},
    {nullptr, 0, nullptr, 0},
};

void print_banner()
{
    printf("\n");
    printf("Mezzanine Application - (c) Ovra Broadcast Instruments\n");
    printf("Compiled on %s at %s\n", __DATE__, __TIME__);
}

[[noreturn]] void print_usage(const char *program)
{
    printf("Usage: %s [options]\n", program);
    printf("  --console, -c               Run the console mode\n");
    printf("  --id,      -i               Read the mezzanine board ID\n");
    printf("  --file,    -f <filename>    Send a file to the mezzanine\n");
    printf("  --system,  -s <sys_cmd>     Send a system command to the mezzanine\n");
    printf("  --execute, -x <console_cmd> Execute a console mode command\n");
    exit(1);
}

const char *file_name_part(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

void run_operations(const options &opt)
{
    if (opt.console) {
        console_run();
        return;
    }
    if (opt.id)
        mezz_id_report();
    if (opt.file != nullptr)
        mezz_send_file(opt.file, file_name_part(opt.file));
    if (opt.system != nullptr)
        mezz_send_system(opt.system);
    if (opt.execute != nullptr)
        console_execute_line(opt.execute);
}

} // namespace

int main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IONBF, 0);
    print_banner();
    if (argc < 2)
        print_usage(argv[0]);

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
        default: print_usage(argv[0]);
        }
    }

    if (opt.id || opt.console || opt.file != nullptr || opt.system != nullptr || opt.execute != nullptr) {
        mem_map_open(MEM_WINDOW_CPU_L4);
        mem_map_open(MEM_WINDOW_XILINX);
        opt.present = mezz_present();
        printf("Mezzanine %s present\n", opt.present != 0 ? "is" : "not");
        if (opt.present != 0) {
            mezz_link_open();
            run_operations(opt);
            mezz_link_close();
        }
        mem_map_close(MEM_WINDOW_XILINX);
        mem_map_close(MEM_WINDOW_CPU_L4);
    }

    setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    return 0;
}
