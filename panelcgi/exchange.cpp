// The exchange with the instrument application: connect, send the record,
// turn the reply into the CGI response.
#include "controls.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The pause after an empty poll: short enough that a reply arriving in
// pieces is copied as it comes, long enough not to spin on the board's CPU.
constexpr int kPauseMs = 10;

constexpr const char *ReadyAnswer = "Content-type: text/plain\n\nG\n";
constexpr const char *NotReadyAnswer = "Content-type: text/plain\n\nS\n";
constexpr const char *UpdateAnswer = "Content-type: text/plain\n\nY\n";
constexpr const char *NoUpdateAnswer = "Content-type: text/plain\n\nN\n";
constexpr const char *HtmlHeader = "Content-type: text/html; charset=UTF-8\n\n";
constexpr const char *XmlHeader = "Content-type: text/xml\n\n";
constexpr const char *BmpHeader =
    "Cache-Control: no-store, no-cache, public, must-revalidate\nContent-type: image/bmp\n\n";

// The program's waits: the monotonic clock (a step of the board's clock
// neither ends an exchange early nor stretches it), real pauses.
class SystemPacer : public Pacer {
public:
    int64_t NowMs() override
    {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
    }

    // So that a reply arriving in pieces is copied as it comes, and an
    // error or hang-up on the output (the web client has gone) ends the
    // wait as well.
    bool PauseUntilReadable(int fd, int out, int ms) override
    {
        pollfd p[2] = {{fd, POLLIN, 0}, {out, 0, 0}};
        return poll(p, 2, ms) <= 0 || p[0].revents == 0;
    }
};

