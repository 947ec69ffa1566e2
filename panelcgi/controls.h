// panelcgi: the CGI behind the remote front-panel page.  One request per
// process: decode the query string, send one message to the instrument
// application over loopback TCP, copy its answer to the web client.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// Where the instrument configuration and the log live.  The environment
// variables point them elsewhere (tests, a bench); the web server never sets
// them from a request, since mod_cgi only passes request data as
// QUERY_STRING and HTTP_* variables.
constexpr const char *DefaultConfigFile = "/opt/ovra/system.cfg";
constexpr const char *DefaultLogFile = "/var/cgi-log.txt";
constexpr const char *ConfigFileEnv = "PANELCGI_CONFIG";
constexpr const char *LogFileEnv = "PANELCGI_LOG";

constexpr int DefaultAppPort = 2100;

// Process-wide receive buffer; main uses it as scratch space for the X, Y
// and I tokens as well.
constexpr size_t BufferSize = 50000;
extern char Buffer[BufferSize];

struct KeyTbEntry {
    const char *Name;
    uint16_t Code;
};
// Front-panel key names and codes; the row without a name ends the table.
constexpr KeyTbEntry KeyTb[] = {
    {"M1", 1},  {"M2", 2},  {"M3", 3},  {"M4", 4},  {"M5", 5},  {"M6", 6},  {"M7", 7},  {"M8", 8},
    {"U1", 14}, {"U2", 15}, {"U3", 16}, {"U4", 17}, {"U5", 18}, {"U6", 19}, {"U7", 20}, {"U8", 21},
    {"UP", 9},  {"DN", 13}, {"LF", 10}, {"RT", 11}, {"OK", 12}, {nullptr, 0},
};

// ---- request decoding ----

// The longest token value GetParam reads; further characters are ignored.
constexpr size_t ParamTokenMax = 10;
// The longest file name a log request carries; a longer one is cut.
constexpr size_t LogNameMax = 99;

// Decimal value with the rules of atoi (leading white space, optional sign,
// digits up to the first other character, none gives 0); a value outside
// the range of int saturates instead of overflowing.
int ReadDecimal(const char *text);

// Value of the token introduced by the first occurrence of letter, ended by
// the next '+'; -1 when the letter is missing or no '+' follows it.
int GetParam(const char *query, char letter);

// Copies source up to its first '+' (or its end) into destination, at most
// size - 1 characters, always terminated.  Nonzero when a '+' ends the
// token in source.
int ExtactToken(const char *source, char *destination, size_t size);

// Application port from the configuration text: the first line that
// starts with "Port=" decides; no such line, or no number (1-65535) on it,
// gives DefaultAppPort.
int ReadAppPort(FILE *config);

// The folders whose files a file-mode reply may name: the "PanelFileDir="
// lines of the configuration text (absolute paths, repeatable); without one,
// DefaultFileDirs.
constexpr const char *DefaultFileDirs[] = {"/tmp", "/var/log"};
std::vector<std::string> ReadFileDirs(FILE *config);

// The arguments of one SendSocketMsg call.
struct SocketCall {
    uint32_t Command = 0;
    int Param = 0;
    uint16_t S = 0;
    uint16_t P = 0;
    uint16_t MouseMode = 0; // 0 none, 1 down, 2 update
    uint16_t I = 0;
    char Text[LogNameMax + 1] = {};
};

enum class RequestKind {
    Ignored, // unknown word, unknown key, KeyUp, missing X or X of 0
    Ready,   // READY: its failure is not logged
    Send,    // every other call
};

// Decodes a query string (nullptr: no QUERY_STRING) into at most one call.
RequestKind DecodeRequest(const char *query, SocketCall &call);

// ---- log ----

// Path of the log: LogFileEnv when set, else DefaultLogFile.
const char *LogFile();
// Each appends one whole line ("%s\n", "%s %d\n") with a single write; a
// log that cannot be opened loses the line.  Control bytes and backslashes
// in the text are escaped (\n, \r, \t, \\, \xHH), so whatever an
// application sends stays inside its one line.
void SendLogMsg(std::string_view text);
void SendLogMsgNum(std::string_view text, int number);
std::string EscapeLogText(std::string_view text);

