// panelcgi on a stepped clock, for the tests in which lighttpd runs it to
// one of its limits; all but the clock is the program's own.
//
// --wait-first: the application answers, so the pauses before its first
// bytes wait for them for real and only the silence after them is stepped
// (a path reply's budget of empty polls, used up at once).
#include "controls.h"
#include "stepped_clock.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    signal(SIGPIPE, SIG_IGN);
    SteppedClock clock(argc == 2 && strcmp(argv[1], "--wait-first") == 0);
    ServeRequest(getenv("QUERY_STRING"), clock);
    return 0;
}
