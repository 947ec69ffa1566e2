// panelcgi: the CGI behind the remote front-panel page.  One request per
// process: decode the query string, send one message to the instrument
// application over loopback TCP, copy its answer to the web client.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

// Results: a function that does something returns 0 when done and 1 when it
// failed; a question returns bool; where the caller acts on the kind of
// outcome, an enum class.  SendSocketMsg's 0 / 1 is the web page's contract.

// A file descriptor, closed when the guard goes; Release() hands it on
// open (a lock that must outlive the guard).
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    Fd(Fd &&other) noexcept : fd_(other.Release()) {}
    Fd &operator=(Fd &&other) noexcept
    {
        if (this != &other) {
            Fd gone(fd_);
            fd_ = other.Release();
        }
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int Get() const { return fd_; }
    bool IsOpen() const { return fd_ >= 0; }
    int Release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// Where the instrument configuration and the log live.  The environment
// variables point them elsewhere (tests, a bench); the web server never sets
// them from a request, since mod_cgi only passes request data as
// QUERY_STRING and HTTP_* variables.
constexpr const char *DefaultConfigFile = "/opt/ovra/system.cfg";
constexpr const char *DefaultLogFile = "/var/cgi-log.txt";
constexpr const char *ConfigFileEnv = "PANELCGI_CONFIG";
constexpr const char *LogFileEnv = "PANELCGI_LOG";

constexpr int DefaultAppPort = 2100;

// Process-wide receive buffer.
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

// The longest file name a log request carries; a longer one is cut.
constexpr size_t LogNameMax = 99;

// A number token: the text after the first occurrence of `letter` up to
// the next '+'.  Missing when the letter does not occur or no '+' ends its
// token; Bad unless it is decimal digits only with a value of at most
// `max`.
enum class Token { Missing, Good, Bad };
Token ReadNumber(const char *query, char letter, uint32_t max, uint32_t &value);

// Application port from the configuration text: the first line that
// starts with "Port=" decides; no such line, or no number (1-65535) on it,
// gives DefaultAppPort.
int ReadAppPort(FILE *config);

// The folders whose files a file-mode reply may name: the "PanelFileDir="
// lines of the configuration text (absolute paths, repeatable); without one,
// DefaultFileDirs.  A line that names no usable folder (empty, relative,
// holding a ".." component, longer than FileDirMax) leaves `invalid`
// saying why: then no file is served at all.
constexpr const char *DefaultFileDirs[] = {"/tmp", "/var/log"};
constexpr size_t FileDirMax = 4095;
std::vector<std::string> ReadFileDirs(FILE *config, std::string &invalid);

// What the CGI takes from the configuration file.
struct Configuration {
    int Port = DefaultAppPort;
    std::vector<std::string> FileDirs{std::begin(DefaultFileDirs), std::end(DefaultFileDirs)};
    std::string FileDirsRefused; // why no file may be served; empty: FileDirs hold
};
// A missing file gives the defaults.  One that cannot be read (or is no
// regular file) leaves the default port and refuses every file reply; so
// does an invalid "PanelFileDir=" line.
Configuration ReadConfiguration(const char *path);

// The arguments of one SendSocketMsg call.
struct SocketCall {
    uint32_t Command = 0;
    uint32_t Param = 0;
    uint16_t S = 0;
    uint16_t P = 0;
    uint16_t MouseMode = 0; // 0 none, 1 down, 2 update
    uint16_t I = 0;
    char Text[LogNameMax + 1] = {};
};

enum class RequestKind {
    None,      // no QUERY_STRING: not run by a web server
    Refused,   // not understood: unknown word or key, no X or X of 0, a bad number
    NoContent, // taken, nothing to send: KeyUp
    Ready,     // READY: its failure is not logged
    Send,      // every other call
};

// Decodes a query string (nullptr: no QUERY_STRING) into at most one call.
// For a refused request `why` may hold a line for the log.
RequestKind DecodeRequest(const char *query, SocketCall &call, std::string &why);

// ---- log ----

// The longest line of the log, its newline included; a longer one is cut
// and ends in " [cut]".
constexpr size_t LogLineMax = 4096;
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
// symbolic link; else no descriptor, and `why` says what was refused.
Fd OpenServedFile(const std::string &path, const std::vector<std::string> &dirs, std::string &why);

// The text with &, <, >, " and ' as HTML character references.
std::string EscapeHtml(const std::string &text);

// ---- the web client ----

// An address of the CGI environment (REMOTE_ADDR, SERVER_ADDR) as 16
// bytes: IPv6, or IPv4 mapped into it.  1 when there is none.
[[nodiscard]] int ParseAddress(const char *text, uint8_t out[16]);

// Whether the web client that asked is still there.  The web server gives
// no sign to a CGI that writes nothing: it neither signals it nor closes its
// output until it has something to forward.  So besides an error or hang-up
// on the output, this asks the kernel about the client's one TCP connection
// (the REMOTE_ and SERVER_ address and port of the CGI environment), at
// most every kClientAskMs: a connection that the client has closed has
// nobody left to answer.
constexpr int64_t kClientAskMs = 250; // a netlink query each quarter second is cheap
class ClientWatch {
public:
    // From the CGI environment; without the four variables only the output
    // is watched.
    static ClientWatch FromEnvironment();
    // `out`: the descriptor the response goes to; `nowMs`: the exchange's
    // clock.
    bool Gone(int out, int64_t nowMs) const;

private:
    bool haveConnection_ = false;
    uint8_t local_[16] = {}, remote_[16] = {};
    uint16_t localPort_ = 0, remotePort_ = 0;
    mutable bool asked_ = false;
    mutable int64_t askedMs_ = 0;
    bool ConnectionClosed() const;
};

// ---- request slots ----

// Each CGI that talks to the application holds a slot of its client's
// address and one of the total while it runs, as byte-range locks on two
// files in a folder (RunDirEnv, else DefaultRunDir, made when missing);
// a request that finds either full is turned away at once.
constexpr const char *DefaultRunDir = "/run/panelcgi";
constexpr const char *RunDirEnv = "PANELCGI_RUN_DIR";
constexpr int kSlotsPerClient = 6; // what one browser opens to one server
constexpr int kSlotsInAll = 16;    // waiting CGIs the board's memory and the application carry
enum class Slot { Taken, Full, Unavailable };
// Held until the process ends; `why` says what failed.
Slot TakeSlot(const uint8_t client[16], std::string &why);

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

// Answers of the CGI's own, when the application gave none to pass on.
constexpr const char *NoContentAnswer = "Status: 204 No Content\n\n";
constexpr const char *BadRequestAnswer =
    "Status: 400 Bad Request\nContent-type: text/plain\n\nThe request was not understood.\n";
constexpr const char *BadGatewayAnswer =
    "Status: 502 Bad Gateway\nContent-type: text/plain\n\n"
    "The instrument application refused or dropped the connection.\n";
constexpr const char *BusyAnswer =
    "Status: 503 Service Unavailable\nRetry-After: 2\nContent-type: text/plain\n\n"
    "Too many requests are waiting for the instrument application.\n";
constexpr const char *TimeoutAnswer =
    "Status: 504 Gateway Timeout\nContent-type: text/plain\n\n"
    "The instrument application did not answer in time.\n";
// Writes the whole text; an output that fails loses it (the web client has
// gone, nobody is left to tell).
void WriteText(int fd, const char *text);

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
};
Pacer &RealPacer();

// What the exchange needs besides the request: where served files may lie,
// the web client to watch, where the response goes and how it waits.
struct ExchangeSetting {
    std::vector<std::string> FileDirs;
    std::string FileDirsRefused; // non-empty: no file is served, and why
    ClientWatch Client;
    int Out = 1; // standard output
    Pacer *Waits = &RealPacer();
};

// The exchange over `fd`, a connection to the application: sends the
// record and writes the response.  0 on success, 1 on failure.
[[nodiscard]] int ExchangeOn(int fd, const SocketCall &call, const ExchangeSetting &setting);

// Talks to the application at 127.0.0.1:port and writes the CGI response to
// standard output.  0 on success, 1 on failure.
int SendSocketMsg(int port, uint32_t command, uint32_t param, uint16_t s, uint16_t p,
                  uint16_t mouseMode, uint16_t i, const char *text,
                  const ExchangeSetting &setting);

// The whole request (nullptr: no QUERY_STRING): decoded, refused or given
// its slot, exchanged with the application; the response goes to standard
// output.  The program waits on RealPacer().
void ServeRequest(const char *query, Pacer &waits);