[[nodiscard]] int WriteAll(int fd, const void *data, size_t size)
{
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 1;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

bool WouldBlock(int e)
{
    return e == EAGAIN || e == EWOULDBLOCK || e == EINTR;
}

// ---- single-byte answers ----

// A single-byte answer (READY, a mouse update) that has not come by then
// will not come: the application answers those at once.
constexpr int64_t kSingleByteLimitMs = 5000;

enum class Answer { Byte, Other, TimedOut, Gone };

// One byte from the application within kSingleByteLimitMs of `sent`; a web
// client that has gone ends the wait as well: nobody is left to answer.
[[nodiscard]] Answer ReceiveByte(int fd, int64_t sent, const ExchangeSetting &setting, uint8_t &byte)
{
    for (;;) {
        const ssize_t n = recv(fd, &byte, 1, MSG_DONTWAIT);
        if (n == 1)
            return Answer::Byte;
        if (n == 0 || !WouldBlock(errno))
            return Answer::Other;
        const bool quiet = setting.Waits->PauseUntilReadable(fd, setting.Out, kPauseMs);
        const int64_t now = setting.Waits->NowMs();
        if (now - sent > kSingleByteLimitMs)
            return Answer::TimedOut;
        if (quiet && setting.Client.Gone(setting.Out, now)) {
            SendLogMsg("Web client gone");
            return Answer::Gone;
        }
    }
}

// 0 when the whole record went out; `count` is what send() gave.
[[nodiscard]] int SendRecord(int fd, const KeyMessage &msg, ssize_t &count)
{
    uint8_t record[KeyMessageSize];
    EncodeKeyMessage(msg, record);
    count = send(fd, record, sizeof record, MSG_NOSIGNAL);
    return count == static_cast<ssize_t>(sizeof record) ? 0 : 1;
}

void ReadyExchange(int fd, const ExchangeSetting &setting)
{
    KeyMessage msg;
    msg.Type = TypeOther;
    msg.Command = CmdReady;
    ssize_t count = 0;
    if (SendRecord(fd, msg, count) != 0) {
        WriteText(setting.Out, BadGatewayAnswer);
        return;
    }
    uint8_t byte = 0;
    const Answer a = ReceiveByte(fd, setting.Waits->NowMs(), setting, byte);
    if (a == Answer::TimedOut)
        WriteText(setting.Out, TimeoutAnswer);
    else if (a != Answer::Gone)
        WriteText(setting.Out, a == Answer::Byte && byte == 'G' ? ReadyAnswer : NotReadyAnswer);
}

void MouseUpdateExchange(int fd, int64_t sent, const ExchangeSetting &setting)
{
    SendLogMsg("Sent Mouse click update-closing");
    uint8_t byte = 0;
    const Answer a = ReceiveByte(fd, sent, setting, byte);
    if (a == Answer::TimedOut) {
        WriteText(setting.Out, TimeoutAnswer);
        return;
    }
    if (a == Answer::Gone)
        return;
    if (a == Answer::Byte && byte == CtrlClose) {
        SendLogMsg("Update-close");
        WriteText(setting.Out, NoContentAnswer);
        return;
    }
    WriteText(setting.Out, a == Answer::Byte && byte == 'Y' ? UpdateAnswer : NoUpdateAnswer);
}

// ---- the streamed reply ----

// A streamed reply must be complete this long after sending; the large
// screen (6 MB over loopback from a busy application) gets twice as long.
constexpr int64_t kShortDeadlineMs = 30000;
constexpr int64_t kLongDeadlineMs = 60000;
// Empty polls allowed over a whole exchange before its silence ends it:
// screens and status, log text, and a path reply from its first byte on
// (the application sends a path in one go).
constexpr int kIdlePolls = 6000;
constexpr int kTextIdlePolls = 3000;
constexpr int kFileIdlePolls = 50;
constexpr size_t kPathMaxBytes = 4095;   // the longest path a reply may name (PATH_MAX)
constexpr size_t kBmpSizeEndBytes = 6;   // "BM" and the 32-bit file size
constexpr uint32_t kBmpHeaderBytes = 54; // the file and the info header

// What the request makes of the reply, fixed before it starts.
struct ReplyKind {
    const char *header; // the CGI header, sent with the reply's first byte
    bool textMode;      // log text: a block ending in the byte 3 ends it
    bool screen;        // an image, which may carry its size in a BMP header
    uint32_t expected;  // the size the request expects

    static ReplyKind For(const SocketCall &call)
    {
        const bool mouseEvent = call.MouseMode != 0;
        const bool text = !mouseEvent && call.Command == CmdLogText;
        const bool status = !mouseEvent && call.Command == CmdStatus;
        return {text ? HtmlHeader : status ? XmlHeader : BmpHeader, text, !text && !status,
                call.Param == 2 || mouseEvent ? LargeScreenSize : SmallScreenSize};
    }
    int64_t DeadlineMs() const { return expected == LargeScreenSize ? kLongDeadlineMs : kShortDeadlineMs; }
};

// Where the reply stands.
struct StreamState {
    int budget = 0; // empty polls allowed
    int idle = 0;   // empty polls so far
    size_t received = 0;
    bool headerDone = false;
    bool outputFailed = false; // nothing more goes out
    bool fileMode = false;     // the reply names a file to copy
    bool pathTooLong = false;
    bool splice = true; // the output takes splice()
    std::string path;
    uint8_t head[kBmpSizeEndBytes] = {};
    size_t headLen = 0;
    uint32_t bmpSize = 0; // the BMP header's file size; 0: not (yet) known
    bool notBmp = false;
};

// The streamed reply.  The header goes out with the first byte of the
// reply, so that an exchange that fails before it can still answer with
// an HTTP error status instead.
//
// A screen reply that opens with a BMP header carries its own size (bytes
// 2-5): up to it every byte is image data, a lone byte 23 included, and the
// exchange ends there.  Replies of no known size keep the control bytes:
// a receive of exactly the byte 23 closes, and for log text a block ending
// in 3 ends it.
class Stream {
public:
    Stream(int fd, const ReplyKind &reply, const ExchangeSetting &setting)
        : fd_(fd), out_(setting.Out), reply_(reply), setting_(setting)
    {
        state_.budget = reply.textMode ? kTextIdlePolls : kIdlePolls;
    }

    // Passes until the reply ends or the deadline passes: 0 on success, 1
    // on failure.
    [[nodiscard]] int Run()
    {
        Pacer &waits = *setting_.Waits;
        const int64_t deadline = waits.NowMs() + reply_.DeadlineMs();
        for (;;) {
            if (waits.NowMs() > deadline) {
                SendLogMsg("TIMEOUT");
                Fail(TimeoutAnswer);
                return 1;
            }
            if (const std::optional<int> result = Pass())
                return *result;
        }
    }

private:
    // One receive and what follows from it; the exchange's result once it
    // has ended.
    std::optional<int> Pass()
    {
        bool passed = false;
        const ssize_t n = Receive(passed);
        if (state_.outputFailed)
            return ClientGone();
        if (passed)
            return Passed(static_cast<size_t>(n));
        if (n == 1 && static_cast<uint8_t>(Buffer[0]) == CtrlClose && CloseHonoured()) {
            SendLogMsg("Lcd-close");
            // Closed before any byte: nothing usable came.
            Fail(BadGatewayAnswer);
            return 0;
        }
        if (n < 0 && WouldBlock(errno)) {
            if (const std::optional<int> result = Idle())
                return result;
        } else if (n < 0) {
            return ReceiveFailed();
        } else if (n == 0) {
            return Closed();
        } else if (const std::optional<int> result = Received(static_cast<size_t>(n))) {
            return result;
        }
        if (state_.received >= Size())
            return state_.outputFailed ? 1 : 0;
        return std::nullopt;
    }

    // Bytes that went from the socket straight to the output.
    std::optional<int> Passed(size_t n)
    {
        state_.received += n;
        if (state_.received >= Size())
            return 0;
        return std::nullopt;
    }

    // Nothing waited: past the budget the reply has ended by silence, else
    // a pause (which a web client that has gone ends).
    std::optional<int> Idle()
    {
        if (++state_.idle > state_.budget)
            return state_.fileMode ? CopyFile() : EndBySilence();
        if (setting_.Waits->PauseUntilReadable(fd_, out_, kPauseMs) &&
            setting_.Client.Gone(out_, setting_.Waits->NowMs()))
            return ClientGone();
        return std::nullopt;
    }

    std::optional<int> Received(size_t n)
    {
        const bool ends = Take(n);
        if (state_.outputFailed)
            return ClientGone();
        if (state_.pathTooLong)
            return RefusePath();
        if (ends)
            return state_.fileMode ? CopyFile() : 0;
        return std::nullopt;
    }

    [[nodiscard]] int ReceiveFailed()
    {
        const int e = errno;
        SendLogMsg("recv() FAILED");
        SendLogMsg(strerror(e));
        Fail(BadGatewayAnswer);
        return 1;
    }

    // The reply's size: the BMP header's once known, else the request's.
    size_t Size() const { return state_.bmpSize != 0 ? state_.bmpSize : reply_.expected; }

    // Whether a lone byte 23 closes the exchange: before the first byte,
    // and in a reply of no known size; within a BMP header (after "BM") or
    // an image it is data.
    bool CloseHonoured() const
    {
        if (state_.received == 0 || !reply_.screen || state_.notBmp)
            return true;
        if (state_.bmpSize != 0)
            return state_.received >= state_.bmpSize;
        return state_.received == 1; // after "B", a 23 is no "M": no BMP
    }

    // The next block of the reply, at most BufferSize bytes and never past
    // its size.  Once an image is under way (its size known, or no BMP)
    // and more than one byte waits, the block goes from the socket straight
    // into the web server's pipe (`passed`) instead of through Buffer; a
    // lone byte still comes through Buffer, where the closing byte 23 is
    // seen.  An output that is no pipe takes the copy through Buffer from
    // then on.
    ssize_t Receive(bool &passed)
    {
        // A BMP header's size field is read before anything past it.
        const bool sized = state_.bmpSize != 0 || state_.notBmp || !reply_.screen;
        const size_t limit = !sized                      ? kBmpSizeEndBytes - state_.headLen
                             : state_.received < Size() ? std::min(Size() - state_.received, BufferSize)
                                                        : BufferSize;
        if (state_.splice && state_.headerDone && sized && !state_.fileMode && !reply_.textMode) {
            const ssize_t n = Splice(limit);
            if (n > 0) {
                passed = true;
                return n;
            }
            if (state_.outputFailed)
                return n;
        }
        return recv(fd_, Buffer, limit, MSG_DONTWAIT);
    }

    // Moves what waits (more than one byte, at most `limit`) from the
    // socket to the output; 0 when it moved nothing.
    ssize_t Splice(size_t limit)
    {
        int waiting = 0;
        if (ioctl(fd_, FIONREAD, &waiting) != 0 || waiting <= 1)
            return 0;
        const size_t size = std::min(static_cast<size_t>(waiting), limit);
        const ssize_t n = splice(fd_, nullptr, out_, nullptr, size, SPLICE_F_MOVE);
        if (n < 0 && errno == EPIPE)
            state_.outputFailed = true;
        if (n < 0 && errno == EINVAL)
            state_.splice = false;
        return n;
    }

    // Takes n bytes from Buffer; true when they end the reply (log text
    // or a path whose last block ends in the byte 3).
    bool Take(size_t n)
    {
        if (state_.received == 0 && Buffer[0] == '/') {
            state_.fileMode = true;
            state_.notBmp = true;
            state_.budget = kFileIdlePolls;
            // The budget counts from the first byte of the path: a busy
            // application may have used up more than it before answering.
            state_.idle = 0;
        }
        const bool ends = reply_.textMode && Buffer[n - 1] == CtrlTextEnd;
        if (state_.fileMode) {
            // The end byte ends the path; it is no part of it.
            AppendPath(ends ? n - 1 : n);
        } else {
            if (reply_.screen)
                ReadBmpSize(n);
            Output(Buffer, n);
        }
        state_.received += n;
        return ends;
    }

    // The file size of a BMP header, however its first six bytes arrive.
    void ReadBmpSize(size_t n)
    {
        StreamState &s = state_;
        for (size_t i = 0; i < n && s.headLen < kBmpSizeEndBytes && !s.notBmp; ++i) {
            s.head[s.headLen] = static_cast<uint8_t>(Buffer[i]);
            if ((s.headLen == 0 && s.head[0] != 'B') || (s.headLen == 1 && s.head[1] != 'M'))
                s.notBmp = true;
            ++s.headLen;
        }
        if (s.notBmp || s.headLen < kBmpSizeEndBytes || s.bmpSize != 0)
            return;
        const uint32_t size = s.head[2] | s.head[3] << 8 | s.head[4] << 16 | static_cast<uint32_t>(s.head[5]) << 24;
        if (size < kBmpHeaderBytes) {
            s.notBmp = true;
            return;
        }
        s.bmpSize = size;
        if (size != reply_.expected)
            SendLogMsg("BMP header gives " + std::to_string(size) + " bytes, the request expects " +
                       std::to_string(reply_.expected));
    }

    void AppendPath(size_t n)
    {
        if (state_.path.size() + n > kPathMaxBytes) {
            SendLogMsg("Text reply too large!");
            SendLogMsg(state_.path + std::string(Buffer, n));
            state_.pathTooLong = true;
            return;
        }
        state_.path.append(Buffer, n);
    }

    // Writes the header if not yet done, then the bytes; after a failed
    // write nothing more goes out.
    void Output(const void *data, size_t size)
    {
        if (!state_.headerDone) {
            state_.headerDone = true;
            state_.outputFailed = WriteAll(out_, reply_.header, strlen(reply_.header)) != 0;
        }
        if (size > 0 && !state_.outputFailed)
            state_.outputFailed = WriteAll(out_, data, size) != 0;
    }

    // A failure before the header answers with an error status; after it,
    // what went out stays as it is.
    void Fail(const char *answer)
    {
        if (!state_.headerDone) {
            state_.headerDone = true;
            WriteText(out_, answer);
        }
    }

    [[nodiscard]] int OutputResult() const { return state_.outputFailed ? 1 : 0; }

    [[nodiscard]] int ClientGone()
    {
        SendLogMsg("Web client gone");
        return 1;
    }

    // The application closed the connection: nothing more can come, so
    // the reply ends now with what it holds.
    [[nodiscard]] int Closed()
    {
        if (state_.fileMode)
            return CopyFile();
        SendLogMsg("Connection closed by the application");
        Fail(BadGatewayAnswer);
        return 1;
    }

    [[nodiscard]] int RefusePath()
    {
        Fail(BadGatewayAnswer);
        return 1;
    }

    [[nodiscard]] int CopyFile()
    {
        const std::string &path = state_.path;
        if (!setting_.FileDirsRefused.empty()) {
            SendLogMsg("File refused: '" + path + "': " + setting_.FileDirsRefused);
            Fail(BadGatewayAnswer);
            return 1;
        }
        Output(nullptr, 0);
        std::string why;
        const Fd file = OpenServedFile(path, setting_.FileDirs, why);
        if (!file.IsOpen()) {
            if (!why.empty())
                SendLogMsg("File refused: '" + path + "': " + why);
            const std::string message = "ERROR: No such file: '" + EscapeHtml(path) + "'\n";
            Output(message.data(), message.size());
            return OutputResult();
        }
        ssize_t n;
        while (!state_.outputFailed && (n = read(file.Get(), Buffer, BufferSize)) > 0)
            Output(Buffer, static_cast<size_t>(n));
        return OutputResult();
    }

    // Silence past the budget: a screen that has begun is filled up to the
    // small screen's size, so that the page still gets a whole image.
    [[nodiscard]] int EndBySilence()
    {
        WriteText(STDERR_FILENO, "WebServer: Timed out waiting for LCD reply");
        SendLogMsg("Too many retries!");
        if (state_.received == 0) {
            Fail(TimeoutAnswer);
            return 0;
        }
        if (!reply_.textMode && state_.received < SmallScreenSize) {
            memset(Buffer, 0xFF, BufferSize);
            for (size_t left = SmallScreenSize - state_.received; left > 0 && !state_.outputFailed;) {
                const size_t block = left < BufferSize ? left : BufferSize;
                Output(Buffer, block);
                left -= block;
            }
        }
        return OutputResult();
    }

    const int fd_;
    const int out_;
    const ReplyKind reply_;
    const ExchangeSetting &setting_;
    StreamState state_;
};

// A connection to the application at 127.0.0.1:port; no descriptor when
// none could be made (the log says why).
Fd ConnectToApplication(int port)
{
    Fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.IsOpen()) {
        SendLogMsg("ERROR: socket()");
        return Fd();
    }
    const int one = 1;
    if (setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
        const int e = errno;
        perror("WebServer: setsockopt()");
        SendLogMsg("ERROR: setsockopt()");
        SendLogMsg(strerror(e));
        return Fd();
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd.Get(), reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        const int e = errno;
        perror("cgi connect()");
        SendLogMsg("ERROR: connect()");
        SendLogMsg(strerror(e));
        return Fd();
    }
    return fd;
}

} // namespace

