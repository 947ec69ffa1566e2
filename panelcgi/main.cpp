// panelcgi: run by the web server once per request of the remote panel page.
#include "controls.h"
#include "version.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

constexpr const char Usage[] =
    "Usage: panelcgi [--help | --version]\n"
    "\n"
    "The CGI behind the remote front-panel page.  The web server runs it once per\n"
    "request with the request in QUERY_STRING (KeyDown+OK+, MouseDown+X120+Y45+,\n"
    "UpdateLCD1, GetText+Log+N0+S0+P0+Fname+, GetText+Status, READY, ...); it sends\n"
    "one message to the instrument application on 127.0.0.1 and writes the\n"
    "answer to standard output as the HTTP response.  Without a request it does\n"
    "nothing.\n"
    "\n"
    "Configuration (PANELCGI_CONFIG, else /opt/ovra/system.cfg):\n"
    "  Port=N             the application's port (2100)\n"
    "  PanelFileDir=DIR   a folder whose regular files a log reply may name;\n"
    "                     repeatable (without one: /tmp and /var/log)\n"
    "Log: PANELCGI_LOG, else /var/cgi-log.txt.\n"
    "Request slots: PANELCGI_RUN_DIR, else /run/panelcgi.\n";

} // namespace

int main(int argc, char **argv)
{
    // Some web servers pass the words of a query without '=' as arguments;
    // only a lone --help or --version is ours.
    if (argc == 2 && strcmp(argv[1], "--help") == 0) {
        fputs(Usage, stdout);
        return 0;
    }
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        printf("panelcgi %s\n", INSTRUMENT_TOOLS_VERSION);
        return 0;
    }
    // A web client that goes away must show as a failed write, not kill us.
    signal(SIGPIPE, SIG_IGN);

    ServeRequest(getenv("QUERY_STRING"), RealPacer());
    return 0;
}
