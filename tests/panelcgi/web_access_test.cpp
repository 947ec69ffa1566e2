// Who may reach panelcgi behind lighttpd with the shipped fragment: paths,
// origins, methods, bodies, frames, host names and the login, driven by curl.
#include "harness.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <iterator>
#include <cstdio>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char *Policy =
    "Content-Security-Policy: default-src 'self'; img-src 'self' data: blob:; frame-ancestors 'none'";

bool Has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// curl with the given options before the URL (the path is sent as written).
HttpReply Curl(const TempDir &dir, const std::string &url, const std::vector<std::string> &options = {})
{
    static std::atomic<int> serial{0};
    const std::string tag = std::to_string(++serial);
    const std::string head = dir / ("access" + tag + ".head"), body = dir / ("access" + tag + ".body"),
                      code = dir / ("access" + tag + ".code");
    std::vector<std::string> argv = {CURL_BIN, "-s", "--path-as-is", "-m", "60", "-D", head,
                                     "-o", body, "-w", "%{http_code}"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(url);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(open(code.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644), 1);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    HttpReply r;
    r.code = atoi(ReadFile(code).c_str());
    r.headers = ReadFile(head);
    r.body = ReadFile(body);
    return r;
}

struct Site {
    TempDir dir;
    SimApp app;
    Cgi cgi;
    WebServer web;
    explicit Site(const std::string &conf = LIGHTTPD_CONF)
        : app(dir), cgi(dir, app.Port()), web(dir, cgi, PANEL_ROOT, conf)
    {
    }
    HttpReply Get(const std::string &pathAndQuery, const std::vector<std::string> &options = {})
    {
        return Curl(dir, web.Url(pathAndQuery), options);
    }
    size_t Requests() const { return app.Records().size(); }
};

TEST(WebAccess, PathsBelowTheCgiNeverRunIt)
{
    Site site;
    // lighttpd would run the CGI for each of these, with the rest as path
    // information, and no rule written for the exact path would hold.
    for (const char *path : {"/cgi-bin/panelcgi/", "/cgi-bin/panelcgi/x", "/cgi-bin/panelcgi%2f",
                             "/cgi-bin/panelcgi%2fx", "/cgi-bin/panelcgi;x", "/cgi-bin/panelcgi/panelcgi"}) {
        for (const std::vector<std::string> &headers :
             {std::vector<std::string>{}, {"-H", "Sec-Fetch-Site: cross-site"}}) {
            const HttpReply r = site.Get(std::string(path) + "?KeyDown+DN+", headers);
            EXPECT_TRUE(r.code == 403 || r.code == 404) << path << ": " << r.code;
        }
    }
    EXPECT_EQ(site.Requests(), 0u);
    // Spellings that lighttpd reads as the CGI's own path are the CGI, and
    // its rules hold for them.
    for (const char *path : {"/cgi-bin//panelcgi", "/cgi-bin/./panelcgi", "/cgi-bin/panel%63gi", "//cgi-bin/panelcgi",
                             "/panel/../cgi-bin/panelcgi", "/cgi-bin/panelcgi%2F..%2Fpanelcgi"}) {
        EXPECT_EQ(site.Get(std::string(path) + "?KeyDown+DN+", {"-H", "Sec-Fetch-Site: cross-site"}).code, 403)
            << path;
        EXPECT_EQ(site.Get(std::string(path) + "?KeyDown+DN+", {"-X", "POST", "-d", "a=1"}).code, 403) << path;
    }
    EXPECT_EQ(site.Requests(), 0u);
    EXPECT_EQ(site.Get("/cgi-bin//panelcgi?KeyDown+DN+").code, 200);
    EXPECT_EQ(site.Requests(), 1u);
}

TEST(WebAccess, OnlyThePanelsOwnPagesAndClientsWithoutTheHeaderPressKeys)
{
    Site site;
    const struct {
        const char *header; // nullptr: none sent
        int code;
    } cases[] = {{"cross-site", 403}, {"same-site", 403}, {"x", 403}, {"Same-Origin", 403},
                 {"same-origin", 200}, {"none", 200}, {nullptr, 200}};
    size_t reached = 0;
    for (const auto &c : cases) {
        std::vector<std::string> headers;
        if (c.header != nullptr)
            headers = {"-H", std::string("Sec-Fetch-Site: ") + c.header};
        EXPECT_EQ(site.Get("/cgi-bin/panelcgi?KeyDown+DN+", headers).code, c.code)
            << (c.header != nullptr ? c.header : "no header");
        reached += c.code == 200 ? 1 : 0;
        EXPECT_EQ(site.Requests(), reached) << (c.header != nullptr ? c.header : "no header");
    }
    // The page is not the CGI: a link from another site may open it.
    EXPECT_EQ(site.Get("/panel/", {"-H", "Sec-Fetch-Site: cross-site"}).code, 200);
}

TEST(WebAccess, TheCgiAnswersGetAloneAndTakesNoBody)
{
    Site site;
    const struct {
        std::vector<std::string> options;
        int code;
    } refused[] = {
        {{"-I"}, 403},                                         // HEAD would run the CGI all the same
        {{"-X", "POST", "-d", "x=1"}, 403},                    // a form of another page
        {{"-X", "POST", "-H", "Transfer-Encoding: chunked", "-d", "x=1"}, 403},
        {{"-X", "PUT", "-d", "x=1"}, 403},
        {{"-X", "DELETE"}, 403},
        {{"-X", "OPTIONS"}, 403},
        {{"-X", "PATCH", "-d", "x=1"}, 403},
        {{"-X", "GET", "-d", "x=1"}, 400},                     // GET with a body
        {{"-X", "POST", "-d", std::string(4096, 'x')}, 413},  // over the cap, refused unread
    };
    for (const auto &c : refused) {
        const HttpReply r = site.Get("/cgi-bin/panelcgi?KeyDown+DN+", c.options);
        EXPECT_EQ(r.code, c.code) << c.options[0] << " " << (c.options.size() > 1 ? c.options[1] : "");
    }
    EXPECT_EQ(site.Requests(), 0u);
    // The page's own files keep GET and HEAD.
    EXPECT_EQ(site.Get("/panel/panel.js", {"-I"}).code, 200);
    EXPECT_EQ(site.Get("/panel/panel.js").code, 200);
    EXPECT_EQ(site.Get("/cgi-bin/panelcgi?KeyDown+DN+").code, 200);
    EXPECT_EQ(site.Requests(), 1u);
}

TEST(WebAccess, NoOtherSiteMayFrameThePageOrTheCgi)
{
    Site site;
    for (const char *path : {"/panel/", "/panel/panel.js", "/cgi-bin/panelcgi?READY", "/cgi-bin/panelcgi?UpdateLCD1+"}) {
        const HttpReply r = site.Get(path);
        EXPECT_EQ(r.code, 200) << path;
        EXPECT_TRUE(Has(r.headers, "X-Frame-Options: DENY\r\n")) << path << "\n" << r.headers;
        EXPECT_TRUE(Has(r.headers, std::string(Policy) + "\r\n")) << path << "\n" << r.headers;
    }
}

// The configuration as lighttpd reads it (`lighttpd -p`), with the
// variables the local wrapper takes from the environment.
std::string ParsedConfiguration(const TempDir &dir)
{
    const std::string out = dir / "parsed.out";
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("PANEL_ROOT", PANEL_ROOT, 1);
        setenv("PANEL_STATE", dir.Path().c_str(), 1);
        setenv("PANEL_PORT", "8080", 1);
        dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644), 1);
        execl(LIGHTTPD_BIN, LIGHTTPD_BIN, "-p", "-f", LIGHTTPD_CONF, static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return ReadFile(out);
}

