#include "harness.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef TEST_EMULATOR
#define TEST_EMULATOR ""
#endif

namespace {

[[noreturn]] void Fail(const std::string &what)
{
    throw std::runtime_error(what + ": " + strerror(errno));
}

// The child side of a spawn: stdin from /dev/null, stdout and stderr to
// files (empty names: inherited), then exec.
[[noreturn]] void Exec(const std::vector<std::string> &argv, const std::string &out,
                       const std::string &err)
{
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    if (!out.empty())
        dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    if (!err.empty())
        dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

pid_t Spawn(const std::vector<std::string> &argv, const std::string &out, const std::string &err)
{
    const pid_t pid = fork();
    if (pid < 0)
        Fail("fork");
    if (pid == 0)
        Exec(argv, out, err);
    return pid;
}

int WaitStatus(pid_t pid, double *cpuSeconds = nullptr)
{
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    if (cpuSeconds != nullptr)
        *cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Stop(pid_t pid)
{
    if (pid > 0) {
        kill(pid, SIGTERM);
        WaitStatus(pid);
    }
}

bool Connects(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

#if defined(__x86_64__)
constexpr uint32_t ThisArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t ThisArch = AUDIT_ARCH_AARCH64;
#else
constexpr uint32_t ThisArch = 0;
#endif

// In the child before exec: one system call fails with the given error.
void InstallFailure(FailSyscall fail)
{
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ThisArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(fail.number), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<uint32_t>(fail.error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog prog{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
        _exit(126);
}

} // namespace

TempDir::TempDir()
{
    char name[] = "/tmp/panelcgi-test.XXXXXX";
    if (mkdtemp(name) == nullptr)
        Fail("mkdtemp");
    path_ = name;
}

TempDir::~TempDir()
{
    const pid_t pid = Spawn({"/bin/rm", "-rf", path_}, "", "");
    WaitStatus(pid);
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string &path, const std::string &content)
{
    std::ofstream(path, std::ios::binary) << content;
}

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string Hex(const std::string &bytes)
{
    static constexpr char Digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += Digits[b >> 4];
        out += Digits[b & 15];
    }
    return out;
}

int FreePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        Fail("bind");
    close(fd);
    return ntohs(addr.sin_port);
}

ScriptedPeer::ScriptedPeer(std::vector<std::string> pieces, int delayMs, int gapMs, bool closeAfter)
{
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listener_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(listener_, 4) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        Fail("listen");
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, pieces, delayMs, gapMs, closeAfter] {
        const int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0)
            return;
        char record[20];
        size_t got = 0;
        while (got < sizeof record) {
            const ssize_t n = recv(fd, record + got, sizeof record - got, 0);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        bool sent = true;
        for (size_t i = 0; i < pieces.size() && sent; ++i) {
            if (i > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
            sent = send(fd, pieces[i].data(), pieces[i].size(), MSG_NOSIGNAL) ==
                   static_cast<ssize_t>(pieces[i].size());
        }
        if (sent && !closeAfter) {
            char sink[256];
            while (recv(fd, sink, sizeof sink, 0) > 0) {
            }
        }
        close(fd);
    });
}

ScriptedPeer::~ScriptedPeer()
{
    shutdown(listener_, SHUT_RDWR); // ends an accept that never came
    thread_.join();
    close(listener_);
}

SimApp::SimApp(const TempDir &dir, const std::vector<std::string> &modes)
{
    static std::atomic<int> serial{0};
    const std::string tag = std::to_string(++serial);
    const std::string portFile = dir / ("app" + tag + ".port");
    logDir_ = dir / ("logs" + tag);
    record_ = dir / ("app" + tag + ".rec");
    mkdir(logDir_.c_str(), 0755);
    std::vector<std::string> argv = {SIMAPP_BIN, "--port-file", portFile, "--log-dir", logDir_,
                                     "--record", record_};
    argv.insert(argv.end(), modes.begin(), modes.end());
    pid_ = Spawn(argv, dir / ("app" + tag + ".out"), "");
    for (int i = 0; i < 500 && port_ == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        port_ = atoi(ReadFile(portFile).c_str());
    }
    if (port_ == 0)
        throw std::runtime_error("simapp did not start");
}

SimApp::~SimApp()
{
    Stop();
}

void SimApp::Stop()
{
    ::Stop(pid_);
    pid_ = -1;
}

std::vector<std::string> SimApp::Records() const
{
    return Lines(ReadFile(record_));
}

Cgi::Cgi(const TempDir &dir, int port, const std::string &moreConfig)
    : config_(dir / "system.cfg"), log_(dir / "cgi-log.txt"), dir_(dir.Path())
{
    WriteFile(config_, "Port=" + std::to_string(port) + "\n" + moreConfig);
    mkdir((dir / "run").c_str(), 0700);
}

pid_t Cgi::Start(const char *query, FailSyscall fail, const std::vector<std::string> &args)
{
    // Numbered across every Cgi, since several may share a folder.
    static std::atomic<int> serial{0};
    const std::string tag = std::to_string(++serial);
    Pending p{-1, dir_ + "/cgi" + tag + ".out", dir_ + "/cgi" + tag + ".err"};
    p.pid = fork();
    if (p.pid < 0)
        Fail("fork");
    if (p.pid == 0) {
        if (query != nullptr)
            setenv("QUERY_STRING", query, 1);
        else
            unsetenv("QUERY_STRING");
        setenv("PANELCGI_CONFIG", config_.c_str(), 1);
        setenv("PANELCGI_LOG", log_.c_str(), 1);
        setenv("PANELCGI_RUN_DIR", (dir_ + "/run").c_str(), 1);
        for (const auto &[name, value] : env_)
            setenv(name.c_str(), value.c_str(), 1);
        if (fail.number >= 0)
            InstallFailure(fail);
        std::vector<std::string> argv = {PANELCGI_BIN};
        if (!program_.empty())
            argv = {program_};
        else if (*TEST_EMULATOR != '\0')
            argv.insert(argv.begin(), TEST_EMULATOR);
        argv.insert(argv.end(), args.begin(), args.end());
        Exec(argv, p.out, p.err);
    }
    pending_.push_back(p);
    return p.pid;
}

CgiResult Cgi::Wait(pid_t pid)
{
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if (it->pid != pid)
            continue;
        CgiResult r;
        r.status = WaitStatus(pid, &r.cpuSeconds);
        r.out = ReadFile(it->out);
        r.err = ReadFile(it->err);
        pending_.erase(it);
        return r;
    }
    throw std::runtime_error("no such CGI run");
}

WebServer::WebServer(const TempDir &dir, const Cgi &cgi, const std::string &root, const std::string &conf)
    : root_(dir / "www")
{
    // The shipped fragment through the local wrapper; the CGI's files are
    // where the wrapper puts them.
    if (cgi.ConfigPath() != dir / "system.cfg" || cgi.LogPath() != dir / "cgi-log.txt")
        throw std::runtime_error("the CGI's files must lie in the web server's folder");
    mkdir(root_.c_str(), 0755);
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = FreePort();
        pid_ = fork();
        if (pid_ < 0)
            Fail("fork");
        if (pid_ == 0) {
            setenv("PANEL_ROOT", root.c_str(), 1);
            setenv("PANEL_STATE", dir.Path().c_str(), 1);
            setenv("PANEL_PORT", std::to_string(port_).c_str(), 1);
            Exec({LIGHTTPD_BIN, "-D", "-f", conf}, dir / "lighttpd.out", dir / "lighttpd.err");
        }
        for (int i = 0; i < 300; ++i) {
            if (Connects(port_))
                return;
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_)
                break; // port taken meanwhile: try another
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        Stop(pid_);
        pid_ = -1;
    }
    throw std::runtime_error("lighttpd did not start: " + ReadFile(dir / "lighttpd.err"));
}

WebServer::~WebServer()
{
    Stop(pid_);
}

std::string WebServer::Url(const std::string &pathAndQuery) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + pathAndQuery;
}

HttpReply Fetch(const std::string &url, const TempDir &dir, const std::vector<std::string> &headers,
                int maxSeconds)
{
    static std::atomic<int> serial{0};
    const std::string tag = std::to_string(++serial);
    const std::string head = dir / ("curl" + tag + ".head"), body = dir / ("curl" + tag + ".body"),
                      code = dir / ("curl" + tag + ".code");
    std::vector<std::string> argv = {CURL_BIN, "-s", "-m", std::to_string(maxSeconds), "-D", head, "-o", body, "-w", "%{http_code}"};
    for (const std::string &h : headers) {
        argv.push_back("-H");
        argv.push_back(h);
    }
    argv.push_back(url);
    const pid_t pid = Spawn(argv, code, "");
    WaitStatus(pid);
    HttpReply r;
    r.code = atoi(ReadFile(code).c_str());
    r.headers = ReadFile(head);
    r.body = ReadFile(body);
    return r;
}
