#include "stm8prog/interrupt.h"

#include <csignal>
#include <initializer_list>

namespace {

// Written by the handler, read between frames: the one piece of state a
// signal handler may share with the program.
volatile sig_atomic_t caught = 0;

void note(int signal) { caught = signal; }

} // namespace

void interrupt_install()
{
    struct sigaction action {};
    action.sa_handler = note;
    // System calls in progress carry on: the flag is looked at between frames.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaction(s, &action, nullptr);
}

int interrupt_signal() { return caught; }
