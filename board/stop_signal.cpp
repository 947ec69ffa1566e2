#include "board/stop_signal.h"

#include "platform/platform.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

// Written by the handler, read between operations: the one piece of state a
// signal handler may share with the program.
volatile sig_atomic_t received = 0;

void record(int signal_number)
{
    if (received == 0)
        received = signal_number;
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t stop_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int s : kStopSignals)
        sigaddset(&set, s);
    return set;
}

} // namespace

void stop_signals_install(stop_restart restart)
{
    struct sigaction action {};
    action.sa_handler = record;
    action.sa_flags = restart == stop_restart::restart_calls ? SA_RESTART : 0;
    sigemptyset(&action.sa_mask);
    for (const int s : kStopSignals)
        sigaction(s, &action, nullptr);
}

int stop_read_key()
{
    // The signals stay blocked except inside the wait, so one that arrives
    // between the flag test and the wait still ends the wait.
    const sigset_t stops = stop_set();
    sigset_t waiting;
    sigprocmask(SIG_BLOCK, &stops, &waiting);
    for (const int s : kStopSignals)
        sigdelset(&waiting, s);
    int key = EOF;
    while (received == 0) {
        if (platform::wait_input(0, &waiting) < 0) {
            if (errno == EINTR)
                continue; // the loop looks at the flag again
            break;        // a wait that cannot be made: a failed read
        }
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
