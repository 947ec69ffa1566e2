// panelcgi: run by the web server once per request of the remote panel page.
#include "controls.h"

#include <csignal>
#include <cstdlib>

int main()
{
    // A web client that goes away must show as a failed write, not kill us.
    signal(SIGPIPE, SIG_IGN);

    const char *query = getenv("QUERY_STRING");
    const char *configPath = getenv(ConfigFileEnv);
    if (configPath == nullptr || *configPath == '\0')
        configPath = DefaultConfigFile;

    int port = DefaultAppPort;
    if (FILE *config = fopen(configPath, "rt")) {
        port = ReadAppPort(config);
        fclose(config);
    }

    SocketCall call;
    const RequestKind kind = DecodeRequest(query, call);
    if (kind == RequestKind::Ignored)
        return 0;
    const int result = SendSocketMsg(port, call.Command, call.Param, call.S, call.P,
                                     call.MouseMode, call.I, call.Text);
    if (kind == RequestKind::Send && result != 0)
        SendLogMsg("SendCommand FAILED");
    return 0;
}
