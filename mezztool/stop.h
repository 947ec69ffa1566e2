// Stopping a run from outside: SIGINT, SIGTERM and SIGHUP (a closed SSH
// session) only record the signal.  The operation under way looks at it at
// its next safe point and ends there, leaving the board as it would after a
// failure (an XP2 operation still leaves background mode and hands the
// router back to the register link); then the run restores the terminal,
// closes the link and exits with 128 + the signal number.
#pragma once

// Installs the handlers, without SA_RESTART, so that a blocking system call
// returns when one arrives.
void stop_signals_install();
// One byte of the console's keys, or EOF at the end of input, after a failed
// read, or as soon as a stop signal arrives (also one that arrives just
// before the wait begins).
int stop_read_key();
// The signal received, 0 while none.
int stop_signal();
// What an operation prints when it ends at a safe point.
void stop_report();