// A client that stops reading has its request ended, and with it the CGI,
// after 30 s without progress rather than after lighttpd's 6 minutes: the
// shipped fragment sets the limit for every URL that runs the CGI and for
// no other.
TEST(WebAccess, TheCgiHasAWriteIdleLimitOf30Seconds)
{
    TempDir dir;
    const std::string parsed = ParsedConfiguration(dir);
    const size_t begin = parsed.find("$HTTP[\"url\"] =^ \"/cgi-bin/panelcgi\" {\n");
    const size_t end = parsed.find("} # end of $HTTP[\"url\"] =^ \"/cgi-bin/panelcgi\"\n");
    ASSERT_NE(begin, std::string::npos) << parsed;
    ASSERT_NE(end, std::string::npos) << parsed;
    const size_t setting = parsed.find("server.max-write-idle");
    ASSERT_NE(setting, std::string::npos) << parsed;
    EXPECT_GT(setting, begin);
    EXPECT_LT(setting, end);
    EXPECT_EQ(parsed.find("server.max-write-idle", setting + 1), std::string::npos) << "set elsewhere as well";
    const size_t line_end = parsed.find('\n', setting);
    std::string line = parsed.substr(setting, line_end - setting);
    line.erase(std::remove(line.begin(), line.end(), ' '), line.end());
    EXPECT_EQ(line, "server.max-write-idle=30");
}

