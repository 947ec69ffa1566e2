#include "mezztool/stop.h"
#include "platform/platform.h"

#include <csignal>
#include <cstdio>
#include <initializer_list>
#include <unistd.h>

namespace {

volatile sig_atomic_t received = 0;

void record(int signal_number)
{
    if (received == 0)
        received = signal_number;
}

sigset_t stop_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int s : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&set, s);
    return set;
}

} // namespace

void stop_signals_install()
{
    struct sigaction action{};
    action.sa_handler = record;
    sigemptyset(&action.sa_mask);
    for (const int s : {SIGINT, SIGTERM, SIGHUP})
        sigaction(s, &action, nullptr);
}

int stop_read_key()
{
    // The signals stay blocked except inside the wait, so one that arrives
    // between the flag test and the wait still ends the wait.
    const sigset_t stops = stop_set();
    sigset_t waiting;
    sigprocmask(SIG_BLOCK, &stops, &waiting);
    sigdelset(&waiting, SIGINT);
    sigdelset(&waiting, SIGTERM);
    sigdelset(&waiting, SIGHUP);
    int key = EOF;
    while (received == 0) {
        if (platform::wait_input(0, &waiting) < 0)
            continue; // interrupted: the loop looks at the flag again
        unsigned char byte = 0;
        if (read(0, &byte, 1) == 1)
            key = byte;
        break;
    }
    sigprocmask(SIG_UNBLOCK, &stops, nullptr);
    return key;
}

int stop_signal() { return received; }

void stop_report() { printf("\nStopped by signal %d\n", stop_signal()); }
