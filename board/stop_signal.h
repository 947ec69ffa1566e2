// Stopping a run from outside, for both programs: SIGINT, SIGTERM and SIGHUP
// (a closed SSH session) only record the first signal that arrives.  The
// operation under way looks at it at its next safe point and ends there,
// leaving the hardware as it would after a failure; the program then
// releases what it holds and exits with 128 + the signal number.
#pragma once

// Whether a system call that a stop signal interrupts carries on (the flag is
// looked at between frames) or returns with EINTR (a blocking wait must end).
enum class stop_restart { restart_calls, interrupt_calls };

// Installs the handler for the three signals.
void stop_signals_install(stop_restart restart);
// The signal received, 0 while none.
int stop_signal();
// One byte of standard input (the console's keys), or EOF at the end of
// input, after a failed read or wait, or as soon as a stop signal arrives
// (also one that arrives just before the wait begins).
int stop_read_key();
// What an operation prints when it ends at a safe point.
void stop_report();