// The TCP state of lighttpd's end of the connection from local port
// `client` to `server`, as /proc/net/tcp shows it (1 established, 4 FIN
// sent), or -1 when there is none.
int ServerSideState(int server, int client)
{
    FILE *f = fopen("/proc/net/tcp", "r");
    if (f == nullptr)
        return -1;
    char line[512];
    int state = -1;
    while (state < 0 && fgets(line, sizeof line, f) != nullptr) {
        unsigned local_port = 0, remote_port = 0, st = 0;
        if (sscanf(line, " %*d: %*8X:%X %*8X:%X %X", &local_port, &remote_port, &st) == 3 &&
            static_cast<int>(local_port) == server && static_cast<int>(remote_port) == client)
            state = static_cast<int>(st);
    }
    fclose(f);
    return state;
}

// The same fragment with a limit of 1 s in a folder of its own: a client
// that stops reading is let go by the server and never gets the rest of
// the screen.
TEST(WebAccess, AClientThatStopsReadingIsLetGo)
{
    TempDir confs;
    std::string fragment = ReadFile(PROJECT_DIR "/web/lighttpd/50-instrument-panel.conf");
    const std::string shipped = "server.max-write-idle = 30\n";
    const size_t at = fragment.find(shipped);
    ASSERT_NE(at, std::string::npos);
    fragment.replace(at, shipped.size(), "server.max-write-idle = 1\n");
    WriteFile(confs / "50-instrument-panel.conf", fragment);
    WriteFile(confs / "local.conf", ReadFile(LIGHTTPD_CONF));
    Site site(confs / "local.conf");

    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096; // so that the 6 MB screen cannot wait in the buffers on the way
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const std::string url = site.web.Url("");
    const int server_port = atoi(url.substr(url.rfind(':') + 1).c_str());
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(server_port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    sockaddr_in mine{};
    socklen_t mine_size = sizeof mine;
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&mine), &mine_size), 0);
    const std::string request = "GET /cgi-bin/panelcgi?UpdateLCD3+ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    // Read nothing until the server has closed its end (it sends its FIN
    // behind the data the client never took).
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int state = ServerSideState(server_port, ntohs(mine.sin_port));
    while (state == 1 && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        state = ServerSideState(server_port, ntohs(mine.sin_port));
    }
    EXPECT_NE(state, 1) << "the server still holds the request";
    const timeval patience{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    size_t got = 0;
    char buffer[65536];
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0)
        got += static_cast<size_t>(n);
    close(fd);
    EXPECT_TRUE(n == 0 || errno == ECONNRESET) << "the server's end of the connection is still open";
    EXPECT_GT(got, 0u);
    EXPECT_LT(got, size_t{6220854});
}

