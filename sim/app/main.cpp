// simapp: the simulated instrument application, the TCP peer of panelcgi.
//
//   simapp [--port N] [--port-file FILE] [--log-dir DIR] [--record FILE]
//          [--pieces N] [--gap MS] [--stall] [--close-after N] [--short N]
//          [--reset] [--answer-23] [--delay MS] [--status-note TEXT]
//
// Listens on 127.0.0.1:N (0, the default, takes a free port; it is printed
// and written to FILE).  Each connection carries one request; the reply
// goes out and the connection stays open until the CGI closes it.  Test
// modes change every reply:
//   --pieces N --gap MS  send it in N pieces, MS milliseconds apart
//   --stall              read the request, never answer
//   --close-after N      send its first N bytes, then close
//   --short N            send its first N bytes, then say nothing more
//   --reset              reset the connection instead of answering
//   --answer-23          answer with the single byte 23
//   --delay MS           wait MS milliseconds before answering (a busy application)
// --status-note adds TEXT (XML-escaped) to the status as a <note> element.
// --record appends one line per request: the record in hex and, after a
// space, the text that followed it in hex.
#include "panel.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

struct Options {
    int port = 0;
    std::string portFile, logDir, record, statusNote;
    size_t pieces = 1;
    int gapMs = 0, delayMs = 0;
    bool stall = false, reset = false, answer23 = false;
    long closeAfter = -1, shortAfter = -1;
};

constexpr int RequestTimeoutMs = 5000;
constexpr int PeerCloseTimeoutMs = 120000;

[[noreturn]] void Usage(const char *why)
{
    fprintf(stderr, "simapp: %s\n", why);
    exit(2);
}

long Number(const char *text)
{
    char *end = nullptr;
    const long v = strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < 0)
        Usage("a number is expected");
    return v;
}

Options Parse(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char * {
            if (i + 1 >= argc)
                Usage((a + " needs a value").c_str());
            return argv[++i];
        };
        if (a == "--port")
            o.port = static_cast<int>(Number(value()));
        else if (a == "--port-file")
            o.portFile = value();
        else if (a == "--log-dir")
            o.logDir = value();
        else if (a == "--record")
            o.record = value();
        else if (a == "--pieces")
            o.pieces = static_cast<size_t>(Number(value()));
        else if (a == "--gap")
            o.gapMs = static_cast<int>(Number(value()));
        else if (a == "--stall")
            o.stall = true;
        else if (a == "--close-after")
            o.closeAfter = Number(value());
        else if (a == "--short")
            o.shortAfter = Number(value());
        else if (a == "--reset")
            o.reset = true;
        else if (a == "--answer-23")
            o.answer23 = true;
        else if (a == "--status-note")
            o.statusNote = value();
        else if (a == "--delay")
            o.delayMs = static_cast<int>(Number(value()));
        else
            Usage(("unknown option " + a).c_str());
    }
    if (o.pieces == 0 || o.port > 65535)
        Usage("bad --pieces or --port");
    return o;
}

// Reads exactly size bytes, each within the time limit.
bool ReadExactly(int fd, void *data, size_t size)
{
    char *p = static_cast<char *>(data);
    while (size > 0) {
        pollfd pf{fd, POLLIN, 0};
        if (poll(&pf, 1, RequestTimeoutMs) <= 0)
            return false;
        const ssize_t n = recv(fd, p, size, 0);
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool SendAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void WaitForPeerClose(int fd)
{
    char sink[4096];
    for (;;) {
        pollfd pf{fd, POLLIN, 0};
        if (poll(&pf, 1, PeerCloseTimeoutMs) <= 0 || recv(fd, sink, sizeof sink, 0) <= 0)
            return;
    }
}

std::string Hex(const void *data, size_t size)
{
    static constexpr char Digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t b = static_cast<const uint8_t *>(data)[i];
        out += Digits[b >> 4];
        out += Digits[b & 15];
    }
    return out;
}

void Record(const std::string &path, const uint8_t *record, const std::string &text)
{
    const std::string line = Hex(record, AppRecordSize) + " " + Hex(text.data(), text.size()) + "\n";
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    ssize_t ignored = write(fd, line.data(), line.size());
    (void)ignored;
    close(fd);
}

void Reply(int fd, const Options &o, const AppReply &answer)
{
    if (o.stall) {
        WaitForPeerClose(fd);
        return;
    }
    if (o.reset) {
        const linger l{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        return;
    }
    if (o.delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(o.delayMs));
    std::string_view reply = *answer;
    if (o.answer23)
        reply = "\x17";
    const long cut = o.closeAfter >= 0 ? o.closeAfter : o.shortAfter;
    if (cut >= 0 && static_cast<size_t>(cut) < reply.size())
        reply = reply.substr(0, static_cast<size_t>(cut));
    const size_t piece = (reply.size() + o.pieces - 1) / o.pieces;
    for (size_t at = 0; at < reply.size(); at += piece) {
        if (at > 0 && o.gapMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(o.gapMs));
        if (!SendAll(fd, reply.data() + at, std::min(piece, reply.size() - at)))
            return;
    }
    if (o.closeAfter < 0)
        WaitForPeerClose(fd);
}

void Serve(int fd, const Options &o, Panel &panel)
{
    uint8_t record[AppRecordSize];
    if (ReadExactly(fd, record, sizeof record)) {
        AppRequest request = DecodeRecord(record);
        std::string text(request.TextLen, '\0');
        if (request.Magic == AppMagic && ReadExactly(fd, text.data(), text.size())) {
            if (!o.record.empty())
                Record(o.record, record, text);
            request.Text = text.substr(0, text.find('\0'));
            Reply(fd, o, panel.Answer(request));
        }
    }
    close(fd);
}

int Listen(Options &o)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(o.port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(fd, 128) != 0 || getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        perror("simapp: listen");
        exit(1);
    }
    o.port = ntohs(addr.sin_port);
    return fd;
}

void AnnouncePort(const Options &o)
{
    printf("simapp: listening on 127.0.0.1:%d\n", o.port);
    fflush(stdout);
    if (o.portFile.empty())
        return;
    const std::string tmp = o.portFile + ".tmp";
    FILE *f = fopen(tmp.c_str(), "w");
    if (f == nullptr || fprintf(f, "%d\n", o.port) < 0 || fclose(f) != 0 ||
        rename(tmp.c_str(), o.portFile.c_str()) != 0) {
        perror("simapp: port file");
        exit(1);
    }
}

} // namespace

int main(int argc, char **argv)
{
    Options o = Parse(argc, argv);
    const int listener = Listen(o);
    AnnouncePort(o);
    Panel panel(o.logDir, o.statusNote);
    for (;;) {
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE)
                continue;
            perror("simapp: accept");
            return 1;
        }
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::thread(Serve, fd, std::cref(o), std::ref(panel)).detach();
    }
}
