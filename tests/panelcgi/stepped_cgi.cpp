// panelcgi on a stepped clock, for the tests in which lighttpd runs it to
// one of its limits; all but the clock is the program's own.
#include "controls.h"
#include "stepped_clock.h"

#include <csignal>
#include <cstdlib>

int main()
{
    signal(SIGPIPE, SIG_IGN);
    SteppedClock clock;
    ServeRequest(getenv("QUERY_STRING"), clock);
    return 0;
}