// A test configuration with the block the deployment adds: only the
// instrument's own names (here panel.test and 192.0.2.10) reach the page
// and the CGI, whatever name a DNS answer gave the address.
TEST(WebAccess, OnlyTheInstrumentsOwnNamesAreAnswered)
{
    Site site(PROJECT_DIR "/web/lighttpd/local-hosts.conf");
    const struct {
        const char *host;
        int code;
    } foreign[] = {{"Host: 127.0.0.1", 403}, {"Host: attacker.example", 403},
                   {"Host: panel.test.attacker.example", 403}, {"Host: xpanel.test", 403},
                   {"Host: panel.test:80@attacker.example", 400}, {"Host;", 400}};
    for (const auto &c : foreign) {
        for (const char *path : {"/panel/", "/cgi-bin/panelcgi?KeyDown+DN+"})
            EXPECT_EQ(site.Get(path, {"-H", c.host}).code, c.code) << c.host << " " << path;
    }
    EXPECT_EQ(site.Requests(), 0u);
    for (const char *host : {"Host: panel.test", "Host: panel.test:8080", "Host: 192.0.2.10"}) {
        EXPECT_EQ(site.Get("/panel/", {"-H", host}).code, 200) << host;
        EXPECT_EQ(site.Get("/cgi-bin/panelcgi?KeyDown+DN+", {"-H", host}).code, 200) << host;
    }
    EXPECT_EQ(site.Requests(), 3u);
}

// The shipped login, in a test configuration with the user file in the
// test's folder, made by the deployment's own command.
TEST(WebAccess, TheLoginLetsOnlyItsUsersIn)
{
    // noUsers: the same site without a user file, which nobody gets into.
    const std::string conf = PROJECT_DIR "/web/lighttpd/local-login.conf";
    Site site(conf), noUsers(conf);
    mkdir((site.dir / "etc").c_str(), 0755);
    mkdir((site.dir / "etc/lighttpd").c_str(), 0755);
    const std::string users = site.dir / "etc/lighttpd/instrument-panel.users";
    // As the deployment makes its lines: `openssl passwd -6` (here from
    // standard input rather than the terminal).
    FILE *hash = popen("printf secret | openssl passwd -6 -stdin", "r");
    ASSERT_NE(hash, nullptr);
    char line[256] = "";
    ASSERT_NE(fgets(line, sizeof line, hash), nullptr);
    ASSERT_EQ(pclose(hash), 0);
    WriteFile(users, std::string("operator:") + line);
    for (const char *path : {"/panel/", "/panel/panel.js", "/cgi-bin/panelcgi?KeyDown+DN+"}) {
        const HttpReply none = site.Get(path);
        EXPECT_EQ(none.code, 401) << path;
        EXPECT_TRUE(Has(none.headers, "WWW-Authenticate: Basic realm=\"instrument panel\"")) << none.headers;
    }
    // lighttpd answers each failed login a second late, without holding up
    // the others: these wait side by side.
    const struct {
        Site *site;
        const char *login;
    } failed[] = {{&noUsers, "operator:secret"}, {&site, "operator:wrong"}, {&site, "someone:secret"}};
    std::vector<HttpReply> refused(std::size(failed));
    std::vector<std::thread> logins;
    for (size_t i = 0; i < std::size(failed); ++i)
        logins.emplace_back([&, i] {
            refused[i] = failed[i].site->Get("/cgi-bin/panelcgi?KeyDown+DN+", {"-u", failed[i].login});
        });
    for (std::thread &t : logins)
        t.join();
    for (size_t i = 0; i < std::size(failed); ++i)
        EXPECT_EQ(refused[i].code, 401) << failed[i].login;
    EXPECT_EQ(noUsers.Requests(), 0u);
    EXPECT_EQ(site.Requests(), 0u);
    for (const char *path : {"/panel/", "/panel/panel.js", "/cgi-bin/panelcgi?KeyDown+DN+"})
        EXPECT_EQ(site.Get(path, {"-u", "operator:secret"}).code, 200) << path;
    EXPECT_EQ(site.Requests(), 1u);
    // The fragment's other rules still hold behind the login.
    EXPECT_EQ(site.Get("/cgi-bin/panelcgi/x?KeyDown+DN+", {"-u", "operator:secret"}).code, 403);
    EXPECT_EQ(site.Get("/cgi-bin/panelcgi?KeyDown+DN+", {"-u", "operator:secret", "-H", "Sec-Fetch-Site: same-site"}).code,
              403);
    EXPECT_EQ(site.Requests(), 1u);
}

