// panelcgi: run by the web server once per request of the remote panel page.
#include "controls.h"
#include "version.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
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

// A request that needs no application is answered here: true when it
// was.
[[nodiscard]] bool AnsweredAtOnce(RequestKind kind, const std::string &why)
{
    switch (kind) {
    case RequestKind::None:
        return true;
    case RequestKind::Refused:
        if (!why.empty())
            SendLogMsg(why);
        WriteText(STDOUT_FILENO, BadRequestAnswer);
        return true;
    case RequestKind::NoContent:
        WriteText(STDOUT_FILENO, NoContentAnswer);
        return true;
    case RequestKind::Ready:
    case RequestKind::Send:
        break;
    }
    return false;
}

// 0 when the request holds a slot for its client; 1 when it was turned
// away (and told to retry).
[[nodiscard]] int TakeRequestSlot()
{
    uint8_t client[16] = {};
    if (ParseAddress(getenv("REMOTE_ADDR"), client) != 0)
        memset(client, 0, sizeof client);
    std::string why;
    switch (TakeSlot(client, why)) {
    case Slot::Taken:
        return 0;
    case Slot::Full:
        SendLogMsg("Request slots full");
        break;
    case Slot::Unavailable:
        SendLogMsg(why);
        break;
    }
    WriteText(STDOUT_FILENO, BusyAnswer);
    return 1;
}

void Exchange(RequestKind kind, const SocketCall &call)
{
    const char *configPath = getenv(ConfigFileEnv);
    if (configPath == nullptr || *configPath == '\0')
        configPath = DefaultConfigFile;
    Configuration config = ReadConfiguration(configPath);
    const ExchangeSetting setting{std::move(config.FileDirs), std::move(config.FileDirsRefused),
                                  ClientWatch::FromEnvironment()};
    const int result = SendSocketMsg(config.Port, call.Command, call.Param, call.S, call.P,
                                     call.MouseMode, call.I, call.Text, setting);
    if (kind == RequestKind::Send && result != 0)
        SendLogMsg("SendCommand FAILED");
}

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

    SocketCall call;
    std::string why;
    const RequestKind kind = DecodeRequest(getenv("QUERY_STRING"), call, why);
    if (AnsweredAtOnce(kind, why) || TakeRequestSlot() != 0)
        return 0;
    Exchange(kind, call);
    return 0;
}
