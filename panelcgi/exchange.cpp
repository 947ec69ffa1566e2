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
constexpr int IdleBudget = 6000;            // empty polls over the whole exchange
constexpr int TextIdleBudget = 3000;
constexpr int FileIdleBudget = 50;          // once a path reply has started
constexpr size_t PathMax = 4095;            // the longest path a reply may name
constexpr size_t BmpSizeEnd = 6;            // "BM" and the 32-bit file size
constexpr uint32_t BmpHeaderSize = 54;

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

bool WouldBlock(int e)
{
    return e == EAGAIN || e == EWOULDBLOCK || e == EINTR;
}

enum class Answer { Byte, Other, TimedOut, Gone };

// One byte from the application within SingleByteLimitMs of `sent`; a web
// client that has gone ends the wait as well: nobody is left to answer.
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
        if (now - sent > SingleByteLimitMs)
            return Answer::TimedOut;
        if (quiet && setting.Client.Gone(setting.Out, now)) {
            SendLogMsg("Web client gone");
            return Answer::Gone;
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
    if (!SendRecord(fd, msg, count)) {
        WriteText(setting.Out, BadGatewayAnswer);
        return 0;
    }
    uint8_t byte = 0;
    const Answer a = ReceiveByte(fd, setting.Waits->NowMs(), setting, byte);
    if (a == Answer::TimedOut)
        WriteText(setting.Out, TimeoutAnswer);
    else if (a != Answer::Gone)
        WriteText(setting.Out, a == Answer::Byte && byte == 'G' ? ReadyAnswer : NotReadyAnswer);
    return 0;
}

int MouseUpdateExchange(int fd, int64_t sent, const ExchangeSetting &setting)
{
    SendLogMsg("Sent Mouse click update-closing");
    uint8_t byte = 0;
    const Answer a = ReceiveByte(fd, sent, setting, byte);
    if (a == Answer::TimedOut) {
        WriteText(setting.Out, TimeoutAnswer);
        return 0;
    }
    if (a == Answer::Gone)
        return 0;
    if (a == Answer::Byte && byte == CtrlClose) {
        SendLogMsg("Update-close");
        WriteText(setting.Out, NoContentAnswer);
        return 0;
    }
    WriteText(setting.Out, a == Answer::Byte && byte == 'Y' ? UpdateAnswer : NoUpdateAnswer);
    return 0;
}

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
    Stream(int fd, const char *header, bool textMode, bool screen, uint32_t expected,
           const ExchangeSetting &setting)
        : fd_(fd), out_(setting.Out), header_(header), textMode_(textMode), screen_(screen),
          expected_(expected), budget_(textMode ? TextIdleBudget : IdleBudget), setting_(setting)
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
                if (received_ >= Size())
                    return 0;
                continue;
            }
            if (n == 1 && static_cast<uint8_t>(Buffer[0]) == CtrlClose && CloseHonoured()) {
                SendLogMsg("Lcd-close");
                // Closed before any byte: nothing usable came.
                Fail(BadGatewayAnswer);
                return 0;
            }
            if (n < 0 && WouldBlock(errno)) {
                if (++idle_ > budget_)
                    return fileMode_ ? CopyFile() : EndBySilence();
                if (waits.PauseUntilReadable(fd_, out_, PauseMs) &&
                    setting_.Client.Gone(out_, waits.NowMs()))
                    return ClientGone();
            } else if (n < 0) {
                const int e = errno;
                SendLogMsg("recv() FAILED");
                SendLogMsg(strerror(e));
                Fail(BadGatewayAnswer);
                return 1;
            } else if (n == 0) {
                return Closed();
            } else {
                const bool ends = Take(static_cast<size_t>(n));
                if (outputFailed_)
                    return ClientGone();
                if (pathTooLong_)
                    return RefusePath();
                if (ends)
                    return fileMode_ ? CopyFile() : 0;
            }
            if (received_ >= Size())
                return outputFailed_;
        }
    }

