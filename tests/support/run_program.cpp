#include "tests/support/run_program.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <regex>
#include <signal.h>
#include <sstream>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef TEST_EMULATOR
#define TEST_EMULATOR ""
#endif

extern char **environ;

namespace testsupport {

RunResult run_program(const std::string &path, const std::vector<std::string> &argv,
                      const std::map<std::string, std::string> &env, const std::string &input,
                      const OutputWatch &watch, const RunLimits &limits)
{
    int out_pipe[2], err_pipe[2], in_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0 || pipe(in_pipe) != 0)
        abort();
    const std::string emulator = TEST_EMULATOR;
    std::vector<std::string> args;
    if (!emulator.empty()) {
        args = {emulator, "-0", argv.empty() ? path : argv[0], path};
        args.insert(args.end(), argv.begin() + (argv.empty() ? 0 : 1), argv.end());
    } else {
        args = argv;
    }
    const std::string file = emulator.empty() ? path : emulator;

    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            close(fd);
        // A fresh environment: only what the test gives, plus PATH for system().
        clearenv();
        setenv("PATH", "/usr/local/bin:/usr/bin:/bin", 1);
        for (const auto &[k, v] : env)
            setenv(k.c_str(), v.c_str(), 1);
        if (limits.file_size != 0) {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit lim{limits.file_size, limits.file_size};
            if (setrlimit(RLIMIT_FSIZE, &lim) != 0)
                _exit(126);
        }
        if (limits.unprivileged && geteuid() == 0) {
            constexpr uid_t kNobody = 65534;
            if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)
                _exit(126);
        }
        std::vector<char *> cargs;
        for (auto &a : args)
            cargs.push_back(const_cast<char *>(a.c_str()));
        cargs.push_back(nullptr);
        execv(file.c_str(), cargs.data());
        perror("execv");
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    signal(SIGPIPE, SIG_IGN);
    size_t written = 0;
    if (input.empty()) {
        close(in_pipe[1]);
        in_pipe[1] = -1;
    }
    RunResult r;
    pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {in_pipe[1], POLLOUT, 0}};
    int open_outputs = 2;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits.seconds);
    while (open_outputs > 0) {
        const nfds_t n = in_pipe[1] >= 0 ? 3 : 2;
        int wait_ms = -1;
        if (limits.seconds != 0 && !r.timed_out) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            wait_ms = static_cast<int>(std::max<long long>(0, left.count()));
        }
        const int ready = poll(fds, n, wait_ms);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (ready == 0 && wait_ms >= 0) {
            kill(pid, SIGKILL);
            r.timed_out = true;
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0)
                continue;
            char buf[65536];
            const ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_outputs;
            } else {
                (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(got));
                if (i == 0 && watch)
                    watch(pid, r.out);
            }
        }
        if (in_pipe[1] >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            const ssize_t put = write(in_pipe[1], input.data() + written, input.size() - written);
            if (put > 0)
                written += static_cast<size_t>(put);
            if (put < 0 || written == input.size()) {
                close(in_pipe[1]);
                in_pipe[1] = -1;
            }
        }
    }
    if (in_pipe[1] >= 0)
        close(in_pipe[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) {
        r.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        r.signal = WTERMSIG(status);
    }
    // The emulator reports a signal it passes on; the program itself did not print it.
    static const std::regex qemu_line("qemu: uncaught target signal[^\n]*\n");
    r.err = std::regex_replace(r.err, qemu_line, "");
    return r;
}

std::string normalize_build_stamp(const std::string &text)
{
    static const std::regex stamp("Compiled on [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} at [0-9]{2}:[0-9]{2}:[0-9]{2}\n");
    return std::regex_replace(text, stamp, "Compiled on <date> at <time>\n");
}

StateFolder::StateFolder(const std::string &board_txt)
{
    char tmpl[] = "/tmp/simstate-XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        abort();
    path_ = tmpl;
    if (!board_txt.empty())
        write("board.txt", board_txt);
}

StateFolder::~StateFolder()
{
    const std::string cmd = "rm -rf '" + path_ + "'";
    if (system(cmd.c_str()) != 0)
        fprintf(stderr, "could not remove %s\n", path_.c_str());
}

std::map<std::string, std::string> StateFolder::env() const
{
    return {{"SIM_STATE", path_}, {"SIM_TRACE", trace_path()}};
}

std::vector<std::string> StateFolder::trace() const
{
    std::vector<std::string> lines;
    std::istringstream in(read("trace.txt"));
    std::string line;
    while (std::getline(in, line)) {
        const auto first = line.find_first_not_of(' ');
        const auto space = line.find(' ', first == std::string::npos ? 0 : first);
        lines.push_back(space == std::string::npos ? line : line.substr(space + 1));
    }
    return lines;
}

std::string StateFolder::read(const std::string &name) const
{
    std::ifstream in(path_ + "/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool StateFolder::exists(const std::string &name) const
{
    struct stat st{};
    return stat((path_ + "/" + name).c_str(), &st) == 0;
}

void StateFolder::write(const std::string &name, const std::string &contents) const
{
    for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
        mkdir((path_ + "/" + name.substr(0, slash)).c_str(), 0755);
    std::ofstream out(path_ + "/" + name, std::ios::binary);
    out << contents;
}

std::vector<std::string> grep(const std::vector<std::string> &lines, const std::string &needle)
{
    std::vector<std::string> out;
    for (const auto &l : lines)
        if (l.find(needle) != std::string::npos)
            out.push_back(l);
    return out;
}

std::vector<std::string> sent_in(const std::vector<std::string> &lines, const std::string &prefix)
{
    std::vector<std::string> out;
    for (const auto &l : lines) {
        if (l.compare(0, prefix.size(), prefix) != 0)
            continue;
        std::string bytes;
        for (size_t at = l.find("[out "); at != std::string::npos; at = l.find("[out ", at + 1)) {
            std::string part = l.substr(at + 5, l.find_first_of("]|", at) - at - 5);
            while (!part.empty() && part.back() == ' ')
                part.pop_back();
            bytes += (bytes.empty() ? "" : " ") + part;
        }
        out.push_back(bytes);
    }
    return out;
}

} // namespace testsupport
