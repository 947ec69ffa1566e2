// Query-string decoding and the configuration file.
#include "controls.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

char Buffer[BufferSize];

namespace {

constexpr uint32_t Max16 = 0xFFFF;
constexpr uint32_t Max32 = 0xFFFFFFFF;

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The port of a "Port=" line: [white space] [sign] digits, as people write
// it; 1 when no digit or out of 1-65535.
[[nodiscard]] int ParsePort(const char *text, int &port)
{
    while (IsSpace(*text))
        ++text;
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        ++text;
    if (!IsDigit(*text))
        return 1;
    long v = 0;
    for (; IsDigit(*text); ++text) {
        v = v * 10 + (*text - '0');
        if (v > 65535)
            return 1;
    }
    if (negative || v < 1)
        return 1;
    port = static_cast<int>(v);
    return 0;
}

bool StartsWith(const char *text, const char *word)
{
    return strncmp(text, word, strlen(word)) == 0;
}

// The log line for the bad number token of `letter`.
std::string BadNumber(const char *query, char letter)
{
    const char *at = strchr(query, letter);
    return "Request refused, bad number: " + std::string(at, strcspn(at, "+"));
}

// A number the request may leave out (then 0); 1, with `why` for the
// log, when it is there but bad.
[[nodiscard]] int Optional(const char *query, char letter, uint32_t max, uint32_t &value, std::string &why)
{
    value = 0;
    if (ReadNumber(query, letter, max, value) != Token::Bad)
        return 0;
    value = 0;
    why = BadNumber(query, letter);
    return 1;
}

RequestKind DecodeKey(const char *query, SocketCall &call)
{
    const char *name = strchr(query, '+') + 1; // "KeyDown+" matched
    const size_t len = strcspn(name, "+");
    for (const KeyTbEntry *k = KeyTb; k->Name != nullptr; ++k) {
        if (strlen(k->Name) == len && strncmp(k->Name, name, len) == 0) {
            call.Command = k->Code;
            return RequestKind::Send;
        }
    }
    return RequestKind::Refused;
}

RequestKind DecodeMouse(const char *query, SocketCall &call, std::string &why)
{
    uint32_t x = 0;
    switch (ReadNumber(query, 'X', Max16, x)) {
    case Token::Missing:
        return RequestKind::Refused;
    case Token::Bad:
        why = BadNumber(query, 'X');
        return RequestKind::Refused;
    case Token::Good:
        break;
    }
    if (x == 0)
        return RequestKind::Refused;
    call.Command = x;
    uint32_t y = 0;
    const Token ty = ReadNumber(query, 'Y', Max32, y);
    if (ty == Token::Bad) {
        why = BadNumber(query, 'Y');
        return RequestKind::Refused;
    }
    // Without Y the request goes out as an ordinary message with X as its
    // command.
    if (ty == Token::Missing)
        return RequestKind::Send;
    uint32_t i = 0;
    if (Optional(query, 'I', Max16, i, why) != 0)
        return RequestKind::Refused;
    call.Param = y;
    call.MouseMode = query[5] == 'U' ? 2 : 1;
    call.I = static_cast<uint16_t>(i);
    return RequestKind::Send;
}

RequestKind DecodeLog(const char *query, SocketCall &call, std::string &why)
{
    uint32_t n = 0, s = 0, p = 0;
    if (Optional(query, 'N', Max32, n, why) != 0 || Optional(query, 'S', Max16, s, why) != 0 ||
        Optional(query, 'P', Max16, p, why) != 0)
        return RequestKind::Refused;
    call.Command = CmdLogText;
    call.Param = n;
    call.S = static_cast<uint16_t>(s);
    call.P = static_cast<uint16_t>(p);
    const char *f = strchr(query, 'F');
    const char *end = f != nullptr ? strchr(f + 1, '+') : nullptr;
    if (end != nullptr) {
        size_t len = static_cast<size_t>(end - (f + 1));
        if (len > LogNameMax)
            len = LogNameMax;
        memcpy(call.Text, f + 1, len);
        call.Text[len] = '\0';
    }
    return RequestKind::Send;
}

} // namespace

