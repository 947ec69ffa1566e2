// Which files a file-mode reply may have copied to the browser: regular
// files inside the configured folders, reached without any symbolic link.
#include "controls.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr const char FileDirKey[] = "PanelFileDir=";

// The non-empty components of an absolute path ("//etc//x" gives etc, x).
std::vector<std::string> Components(const std::string &path)
{
    std::vector<std::string> parts;
    for (size_t at = 0; at < path.size();) {
        const size_t end = std::min(path.find('/', at), path.size());
        if (end > at)
            parts.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

std::string Joined(const std::vector<std::string> &parts, size_t count)
{
    std::string path;
    for (size_t i = 0; i < count; ++i)
        path += "/" + parts[i];
    return path;
}

// Why the component `i` of `parts` could not be opened below `at`: empty
// for a file that is not there (the reply says so without a log line).
std::string WalkRefusal(int at, const std::vector<std::string> &parts, size_t i, int error)
{
    const bool last = i + 1 == parts.size();
    struct stat st {};
    const bool link = fstatat(at, parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    const std::string where = Joined(parts, i + 1);
    return link                        ? "symbolic link at " + where
           : error == ENOTDIR && !last ? "not a folder: " + where
           : error == ENOENT           ? ""
                                       : where + ": " + strerror(error);
}

// Opens the components of `parts` after the folder's own, one at a time
// below the folder's descriptor.
Fd WalkFrom(const std::string &dir, const std::vector<std::string> &parts, size_t first, std::string &why)
{
    Fd at(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!at.IsOpen()) {
        why = "cannot open the folder " + dir + ": " + strerror(errno);
        return Fd();
    }
    for (size_t i = first; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (last ? O_NONBLOCK : O_DIRECTORY);
        Fd next(openat(at.Get(), parts[i].c_str(), flags));
        if (!next.IsOpen()) {
            why = WalkRefusal(at.Get(), parts, i, errno);
            return Fd();
        }
        at = std::move(next);
    }
    struct stat st {};
    if (fstat(at.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "not a regular file";
        return Fd();
    }
    return at;
}

} // namespace

std::vector<std::string> ReadFileDirs(FILE *config, std::string &invalid)
{
    invalid.clear();
    std::vector<std::string> dirs;
    // One line at a time, the key, a folder of FileDirMax bytes, "\r\n"
    // and the terminator fitting whole; anything longer is too long.
    char line[sizeof FileDirKey + FileDirMax + 3];
    bool lineStart = true;
    while (fgets(line, sizeof line, config) != nullptr) {
        const size_t len = strlen(line);
        const bool whole = len > 0 && line[len - 1] == '\n';
        const bool ours = lineStart && strncmp(line, FileDirKey, strlen(FileDirKey)) == 0;
        lineStart = whole || feof(config);
        if (!ours)
            continue;
        if (!lineStart) {
            invalid = "a PanelFileDir= line longer than " + std::to_string(FileDirMax) + " bytes";
            break;
        }
        std::string text(line + strlen(FileDirKey));
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        if (text.size() > FileDirMax) {
            invalid = "a PanelFileDir= line longer than " + std::to_string(FileDirMax) + " bytes";
            break;
        }
        while (text.size() > 1 && text.back() == '/')
            text.pop_back();
        const std::vector<std::string> parts = Components(text);
        if (text.empty() || text[0] != '/' ||
            std::find(parts.begin(), parts.end(), "..") != parts.end()) {
            invalid = "PanelFileDir=" + text + " is no absolute folder without '..'";
            break;
        }
        dirs.push_back(text);
    }
    if (invalid.empty() && ferror(config))
        invalid = "the configuration cannot be read";
    if (!invalid.empty())
        dirs.clear();
    else if (dirs.empty())
        dirs.assign(std::begin(DefaultFileDirs), std::end(DefaultFileDirs));
    return dirs;
}

Fd OpenServedFile(const std::string &path, const std::vector<std::string> &dirs, std::string &why)
{
    why.clear();
    if (path.find('\0') != std::string::npos) {
        why = "a zero byte in the path";
        return Fd();
    }
    if (path.empty() || path[0] != '/') {
        why = "not an absolute path";
        return Fd();
    }
    const std::vector<std::string> parts = Components(path);
    for (const std::string &part : parts) {
        if (part == "." || part == "..") {
            why = "a '.' or '..' component";
            return Fd();
        }
    }
    for (const std::string &dir : dirs) {
        const std::vector<std::string> own = Components(dir);
        if (parts.size() >= own.size() && std::equal(own.begin(), own.end(), parts.begin()))
            return WalkFrom(dir, parts, own.size(), why);
    }
    why = "outside the folders files may be served from";
    return Fd();
}

std::string EscapeHtml(const std::string &text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}
