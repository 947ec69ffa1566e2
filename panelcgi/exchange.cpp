// The exchange with the instrument application: connect, send the record,
// turn the reply into the CGI response on standard output.
#include "controls.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int PauseMs = 10;
constexpr int64_t SingleByteLimitMs = 5000; // without an answer
constexpr int64_t ShortDeadlineMs = 30000;  // after sending
constexpr int64_t LongDeadlineMs = 60000;   // for the large screen
constexpr int IdleBudget = 6000;        // empty polls over the whole exchange
constexpr int TextIdleBudget = 3000;
constexpr int FileIdleBudget = 50;      // once a path reply has started
constexpr size_t PathSize = 80;         // 79 characters and the terminator

constexpr const char *ReadyAnswer = "Content-type: text/plain\n\nG\n";
constexpr const char *NotReadyAnswer = "Content-type: text/plain\n\nS\n";
constexpr const char *UpdateAnswer = "Content-type: text/plain\n\nY\n";
constexpr const char *NoUpdateAnswer = "Content-type: text/plain\n\nN\n";
constexpr const char *HtmlHeader = "Content-type: text/html; charset=UTF-8\n\n";
constexpr const char *XmlHeader = "Content-type: text/xml\n\n";
constexpr const char *BmpHeader =
    "Cache-Control: no-store, no-cache, public, must-revalidate\nContent-type: image/bmp\n\n";
// A streamed request that failed before the first byte of the reply: the
// page must not mistake the failure for an empty screen.
constexpr const char *BadGatewayAnswer =
    "Status: 502 Bad Gateway\nContent-type: text/plain\n\n"
    "The instrument application refused or dropped the connection.\n";
constexpr const char *TimeoutAnswer =
    "Status: 504 Gateway Timeout\nContent-type: text/plain\n\n"
    "The instrument application did not answer in time.\n";

// The program's waits: the system clock in whole seconds, real pauses.
class SystemPacer : public Pacer {
public:
    int64_t NowMs() override { return static_cast<int64_t>(time(nullptr)) * 1000; }

    // So that a reply arriving in pieces is copied as it comes, and an
    // error or hang-up on the output (the web client has gone) ends the
    // wait as well.
    bool PauseUntilReadable(int fd, int out, int ms) override
    {
        pollfd p[2] = {{fd, POLLIN, 0}, {out, 0, 0}};
        return poll(p, 2, ms) <= 0 || p[0].revents == 0;
    }

    void Sleep(int ms) override
    {
        const timespec t{ms / 1000, (ms % 1000) * 1000000L};
        nanosleep(&t, nullptr);
    }
};

