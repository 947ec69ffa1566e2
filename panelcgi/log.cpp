// The CGI's log: several CGI processes may append at once, so each line
// goes out with one write on a descriptor opened for appending.
#include "controls.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char CutMark[] = " [cut]";

// Only a regular file is appended to: a link, a FIFO or a device in the
// log's place loses the line instead of hanging or redirecting the CGI.
void AppendLine(std::string line)
{
    if (line.size() > LogLineMax) {
        line.resize(LogLineMax - (sizeof CutMark - 1) - 1);
        // No escape sequence cut in two.
        const size_t slash = line.rfind('\\');
        if (slash != std::string::npos && line.size() - slash < 4) {
            size_t run = 0;
            while (run < slash + 1 && line[slash - run] == '\\')
                ++run;
            if (run % 2 == 1)
                line.resize(slash);
        }
        line += CutMark;
        line += '\n';
    }
    const Fd fd(open(LogFile(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_CREAT, 0640));
    if (!fd.IsOpen())
        return;
    struct stat st {};
    if (fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode)) {
        ssize_t ignored = write(fd.Get(), line.data(), line.size());
        (void)ignored;
    }
}

} // namespace

const char *LogFile()
{
    const char *path = getenv(LogFileEnv);
    return path != nullptr && *path != '\0' ? path : DefaultLogFile;
}

std::string EscapeLogText(std::string_view text)
{
    static constexpr char Digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (b < 0x20 || b == 0x7F)
            out += std::string("\\x") + Digits[b >> 4] + Digits[b & 15];
        else
            out += c;
    }
    return out;
}

void SendLogMsg(std::string_view text)
{
    AppendLine(EscapeLogText(text) + '\n');
}

void SendLogMsgNum(std::string_view text, int number)
{
    AppendLine(EscapeLogText(text) + ' ' + std::to_string(number) + '\n');
}
