// SIGINT, SIGTERM and SIGHUP during a run: the handler only notes the signal;
// the modes finish the frame in flight, release every slot and end with
// status 128 + the signal number.
#pragma once

// Installs the handler for the three signals.
void interrupt_install();
// The signal that arrived, or 0.
int interrupt_signal();
