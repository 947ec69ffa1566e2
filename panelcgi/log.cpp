// The CGI's log: several CGI processes may append at once, so each line
// goes out with one write on a descriptor opened for appending.
#include "controls.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

void AppendLine(const std::string &line)
{
    const int fd = open(LogFile(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    ssize_t ignored = write(fd, line.data(), line.size());
    (void)ignored;
    close(fd);
}

} // namespace

const char *LogFile()
{
    const char *path = getenv(LogFileEnv);
    return path != nullptr && *path != '\0' ? path : DefaultLogFile;
}

void SendLogMsg(const char *text)
{
    AppendLine(std::string(text) + '\n');
}

void SendLogMsgNum(const char *text, int number)
{
    AppendLine(std::string(text) + ' ' + std::to_string(number) + '\n');
}