private:
    // The reply's size: the BMP header's once known, else the request's.
    size_t Size() const { return bmpSize_ != 0 ? bmpSize_ : expected_; }

    // Whether a lone byte 23 closes the exchange: before the first byte,
    // and in a reply of no known size; within a BMP header (after "BM") or
    // an image it is data.
    bool CloseHonoured() const
    {
        if (received_ == 0 || !screen_ || notBmp_)
            return true;
        if (bmpSize_ != 0)
            return received_ >= bmpSize_;
        return received_ == 1; // after "B", a 23 is no "M": no BMP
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
        const bool sized = bmpSize_ != 0 || notBmp_ || !screen_;
        const size_t limit = !sized ? BmpSizeEnd - headLen_
                             : received_ < Size() ? std::min(Size() - received_, BufferSize)
                                                  : BufferSize;
        if (splice_ && headerDone_ && sized && !fileMode_ && !textMode_) {
            int waiting = 0;
            if (ioctl(fd_, FIONREAD, &waiting) == 0 && waiting > 1) {
                const size_t size = std::min(static_cast<size_t>(waiting), limit);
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
        return recv(fd_, Buffer, limit, MSG_DONTWAIT);
    }

    // Takes n bytes from Buffer; true when they end the reply (log text
    // or a path whose last block ends in the byte 3).
    bool Take(size_t n)
    {
        if (received_ == 0 && Buffer[0] == '/') {
            fileMode_ = true;
            notBmp_ = true;
            budget_ = FileIdleBudget;
            // The budget counts from the first byte of the path: a busy
            // application may have used up more than it before answering.
            idle_ = 0;
        }
        const bool ends = textMode_ && Buffer[n - 1] == CtrlTextEnd;
        if (fileMode_) {
            // The end byte ends the path; it is no part of it.
            AppendPath(ends ? n - 1 : n);
        } else {
            if (screen_)
                ReadBmpSize(n);
            Output(Buffer, n);
        }
        received_ += n;
        return ends;
    }

    // The file size of a BMP header, however its first six bytes arrive.
    void ReadBmpSize(size_t n)
    {
        for (size_t i = 0; i < n && headLen_ < BmpSizeEnd && !notBmp_; ++i) {
            head_[headLen_] = static_cast<uint8_t>(Buffer[i]);
            if ((headLen_ == 0 && head_[0] != 'B') || (headLen_ == 1 && head_[1] != 'M'))
                notBmp_ = true;
            ++headLen_;
        }
        if (notBmp_ || headLen_ < BmpSizeEnd || bmpSize_ != 0)
            return;
        const uint32_t size = head_[2] | head_[3] << 8 | head_[4] << 16 | static_cast<uint32_t>(head_[5]) << 24;
        if (size < BmpHeaderSize) {
            notBmp_ = true;
            return;
        }
        bmpSize_ = size;
        if (size != expected_)
            SendLogMsg("BMP header gives " + std::to_string(size) + " bytes, the request expects " +
                       std::to_string(expected_));
    }

    void AppendPath(size_t n)
    {
        if (path_.size() + n > PathMax) {
            SendLogMsg("Text reply too large!");
            SendLogMsg(path_ + std::string(Buffer, n));
            pathTooLong_ = true;
            return;
        }
        path_.append(Buffer, n);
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

    // A failure before the header answers with an error status; after it,
    // what went out stays as it is.
    void Fail(const char *answer)
    {
        if (!headerDone_) {
            headerDone_ = true;
            WriteText(out_, answer);
        }
    }

    int ClientGone()
    {
        SendLogMsg("Web client gone");
        return 1;
    }

    // The application closed the connection: nothing more can come, so
    // the reply ends now with what it holds.
    int Closed()
    {
        if (fileMode_)
            return CopyFile();
        SendLogMsg("Connection closed by the application");
        Fail(BadGatewayAnswer);
        return 1;
    }

    int RefusePath()
    {
        Fail(BadGatewayAnswer);
        return 1;
    }

    int CopyFile()
    {
        if (!setting_.FileDirsRefused.empty()) {
            SendLogMsg("File refused: '" + path_ + "': " + setting_.FileDirsRefused);
            Fail(BadGatewayAnswer);
            return 1;
        }
        Output(nullptr, 0);
        std::string why;
        const int file = OpenServedFile(path_, setting_.FileDirs, why);
        if (file < 0) {
            if (!why.empty())
                SendLogMsg("File refused: '" + path_ + "': " + why);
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
            Fail(TimeoutAnswer);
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
    const bool textMode_, screen_;
    const uint32_t expected_;
    int budget_;
    const ExchangeSetting &setting_;
    int idle_ = 0;
    size_t received_ = 0;
    bool headerDone_ = false;
    bool outputFailed_ = false;
    bool fileMode_ = false;
    bool pathTooLong_ = false;
    bool splice_ = true;
    std::string path_;
    uint8_t head_[BmpSizeEnd] = {};
    size_t headLen_ = 0;
    uint32_t bmpSize_ = 0;
    bool notBmp_ = false;
};

} // namespace

bool WriteText(int fd, const char *text)
{
    return WriteAll(fd, text, strlen(text));
}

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

    const uint32_t expected = call.Param == 2 || mouseEvent ? LargeScreenSize : SmallScreenSize;
    const bool text = !mouseEvent && call.Command == CmdLogText;
    const bool status = !mouseEvent && call.Command == CmdStatus;
    const char *header = text ? HtmlHeader : status ? XmlHeader : BmpHeader;
    return Stream(fd, header, text, !text && !status, expected, setting).Run();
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
    // Failing before anything reached the application: the page gets an
    // error status rather than an empty answer.
    auto unreachable = [&setting] {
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