// The login is written to sit beside Debian's own files, in the order
// lighty-enable-mod gives them.
TEST(WebAccess, LoginLoadsBesideDebiansConfiguration)
{
    TempDir dir;
    const std::string conf = dir / "debian.conf";
    WriteFile(conf, "server.document-root = \"" + dir.Path() + "\"\n"
                    "server.port = " + std::to_string(FreePort()) + "\n"
                    "server.modules = (\"mod_indexfile\", \"mod_access\", \"mod_alias\", \"mod_redirect\")\n"
                    "include \"/etc/lighttpd/conf-available/05-auth.conf\"\n"
                    "include \"/etc/lighttpd/conf-available/10-cgi.conf\"\n"
                    "include \"" PROJECT_DIR "/web/lighttpd/50-instrument-panel.conf\"\n"
                    "include \"" PROJECT_DIR "/web/lighttpd/60-instrument-panel-login.conf\"\n");
    const std::string cmd = std::string(LIGHTTPD_BIN) + " -tt -f '" + conf + "' > '" + dir / "check" +
                            "' 2>&1 && " + LIGHTTPD_BIN + " -p -f '" + conf + "' > '" + dir / "merged" + "'";
    ASSERT_EQ(system(cmd.c_str()), 0) << ReadFile(dir / "check");
    EXPECT_EQ(ReadFile(dir / "check"), "");
    const std::string merged = ReadFile(dir / "merged");
    EXPECT_TRUE(Has(merged, "\"/etc/lighttpd/instrument-panel.users\"")) << merged;
}

// The deployment's own commands on a copy of this machine's Debian
// configuration (mounted over /etc/lighttpd for this test alone): enabling
// the login enables Debian's mod_auth with it, and lighttpd takes the whole
// without a warning.
TEST(WebAccess, DebiansEnableStepTurnsOnTheLoginWithItsModule)
{
    TempDir dir;
    const std::string etc = dir / "etc";
    const std::string script =
        "set -e; cp -a /etc/lighttpd/. '" + etc + "/'; "
        "cp '" PROJECT_DIR "/web/lighttpd/50-instrument-panel.conf' '" PROJECT_DIR
        "/web/lighttpd/60-instrument-panel-login.conf' '" + etc + "/conf-available/'; "
        "mount --bind '" + etc + "' /etc/lighttpd; "
        "lighty-enable-mod cgi instrument-panel instrument-panel-login > '" + dir / "enable" + "'; "
        "ls /etc/lighttpd/conf-enabled > '" + dir / "enabled" + "'; "
        LIGHTTPD_BIN " -tt -f /etc/lighttpd/lighttpd.conf > '" + dir / "check" + "' 2>&1; "
        LIGHTTPD_BIN " -p -f /etc/lighttpd/lighttpd.conf > '" + dir / "merged" + "'";
    mkdir(etc.c_str(), 0755);
    if (system("unshare -m true 2>/dev/null") != 0 || access("/usr/sbin/lighty-enable-mod", X_OK) != 0)
        GTEST_SKIP() << "needs a mount namespace of its own and Debian's lighty-enable-mod";
    WriteFile(dir / "step.sh", script);
    ASSERT_EQ(system(("unshare -m sh '" + dir / "step.sh" + "'").c_str()), 0)
        << ReadFile(dir / "enable") << ReadFile(dir / "check");
    const std::vector<std::string> enabled = Lines(ReadFile(dir / "enabled"));
    for (const char *file : {"05-auth.conf", "10-cgi.conf", "50-instrument-panel.conf", "60-instrument-panel-login.conf"})
        EXPECT_NE(std::find(enabled.begin(), enabled.end(), file), enabled.end()) << file;
    EXPECT_EQ(ReadFile(dir / "check"), "");
    EXPECT_TRUE(Has(ReadFile(dir / "merged"), "\"/etc/lighttpd/instrument-panel.users\""));
}

} // namespace
