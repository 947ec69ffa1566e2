// One request of the web server, from its query string to the response on
// standard output.
#include "controls.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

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

void Exchange(RequestKind kind, const SocketCall &call, Pacer &waits)
{
    const char *configPath = getenv(ConfigFileEnv);
    if (configPath == nullptr || *configPath == '\0')
        configPath = DefaultConfigFile;
    Configuration config = ReadConfiguration(configPath);
    const ExchangeSetting setting{std::move(config.FileDirs), std::move(config.FileDirsRefused),
                                  ClientWatch::FromEnvironment(), STDOUT_FILENO, &waits};
    const int result = SendSocketMsg(config.Port, call.Command, call.Param, call.S, call.P,
                                     call.MouseMode, call.I, call.Text, setting);
    if (kind == RequestKind::Send && result != 0)
        SendLogMsg("SendCommand FAILED");
}

} // namespace

void ServeRequest(const char *query, Pacer &waits)
{
    SocketCall call;
    std::string why;
    const RequestKind kind = DecodeRequest(query, call, why);
    if (AnsweredAtOnce(kind, why) || TakeRequestSlot() != 0)
        return;
    Exchange(kind, call, waits);
}