bool WriteAll(int fd, const void *data, size_t size)
{
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void WriteText(int fd, const char *text)
{
    WriteAll(fd, text, strlen(text));
}

bool WouldBlock(int e)
{
    return e == EAGAIN || e == EWOULDBLOCK || e == EINTR;
}

enum class Answer { Byte, Other, None };

// One byte from the application within SingleByteLimit seconds of `sent`
// (a clock that goes back ends the wait as well, and so does a web client
// that has gone: nobody is left to answer).
Answer ReceiveByte(int fd, int64_t sent, const ExchangeSetting &setting, uint8_t &byte)
{
    for (;;) {
        const ssize_t n = recv(fd, &byte, 1, MSG_DONTWAIT);
        if (n == 1)
            return Answer::Byte;
        if (n == 0 || !WouldBlock(errno))
            return Answer::Other;
        const bool quiet = setting.Waits->PauseUntilReadable(fd, setting.Out, PauseMs);
        const int64_t now = setting.Waits->NowMs();
        if (now - sent > SingleByteLimitMs || now < sent)
            return Answer::None;
        if (quiet && setting.Client.Gone(setting.Out)) {
            SendLogMsg("Web client gone");
            return Answer::None;
        }
    }
}

bool SendRecord(int fd, const KeyMessage &msg, ssize_t &count)
{
    uint8_t record[KeyMessageSize];
    EncodeKeyMessage(msg, record);
    count = send(fd, record, sizeof record, MSG_NOSIGNAL);
    return count == static_cast<ssize_t>(sizeof record);
}

int ReadyExchange(int fd, const ExchangeSetting &setting)
{
    KeyMessage msg;
    msg.Type = TypeOther;
    msg.Command = CmdReady;
    ssize_t count = 0;
    if (!SendRecord(fd, msg, count))
        return 0;
    uint8_t byte = 0;
    const Answer a = ReceiveByte(fd, setting.Waits->NowMs(), setting, byte);
    if (a != Answer::None)
        WriteText(setting.Out, a == Answer::Byte && byte == 'G' ? ReadyAnswer : NotReadyAnswer);
    return 0;
}

int MouseUpdateExchange(int fd, int64_t sent, const ExchangeSetting &setting)
{
    SendLogMsg("Sent Mouse click update-closing");
    uint8_t byte = 0;
    const Answer a = ReceiveByte(fd, sent, setting, byte);
    if (a == Answer::None)
        return 0;
    if (a == Answer::Byte && byte == CtrlClose) {
        SendLogMsg("Update-close");
        return 0;
    }
    WriteText(setting.Out, a == Answer::Byte && byte == 'Y' ? UpdateAnswer : NoUpdateAnswer);
    return 0;
}

// The streamed reply.  The header goes out with the first byte of the
// reply, so an exchange closed at once by the application writes nothing
// at all, and one that fails before its first byte can still answer with
// an HTTP error status instead.
class Stream {
public:
    Stream(int fd, const char *header, bool textMode, uint32_t expected,
           const ExchangeSetting &setting)
        : fd_(fd), out_(setting.Out), header_(header), textMode_(textMode), expected_(expected),
          budget_(textMode ? TextIdleBudget : IdleBudget), setting_(setting)
    {
    }

    int Run()
    {
        Pacer &waits = *setting_.Waits;
        const int64_t deadline =
            waits.NowMs() + (expected_ == LargeScreenSize ? LongDeadlineMs : ShortDeadlineMs);
        for (;;) {
            if (waits.NowMs() > deadline) {
                SendLogMsg("TIMEOUT");
                Fail(TimeoutAnswer);
                return 1;
            }
            bool passed = false;
            const ssize_t n = Receive(passed);
            if (outputFailed_)
                return ClientGone();
            if (passed) {
                received_ += static_cast<size_t>(n);
                if (received_ >= expected_)
                    return 0;
                continue;
            }
            if (n == 1 && static_cast<uint8_t>(Buffer[0]) == CtrlClose) {
                SendLogMsg("Lcd-close");
                return 0;
            }
            if (n < 0 && WouldBlock(errno)) {
                if (++idle_ > budget_)
                    return fileMode_ ? CopyFile() : EndBySilence();
                if (waits.PauseUntilReadable(fd_, out_, PauseMs) && setting_.Client.Gone(out_))
                    return ClientGone();
            } else if (n < 0) {
                const int e = errno;
                SendLogMsg("recv() FAILED");
                SendLogMsg(strerror(e));
                Fail(BadGatewayAnswer);
                return 1;
            } else if (n == 0) {
                if (received_ == 0) {
                    // Closed without a byte: no answer can come any more.
                    SendLogMsg("Connection closed by the application");
                    Fail(BadGatewayAnswer);
                    return 1;
                }
                // Closed after part of the reply: only the deadline ends
                // the exchange now.
                waits.Sleep(PauseMs);
                if (setting_.Client.Gone(out_))
                    return ClientGone();
            } else {
                Take(static_cast<size_t>(n));
                if (outputFailed_)
                    return ClientGone();
                if (textMode_ && Buffer[n - 1] == CtrlTextEnd)
                    return 0;
            }
            if (received_ >= expected_)
                return outputFailed_;
        }
    }

private:
    // The next block of the reply, at most BufferSize bytes.  Once an image
    // is under way and more than one byte waits, the block goes from the
    // socket straight into the web server's pipe (`passed`) instead of
    // through Buffer; a lone byte still comes through Buffer, where the
    // closing byte 23 is seen.  Standard output that is no pipe takes the
    // copy through Buffer from then on.
    ssize_t Receive(bool &passed)
    {
        if (splice_ && headerDone_ && !fileMode_ && !textMode_) {
            int waiting = 0;
            if (ioctl(fd_, FIONREAD, &waiting) == 0 && waiting > 1) {
                const size_t size = std::min(static_cast<size_t>(waiting), BufferSize);
                const ssize_t n = splice(fd_, nullptr, out_, nullptr, size, SPLICE_F_MOVE);
                if (n > 0) {
                    passed = true;
                    return n;
                }
                if (n < 0 && errno == EPIPE) {
                    outputFailed_ = true;
                    return n;
                }
                if (n < 0 && errno == EINVAL)
                    splice_ = false;
            }
        }
        return recv(fd_, Buffer, BufferSize, MSG_DONTWAIT);
    }

    void Take(size_t n)
    {
        if (received_ == 0 && Buffer[0] == '/') {
            fileMode_ = true;
            budget_ = FileIdleBudget;
            // The budget counts from the first byte of the path: a busy
            // application may have used up more than it before answering.
            idle_ = 0;
        }
        if (fileMode_)
            AppendPath(n);
        else
            Output(Buffer, n);
        received_ += n;
    }

    void AppendPath(size_t n)
    {
        const size_t room = PathSize - 1 - pathLen_;
        if (n > room) {
            SendLogMsg("Text reply too large!");
            SendLogMsg(std::string_view(Buffer, n));
            n = room;
        }
        memcpy(path_ + pathLen_, Buffer, n);
        pathLen_ += n;
        path_[pathLen_] = '\0';
    }

    // Writes the header if not yet done, then the bytes; after a failed
    // write nothing more goes out.
    void Output(const void *data, size_t size)
    {
        if (!headerDone_) {
            headerDone_ = true;
            outputFailed_ = !WriteAll(out_, header_, strlen(header_));
        }
        if (size > 0 && !outputFailed_)
            outputFailed_ = !WriteAll(out_, data, size);
    }

    // A failure before the first byte of the reply answers with an error
    // status; after it, what went out stays as it is.
    void Fail(const char *answer)
    {
        if (received_ == 0)
            WriteText(out_, answer);
    }

    int ClientGone()
    {
        SendLogMsg("Web client gone");
        return 1;
    }

    int CopyFile()
    {
        Output(nullptr, 0);
        std::string why;
        const int file = OpenServedFile(path_, setting_.FileDirs, why);
        if (file < 0) {
            if (!why.empty())
                SendLogMsg("File refused: '" + std::string(path_) + "': " + why);
            const std::string message = "ERROR: No such file: '" + EscapeHtml(path_) + "'\n";
            Output(message.data(), message.size());
            return outputFailed_;
        }
        ssize_t n;
        while (!outputFailed_ && (n = read(file, Buffer, BufferSize)) > 0)
            Output(Buffer, static_cast<size_t>(n));
        close(file);
        return outputFailed_;
    }

    int EndBySilence()
    {
        WriteText(STDERR_FILENO, "WebServer: Timed out waiting for LCD reply");
        SendLogMsg("Too many retries!");
        if (received_ == 0) {
            WriteText(out_, TimeoutAnswer);
            return 0;
        }
        if (!textMode_ && received_ < SmallScreenSize) {
            memset(Buffer, 0xFF, BufferSize);
            for (size_t left = SmallScreenSize - received_; left > 0 && !outputFailed_;) {
                const size_t block = left < BufferSize ? left : BufferSize;
                Output(Buffer, block);
                left -= block;
            }
        }
        return outputFailed_;
    }

    const int fd_;
    const int out_;
    const char *const header_;
    const bool textMode_;
    const uint32_t expected_;
    int budget_;
    const ExchangeSetting &setting_;
    int idle_ = 0;
    size_t received_ = 0;
    bool headerDone_ = false;
    bool outputFailed_ = false;
    bool fileMode_ = false;
    bool splice_ = true;
    char path_[PathSize] = {};
    size_t pathLen_ = 0;
};

// READY and mouse updates answer with one letter or nothing at all; every
// other request streams a reply.
bool Streamed(const SocketCall &call)
{
    return call.MouseMode == 0 ? call.Command != CmdReady : call.MouseMode != 2;
}

} // namespace

