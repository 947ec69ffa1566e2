// Query-string decoding and the configuration file.
#include "controls.h"

#include <climits>
#include <cstring>

char Buffer[BufferSize];

namespace {

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads [sign] digits at text (after white space); false when no digit.
bool ParseDecimal(const char *text, int &value)
{
    while (IsSpace(*text))
        ++text;
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        ++text;
    if (!IsDigit(*text))
        return false;
    long long v = 0;
    for (; IsDigit(*text); ++text) {
        if (v <= static_cast<long long>(INT_MAX) + 1)
            v = v * 10 + (*text - '0');
    }
    if (negative)
        v = -v;
    value = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
    return true;
}

// The value of the token that the first `letter` introduces, read into
// Buffer; false when the letter is missing or no '+' ends its token.
bool ReadToken(const char *query, char letter, int &value)
{
    const char *at = strchr(query, letter);
    if (at == nullptr || !ExtactToken(at + 1, Buffer, BufferSize))
        return false;
    value = ReadDecimal(Buffer);
    return true;
}

uint16_t TokenOrZero(const char *query, char letter)
{
    int value = 0;
    return ReadToken(query, letter, value) ? static_cast<uint16_t>(value) : 0;
}

uint16_t ParamOrZero(const char *query, char letter)
{
    const int value = GetParam(query, letter);
    return static_cast<uint16_t>(value == -1 ? 0 : value);
}

bool StartsWith(const char *text, const char *word)
{
    return strncmp(text, word, strlen(word)) == 0;
}

bool DecodeKey(const char *query, SocketCall &call)
{
    const char *name = strchr(query, '+') + 1; // "KeyDown+" matched
    const size_t len = strcspn(name, "+");
    for (const KeyTbEntry *k = KeyTb; k->Name != nullptr; ++k) {
        if (strlen(k->Name) == len && strncmp(k->Name, name, len) == 0) {
            call.Command = k->Code;
            return true;
        }
    }
    return false;
}

bool DecodeMouse(const char *query, SocketCall &call)
{
    int x = 0;
    if (!ReadToken(query, 'X', x))
        return false;
    call.Command = static_cast<uint16_t>(x);
    int y = 0;
    if (ReadToken(query, 'Y', y)) {
        call.Param = y;
        call.MouseMode = query[5] == 'U' ? 2 : 1;
        call.I = TokenOrZero(query, 'I');
    }
    return call.Command != 0;
}

void DecodeLogName(const char *query, char *text)
{
    const char *f = strchr(query, 'F');
    if (f == nullptr)
        return;
    const char *end = strchr(f + 1, '+');
    if (end == nullptr)
        return;
    size_t len = static_cast<size_t>(end - (f + 1));
    if (len > LogNameMax)
        len = LogNameMax;
    memcpy(text, f + 1, len);
    text[len] = '\0';
}

} // namespace

int ReadDecimal(const char *text)
{
    int value = 0;
    return ParseDecimal(text, value) ? value : 0;
}

int GetParam(const char *query, char letter)
{
    const char *at = strchr(query, letter);
    if (at == nullptr)
        return -1;
    const char *plus = strchr(at, '+');
    if (plus == nullptr)
        return -1;
    char token[ParamTokenMax + 1];
    size_t len = static_cast<size_t>(plus - (at + 1));
    if (len > ParamTokenMax)
        len = ParamTokenMax;
    memcpy(token, at + 1, len);
    token[len] = '\0';
    return ReadDecimal(token);
}

int ExtactToken(const char *source, char *destination, size_t size)
{
    const size_t len = strcspn(source, "+");
    const size_t copied = len < size - 1 ? len : size - 1;
    memcpy(destination, source, copied);
    destination[copied] = '\0';
    return source[len] == '+';
}

int ReadAppPort(FILE *config)
{
    char line[80];
    bool lineStart = true;
    while (fgets(line, sizeof line, config) != nullptr) {
        const bool whole = strchr(line, '\n') != nullptr;
        if (lineStart && StartsWith(line, "Port=")) {
            int port = 0;
            if (ParseDecimal(line + 5, port) && port >= 1 && port <= 65535)
                return port;
            return DefaultAppPort;
        }
        // The rest of an over-long line is no line start.
        lineStart = whole;
    }
    return DefaultAppPort;
}

RequestKind DecodeRequest(const char *query, SocketCall &call)
{
    call = SocketCall{};
    if (query == nullptr)
        return RequestKind::Ignored;
    if (strncmp(query, "READY", 5) == 0) {
        call.Command = CmdReady;
        return RequestKind::Ready;
    }
    if (StartsWith(query, "KeyUp+"))
        return RequestKind::Ignored;
    if (StartsWith(query, "KeyDown+"))
        return DecodeKey(query, call) ? RequestKind::Send : RequestKind::Ignored;
    if (StartsWith(query, "MouseDown+") || StartsWith(query, "MouseUpdate+"))
        return DecodeMouse(query, call) ? RequestKind::Send : RequestKind::Ignored;
    if (strncmp(query, "UpdateLCD1", 10) == 0) {
        call.Command = CmdLcd;
        return RequestKind::Send;
    }
    if (strncmp(query, "UpdateLCD2", 10) == 0) {
        call.Command = CmdLcd;
        call.Param = 1;
        return RequestKind::Send;
    }
    if (strncmp(query, "UpdateLCD3", 10) == 0) {
        call.Command = CmdLcd;
        call.Param = 2;
        call.I = TokenOrZero(query, 'I');
        return RequestKind::Send;
    }
    if (StartsWith(query, "GetText+Log")) {
        call.Command = CmdLogText;
        const int n = GetParam(query, 'N');
        call.Param = n == -1 ? 0 : n;
        call.S = ParamOrZero(query, 'S');
        call.P = ParamOrZero(query, 'P');
        DecodeLogName(query, call.Text);
        return RequestKind::Send;
    }
    if (StartsWith(query, "GetText+Status")) {
        call.Command = CmdStatus;
        return RequestKind::Send;
    }
    return RequestKind::Ignored;
}
