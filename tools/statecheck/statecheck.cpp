// statecheck: whether a state folder holds what the board could hold after a
// run stopped at any moment (the kill loop's judge).
//
//   statecheck xp2 FOUND BEFORE AFTER
//   statecheck slotN FOUND BEFORE AFTER
//
// BEFORE is a copy of the folder before the run, AFTER a folder the same run
// left when it was not stopped.  Prints where the run was stopped as the
// device shows it; exits 1, naming the fault, for a state no board could hold
// or a temporary file left behind.
#include "sim/instrument.h"
#include "tools/statecheck/verdict.h"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 5 || (strcmp(argv[1], "xp2") != 0 && !(strncmp(argv[1], "slot", 4) == 0 && argv[1][4] >= '1' &&
                                                        argv[1][4] <= '4' && argv[1][5] == '\0'))) {
        fprintf(stderr, "usage: statecheck xp2|slotN FOUND BEFORE AFTER\n");
        return 2;
    }
    try {
        const auto v = strcmp(argv[1], "xp2") == 0 ? statecheck::check_xp2(argv[2], argv[3], argv[4])
                                                   : statecheck::check_card(argv[2], argv[1][4] - '0', argv[3], argv[4]);
        const std::string left = statecheck::leftovers(argv[2]);
        printf("%s\n", v.what.c_str());
        if (!left.empty())
            printf("left behind:\n%s", left.c_str());
        return v.possible && left.empty() ? 0 : 1;
    } catch (const std::exception &e) {
        printf("cannot load: %s\n", e.what());
        return 1;
    }
}
