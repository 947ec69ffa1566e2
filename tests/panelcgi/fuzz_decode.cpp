// Arbitrary configuration files and query strings through the decoding:
// the input is the configuration text, a zero byte, then the query.
#include "controls.h"

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *text = reinterpret_cast<const char *>(data);
    const char *split = static_cast<const char *>(memchr(text, '\0', size));
    std::string config(text, split != nullptr ? static_cast<size_t>(split - text) : size);
    const std::string query = split != nullptr ? std::string(split + 1, text + size) : "";

    if (FILE *f = fmemopen(config.data(), config.size(), "r")) {
        const int port = ReadAppPort(f);
        rewind(f);
        std::string invalid;
        const std::vector<std::string> dirs = ReadFileDirs(f, invalid);
        fclose(f);
        if (port < 1 || port > 65535 || dirs.empty() != !invalid.empty())
            abort();
        for (const std::string &d : dirs)
            if (d.empty() || d[0] != '/' || d.size() > FileDirMax)
                abort();
    }

    SocketCall call;
    std::string why;
    const RequestKind kind = DecodeRequest(query.c_str(), call, why);
    if (kind != RequestKind::Send && kind != RequestKind::Ready)
        return 0;
    const size_t textLen = strnlen(call.Text, sizeof call.Text);
    if (textLen > LogNameMax)
        abort();
    uint8_t record[KeyMessageSize];
    const KeyMessage msg = BuildKeyMessage(call);
    EncodeKeyMessage(msg, record);
    if (msg.Type == TypeMouse && (msg.Aux < 1 || msg.Aux > 4))
        abort();
    if (msg.Command == CmdLogText && msg.Type != TypeMouse && msg.TextLen != textLen + 1)
        abort();
    return 0;
}
