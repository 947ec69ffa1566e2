// Runs panelcgi as the web server would, against the simulated instrument
// application, directly or behind a real lighttpd.
#pragma once

#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

// A temporary folder, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &Path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::string &content);
std::vector<std::string> Lines(const std::string &text);

// The simulated application on a free loopback port, stopped with the object.
class SimApp {
public:
    SimApp(const TempDir &dir, const std::vector<std::string> &modes = {});
    ~SimApp();
    SimApp(const SimApp &) = delete;
    SimApp &operator=(const SimApp &) = delete;
    int Port() const { return port_; }
    // Ends the application now: every connection it holds closes.
    void Stop();
    std::string LogDir() const { return logDir_; }
    // One line per request: record and text in hex.
    std::vector<std::string> Records() const;

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string logDir_, record_;
};

// A bare peer for replies that the simulated application never gives (it
// only names files inside its own folder, its replies hold no byte 23):
// accepts one connection, reads the 20-byte record, sends `reply` (or its
// pieces, `gapMs` apart, so that each arrives as a receive of its own) and
// waits for the CGI to close (or, with `closeAfter`, closes).
class ScriptedPeer {
public:
    explicit ScriptedPeer(std::string reply, int delayMs = 0) : ScriptedPeer(std::vector<std::string>{reply}, delayMs) {}
    ScriptedPeer(std::vector<std::string> pieces, int delayMs, int gapMs = 0, bool closeAfter = false);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer &) = delete;
    ScriptedPeer &operator=(const ScriptedPeer &) = delete;
    int Port() const { return port_; }

private:
    int listener_ = -1, port_ = 0;
    std::thread thread_;
};

// A port on which nothing listens (bound, then released).
int FreePort();

struct CgiResult {
    std::string out, err;
    int status = -1; // exit status, or -1 when killed
    double cpuSeconds = 0;
};

// A system call that the CGI process finds failing, for the failures that
// Linux does not produce on its own.
struct FailSyscall {
    long number = -1;
    int error = 0;
};

// The CGI's environment: configuration ("Port=" and `moreConfig`), log and
// request slots (run/) in `dir`.
class Cgi {
public:
    Cgi(const TempDir &dir, int port, const std::string &moreConfig = "");
    // A variable of the web server's environment for every later run.
    void SetEnv(const std::string &name, const std::string &value) { env_.emplace_back(name, value); }
    // Runs `program` (a panelcgi of another build) instead of this build's.
    void UseProgram(const std::string &program) { program_ = program; }
    std::string ConfigPath() const { return config_; }
    std::string LogPath() const { return log_; }
    std::vector<std::string> Log() const { return Lines(ReadFile(log_)); }

    // Starts one request; Wait collects it.
    pid_t Start(const char *query, FailSyscall fail = {}, const std::vector<std::string> &args = {});
    CgiResult Wait(pid_t pid);
    CgiResult Run(const char *query, FailSyscall fail = {}) { return Wait(Start(query, fail)); }
    // Run from a command line, with no request.
    CgiResult RunWithArguments(const std::vector<std::string> &args)
    {
        return Wait(Start(nullptr, {}, args));
    }

private:
    struct Pending {
        pid_t pid;
        std::string out, err;
    };
    std::string config_, log_, dir_, program_;
    std::vector<std::pair<std::string, std::string>> env_;
    std::vector<Pending> pending_;
};

// lighttpd with the shipped fragment (web/lighttpd/local.conf): panelcgi
// at /cgi-bin/panelcgi, the page at /panel/, static files from
// DocumentRoot().  The CGI's configuration and log must lie in `dir`.
class WebServer {
public:
    // root: the staged installed files (PANEL_ROOT of the wrapper); conf: a
    // configuration that includes the wrapper (local-login.conf, ...).
    WebServer(const TempDir &dir, const Cgi &cgi, const std::string &root = PANEL_ROOT,
              const std::string &conf = LIGHTTPD_CONF);
    ~WebServer();
    WebServer(const WebServer &) = delete;
    WebServer &operator=(const WebServer &) = delete;
    std::string Url(const std::string &pathAndQuery) const;
    std::string DocumentRoot() const { return root_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string root_;
};

struct HttpReply {
    int code = 0;
    std::string headers, body;
};
// A GET through curl, with extra request headers ("Name: value"); curl
// gives up after maxSeconds.
HttpReply Fetch(const std::string &url, const TempDir &dir, const std::vector<std::string> &headers = {},
                int maxSeconds = 90);

std::string Hex(const std::string &bytes);