void WriteText(int fd, const char *text)
{
    // An output that fails has nobody left to tell.
    static_cast<void>(WriteAll(fd, text, strlen(text)));
}

int ExchangeOn(int fd, const SocketCall &call, const ExchangeSetting &setting)
{
    // Command-specific replies belong to ordinary messages; a mouse event is
    // answered with a screen (or, for an update, one byte) whatever its x.
    // A single-byte exchange succeeds whatever its answer.
    const bool mouseEvent = call.MouseMode != 0;
    if (!mouseEvent && call.Command == CmdReady) {
        ReadyExchange(fd, setting);
        return 0;
    }

    ssize_t count = 0;
    if (SendRecord(fd, BuildKeyMessage(call), count) != 0) {
        WriteText(STDERR_FILENO, "WebServer: ERROR writing msg to app. socket");
        SendLogMsgNum("ERROR writing msg to app. socket: Count=", static_cast<int>(count));
        WriteText(setting.Out, BadGatewayAnswer);
        return 1;
    }
    const int64_t sent = setting.Waits->NowMs();
    if (!mouseEvent && call.Command == CmdLogText) {
        ssize_t ignored = send(fd, call.Text, strlen(call.Text) + 1, MSG_NOSIGNAL);
        (void)ignored;
    }
    if (call.MouseMode == 2) {
        MouseUpdateExchange(fd, sent, setting);
        return 0;
    }
    return Stream(fd, ReplyKind::For(call), setting).Run();
}

Pacer &RealPacer()
{
    static SystemPacer pacer;
    return pacer;
}

int SendSocketMsg(int port, uint32_t command, uint32_t param, uint16_t s, uint16_t p,
                  uint16_t mouseMode, uint16_t i, const char *text,
                  const ExchangeSetting &setting)
{
    SocketCall call;
    call.Command = command;
    call.Param = param;
    call.S = s;
    call.P = p;
    call.MouseMode = mouseMode;
    call.I = i;
    strncpy(call.Text, text, LogNameMax);
    const Fd fd = ConnectToApplication(port);
    if (!fd.IsOpen()) {
        // Failing before anything reached the application: the page gets
        // an error status rather than an empty answer.
        WriteText(setting.Out, BadGatewayAnswer);
        return 1;
    }
    return ExchangeOn(fd.Get(), call, setting);
}
