// Stopping a run from outside: SIGINT, SIGTERM and SIGHUP (a closed SSH
// session) only record the signal.  The operation under way looks at it at
// its next safe point and ends there, leaving the board as it would after a
// failure (an XP2 operation still leaves background mode and hands the
// router back to the register link); then the run restores the terminal,
// closes the link and exits with 128 + the signal number.
#pragma once

// Installs the handlers, without SA_RESTART: a blocking read of the
// console's keys returns at once.
void stop_signals_install();
// The signal received, 0 while none.
int stop_signal();
// What an operation prints when it ends at a safe point.
void stop_report();