Token ReadNumber(const char *query, char letter, uint32_t max, uint32_t &value)
{
    const char *at = strchr(query, letter);
    if (at == nullptr)
        return Token::Missing;
    const char *end = strchr(at + 1, '+');
    if (end == nullptr)
        return Token::Missing;
    if (end == at + 1)
        return Token::Bad;
    uint64_t v = 0;
    for (const char *c = at + 1; c < end; ++c) {
        if (!IsDigit(*c))
            return Token::Bad;
        v = v * 10 + static_cast<uint64_t>(*c - '0');
        if (v > max)
            return Token::Bad;
    }
    value = static_cast<uint32_t>(v);
    return Token::Good;
}

int ReadAppPort(FILE *config)
{
    char line[80];
    bool lineStart = true;
    while (fgets(line, sizeof line, config) != nullptr) {
        const bool whole = strchr(line, '\n') != nullptr;
        if (lineStart && StartsWith(line, "Port=")) {
            int port = 0;
            return ParsePort(line + 5, port) == 0 ? port : DefaultAppPort;
        }
        // The rest of an over-long line is no line start.
        lineStart = whole;
    }
    return DefaultAppPort;
}

RequestKind DecodeRequest(const char *query, SocketCall &call, std::string &why)
{
    call = SocketCall{};
    why.clear();
    if (query == nullptr)
        return RequestKind::None;
    if (strncmp(query, "READY", 5) == 0) {
        call.Command = CmdReady;
        return RequestKind::Ready;
    }
    if (StartsWith(query, "KeyUp+"))
        return RequestKind::NoContent;
    if (StartsWith(query, "KeyDown+"))
        return DecodeKey(query, call);
    if (StartsWith(query, "MouseDown+") || StartsWith(query, "MouseUpdate+"))
        return DecodeMouse(query, call, why);
    if (strncmp(query, "UpdateLCD1", 10) == 0 || strncmp(query, "UpdateLCD2", 10) == 0) {
        call.Command = CmdLcd;
        call.Param = query[9] == '2' ? 1 : 0;
        return RequestKind::Send;
    }
    if (strncmp(query, "UpdateLCD3", 10) == 0) {
        uint32_t i = 0;
        if (Optional(query, 'I', Max16, i, why) != 0)
            return RequestKind::Refused;
        call.Command = CmdLcd;
        call.Param = 2;
        call.I = static_cast<uint16_t>(i);
        return RequestKind::Send;
    }
    if (StartsWith(query, "GetText+Log"))
        return DecodeLog(query, call, why);
    if (StartsWith(query, "GetText+Status")) {
        call.Command = CmdStatus;
        return RequestKind::Send;
    }
    return RequestKind::Refused;
}

Configuration ReadConfiguration(const char *path)
{
    Configuration c;
    Fd fd(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.IsOpen()) {
        if (errno != ENOENT)
            c.FileDirsRefused = std::string("the configuration ") + path + " cannot be read: " + strerror(errno);
        return c;
    }
    struct stat st {};
    std::unique_ptr<FILE, int (*)(FILE *)> config(nullptr, fclose);
    if (fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode))
        config.reset(fdopen(fd.Get(), "r"));
    if (config == nullptr) {
        c.FileDirsRefused = std::string("the configuration ") + path + " is no readable file";
        return c;
    }
    fd.Release(); // the stream closes it
    const int port = ReadAppPort(config.get());
    rewind(config.get());
    std::string invalid;
    std::vector<std::string> dirs = ReadFileDirs(config.get(), invalid);
    if (ferror(config.get()) != 0) {
        c.FileDirsRefused = std::string("the configuration ") + path + " cannot be read";
        return c;
    }
    c.Port = port;
    c.FileDirs = std::move(dirs);
    c.FileDirsRefused = invalid;
    return c;
}