// ---- files named by file-mode replies ----

// Opens `path` for reading when it is a regular file inside one of `dirs`,
// reached from that folder one component at a time without following a
// symbolic link; else -1 and `why` says what was refused.
int OpenServedFile(const char *path, const std::vector<std::string> &dirs, std::string &why);

// The text with &, <, >, " and ' as HTML character references.
std::string EscapeHtml(const std::string &text);

// ---- the web client ----

// Whether the web client that asked is still there.  The web server gives
// no sign to a CGI that writes nothing: it neither signals it nor closes its
// output until it has something to forward.  So besides an error or hang-up
// on standard output, this looks up the client's TCP connection (the
// REMOTE_ and SERVER_ address and port of the CGI environment) in the
// kernel: a connection that is gone, or that the client has closed, has
// nobody left to answer.
class ClientWatch {
public:
    // From the CGI environment; without the four variables only standard
    // output is watched.
    static ClientWatch FromEnvironment();
    // `out`: the descriptor the response goes to.
    bool Gone(int out) const;

private:
    bool haveConnection_ = false;
    uint8_t local_[16] = {}, remote_[16] = {};
    uint16_t localPort_ = 0, remotePort_ = 0;
    bool ConnectionClosed() const;
};

// ---- application message exchange ----

constexpr uint32_t KeyMagic = 0xA55ACB12;
constexpr uint16_t TypeMouse = 59;
constexpr uint16_t TypeOther = 4;
constexpr uint32_t CmdReady = 100;
constexpr uint32_t CmdLcd = 50;
constexpr uint32_t CmdLogText = 51;
constexpr uint32_t CmdStatus = 52;
constexpr uint32_t MouseUpdateFlag = 0x8000;

constexpr uint8_t CtrlClose = 23;  // the application closes the exchange
constexpr uint8_t CtrlTextEnd = 3; // end of a log text reply

constexpr uint32_t SmallScreenSize = 54 + 480 * 272 * 3;   // 391734
constexpr uint32_t LargeScreenSize = 54 + 1920 * 1080 * 3; // 6220854

struct KeyMessage {
    uint32_t Magic = KeyMagic;
    uint16_t Type = 0;
    uint16_t Aux = 0;
    uint16_t TextLen = 0;
    uint16_t Index = 0;
    uint32_t Param = 0;
    uint32_t Command = 0;
};
constexpr size_t KeyMessageSize = 20;

// The record as it goes on the wire: little-endian fields, no gaps.
void EncodeKeyMessage(const KeyMessage &msg, uint8_t out[KeyMessageSize]);

// The message for one call (screen offsets removed from mouse events).
KeyMessage BuildKeyMessage(const SocketCall &call);

// The waits of an exchange: the clock its limits are measured on and the
// pause after each empty poll.  The program's are real; a test gives its
// own (a clock that moves only when told, pauses counted).
class Pacer {
public:
    virtual ~Pacer() = default;
    // Milliseconds since some fixed point.
    virtual int64_t NowMs() = 0;
    // Waits at most `ms` for `fd` to become readable or `out` to report an
    // error or hang-up.  True when `fd` did not become readable.
    virtual bool PauseUntilReadable(int fd, int out, int ms) = 0;
    // Waits `ms` whatever happens.
    virtual void Sleep(int ms) = 0;
};
Pacer &RealPacer();

// What the exchange needs besides the request: where served files may lie,
// the web client to watch, where the response goes and how it waits.
struct ExchangeSetting {
    std::vector<std::string> FileDirs;
    ClientWatch Client;
    int Out = 1; // standard output
    Pacer *Waits = &RealPacer();
};

// The exchange over `fd`, a connection to the application: sends the
// record and writes the response.  0 on success, 1 on failure.
int ExchangeOn(int fd, const SocketCall &call, const ExchangeSetting &setting);

// Talks to the application at 127.0.0.1:port and writes the CGI response to
// standard output.  0 on success, 1 on failure.
int SendSocketMsg(int port, uint32_t command, int param, uint16_t s, uint16_t p,
                  uint16_t mouseMode, uint16_t i, const char *text,
                  const ExchangeSetting &setting);
