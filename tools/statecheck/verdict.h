// Whether a state folder holds what the board could hold after a run that
// was stopped at any moment, given the folder before the run and a folder
// that the same run left when it was not stopped.  Loading a folder is the
// next start: a change a killed run committed is finished then.
#pragma once

#include <string>

namespace statecheck {

struct Verdict {
    bool possible = false;
    // Where the run was stopped, as far as the device shows it ("before the
    // run", "DONE cleared", "rows 0-411 programmed", "complete"), or what
    // no board could hold.
    std::string what;
};

// The XP2: its flash rows, usercode and DONE bit.
Verdict check_xp2(const std::string &found, const std::string &before, const std::string &after);
// The STM8 of a slot card: its flash, EEPROM and option bytes.
Verdict check_card(const std::string &found, int slot, const std::string &before, const std::string &after);
// Temporary files or journals left in the folder, one per line ("" if none).
std::string leftovers(const std::string &folder);

} // namespace statecheck