int ExchangeOn(int fd, const SocketCall &call, const ExchangeSetting &setting)
{
    // Command-specific replies belong to ordinary messages; a mouse event is
    // answered with a screen (or, for an update, one byte) whatever its x.
    const bool mouseEvent = call.MouseMode != 0;
    if (!mouseEvent && call.Command == CmdReady)
        return ReadyExchange(fd, setting);

    ssize_t count = 0;
    const bool whole = SendRecord(fd, BuildKeyMessage(call), count);
    if (!whole) {
        WriteText(STDERR_FILENO, "WebServer: ERROR writing msg to app. socket");
        SendLogMsgNum("ERROR writing msg to app. socket: Count=", static_cast<int>(count));
        if (Streamed(call))
            WriteText(setting.Out, BadGatewayAnswer);
        return 1;
    }
    const int64_t sent = setting.Waits->NowMs();
    if (!mouseEvent && call.Command == CmdLogText) {
        ssize_t ignored = send(fd, call.Text, strlen(call.Text) + 1, MSG_NOSIGNAL);
        (void)ignored;
    }
    if (call.MouseMode == 2)
        return MouseUpdateExchange(fd, sent, setting);

    const uint32_t expected =
        call.Param == 2 || mouseEvent ? LargeScreenSize : SmallScreenSize;
    const bool text = !mouseEvent && call.Command == CmdLogText;
    const char *header = text                                     ? HtmlHeader
                         : !mouseEvent && call.Command == CmdStatus ? XmlHeader
                                                                    : BmpHeader;
    return Stream(fd, header, text, expected, setting).Run();
}

Pacer &RealPacer()
{
    static SystemPacer pacer;
    return pacer;
}

int SendSocketMsg(int port, uint32_t command, int param, uint16_t s, uint16_t p,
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
    // Failing before anything reached the application: for a streamed
    // request the page gets an error status rather than an empty answer.
    auto unreachable = [&call, &setting] {
        if (Streamed(call))
            WriteText(setting.Out, BadGatewayAnswer);
        return 1;
    };

    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SendLogMsg("ERROR: socket()");
        return unreachable();
    }
    const int one = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
        const int e = errno;
        perror("WebServer: setsockopt()");
        SendLogMsg("ERROR: setsockopt()");
        SendLogMsg(strerror(e));
        close(fd);
        return unreachable();
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        const int e = errno;
        perror("cgi connect()");
        SendLogMsg("ERROR: connect()");
        SendLogMsg(strerror(e));
        close(fd);
        return unreachable();
    }
    const int result = ExchangeOn(fd, call, setting);
    close(fd);
    return result;
}
