#include "mezztool/stop.h"

#include <csignal>
#include <cstdio>
#include <initializer_list>

namespace {

volatile sig_atomic_t received = 0;

void record(int signal_number)
{
    if (received == 0)
        received = signal_number;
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

int stop_signal() { return received; }

void stop_report() { printf("\nStopped by signal %d\n", stop_signal()); }
