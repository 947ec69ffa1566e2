// The board resource a program works on, taken for the whole run so that a
// second program that needs it stops before touching anything.
#pragma once

#define RUN_LOCK_MEZZANINE_LINK "mezzanine-link"
#define RUN_LOCK_SLOT_CARDS "slot-cards"

// Takes `resource`; 0 when this run holds it.  1 when another program holds
// it or the lock cannot be taken, after a line on standard output naming
// `what` and the holder ("Cannot take the mezzanine link: in use by stm8prog
// (process 1234)").
[[nodiscard]] int run_lock(const char *resource, const char *what);
