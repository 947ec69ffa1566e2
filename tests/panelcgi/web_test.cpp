// panelcgi behind a real lighttpd, driven by curl.
#include "harness.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>

namespace {

bool Has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// Decodes a BMP with netpbm's reader: "W H" of the picture, or "" when
// the reader refuses the file or yields fewer pixels than it announces.
std::string DecodedSize(const TempDir &dir, const std::string &bmp)
{
    static std::atomic<int> serial{0};
    const std::string name = dir / ("pic" + std::to_string(++serial));
    WriteFile(name + ".bmp", bmp);
    const std::string cmd = "bmptopnm '" + name + ".bmp' > '" + name + ".ppm' 2>/dev/null";
    if (system(cmd.c_str()) != 0)
        return "";
    const std::string ppm = ReadFile(name + ".ppm");
    unsigned width = 0, height = 0, maxval = 0;
    int used = 0;
    if (sscanf(ppm.c_str(), "P6 %u %u %u%n", &width, &height, &maxval, &used) != 3 ||
        ppm.size() != static_cast<size_t>(used) + 1 + size_t{width} * height * 3)
        return "";
    return std::to_string(width) + " " + std::to_string(height);
}

// The staged files with the CGI on a stepped clock in the program's place.
std::string SteppedRoot(const TempDir &dir)
{
    const std::string root = dir / "stepped-root";
    for (const char *sub : {"", "/usr", "/usr/lib", "/usr/lib/cgi-bin", "/usr/share", "/usr/share/instrument-tools"})
        mkdir((root + sub).c_str(), 0755);
    if (symlink(STEPPED_CGI_BIN, (root + "/usr/lib/cgi-bin/panelcgi").c_str()) != 0 ||
        symlink(PANEL_ROOT "/usr/share/instrument-tools/panel", (root + "/usr/share/instrument-tools/panel").c_str()) != 0)
        throw std::runtime_error("cannot stage " + root);
    return root;
}

struct Site {
    TempDir dir;
    SimApp app;
    Cgi cgi;
    WebServer web;
    // stepped: the limits of seconds come at once (SteppedRoot).
    explicit Site(const std::vector<std::string> &modes = {}, bool stepped = false)
        : app(dir, modes), cgi(dir, app.Port()), web(dir, cgi, stepped ? SteppedRoot(dir) : PANEL_ROOT)
    {
    }
    HttpReply Get(const std::string &query, const std::vector<std::string> &headers = {},
                  int maxSeconds = 90)
    {
        return Fetch(web.Url("/cgi-bin/panelcgi?" + query), dir, headers, maxSeconds);
    }
};

TEST(Web, ScreensAreImagesADecoderAccepts)
{
    Site site;
    const struct {
        const char *query;
        const char *size;
    } cases[] = {{"UpdateLCD1+", "480 272"}, {"UpdateLCD2+", "480 272"},
                 {"KeyDown+DN+", "480 272"}, {"UpdateLCD3+", "1920 1080"},
                 {"MouseDown+X120+Y45+", "1920 1080"}};
    for (const auto &c : cases) {
        const HttpReply r = site.Get(c.query);
        EXPECT_EQ(r.code, 200) << c.query;
        EXPECT_TRUE(Has(r.headers, "Content-type: image/bmp")) << c.query;
        EXPECT_TRUE(Has(r.headers, "Cache-Control: no-store, no-cache, public, must-revalidate"));
        EXPECT_EQ(DecodedSize(site.dir, r.body), c.size) << c.query;
    }
}

TEST(Web, KeysChangeTheScreen)
{
    Site site;
    // Bodies compared with == : a failure should not print megabytes.
    const std::string before = site.Get("UpdateLCD1").body;
    const std::string pressed = site.Get("KeyDown+UP+").body;
    const std::string after = site.Get("UpdateLCD1").body;
    EXPECT_EQ(pressed.size(), 391734u);
    EXPECT_TRUE(pressed == after);
    EXPECT_FALSE(after == before);
    EXPECT_TRUE(site.Get("KeyDown+DN+").body == before);
}

TEST(Web, ReadyAnswersGOrS)
{
    Site ready;
    const HttpReply g = ready.Get("READY");
    EXPECT_EQ(g.code, 200);
    EXPECT_TRUE(Has(g.headers, "Content-type: text/plain"));
    EXPECT_EQ(g.body, "G\n");
    Site closing({"--close-after", "0"});
    EXPECT_EQ(closing.Get("READY").body, "S\n");
}

// Every exchange ends with a status of the CGI's own, never with nothing
// for the web server to turn into its 500.
TEST(Web, EveryAnswerHasTheCgisOwnStatus)
{
    Site normal, closing({"--answer-23"}), silent({"--stall"}, true);
    const struct {
        Site &site;
        std::string query;
        int code;
        std::string log; // the log's last line; empty: none
    } cases[] = {
        {normal, "KeyUp+M3+", 204, ""},
        {normal, "MouseUpdate+X3000+Y45+", 204, "Update-close"}, // off the panel: closed
        {normal, "Hello", 400, ""},
        {normal, "", 400, ""},
        {normal, "KeyDown+XX+", 400, ""},
        {normal, "MouseDown+X0+Y5+", 400, ""},
        {normal, "MouseDown+X65537+Y5+", 400, "Request refused, bad number: X65537"},
        {normal, "MouseDown+X10+Y-1+", 400, "Request refused, bad number: Y-1"},
        {normal, "GetText+Log+S70000+", 400, "Request refused, bad number: S70000"},
        {normal, "GetText+Log+P-2+", 400, "Request refused, bad number: P-2"},
        {normal, "UpdateLCD3+I65536+", 400, "Request refused, bad number: I65536"},
        {closing, "UpdateLCD1+", 502, "Lcd-close"},
        {closing, "GetText+Status", 502, "Lcd-close"},
        {silent, "READY", 504, ""},
        {silent, "MouseUpdate+X10+Y10+", 504, "Sent Mouse click update-closing"},
    };
    for (const auto &c : cases) {
        const size_t before = c.site.app.Records().size(), logged = c.site.cgi.Log().size();
        const HttpReply r = c.site.Get(c.query);
        EXPECT_EQ(r.code, c.code) << c.query;
        if (c.code == 204) {
            EXPECT_EQ(r.body, "") << c.query;
        } else {
            EXPECT_TRUE(Has(r.headers, "Content-type: text/plain")) << c.query << ": " << r.headers;
        }
        const std::vector<std::string> log = c.site.cgi.Log();
        EXPECT_EQ(log.size() == logged ? "" : log.back(), c.log) << c.query;
        // Refused requests never reach the application.
        if (c.code == 400) {
            EXPECT_EQ(c.site.app.Records().size(), before) << c.query;
        }
    }
    const HttpReply y = normal.Get("MouseUpdate+X300+Y45+");
    EXPECT_EQ(y.body, "Y\n");
}

TEST(Web, LogTextAndLogFiles)
{
    Site site;
    site.Get("KeyDown+M2+");
    site.Get("KeyDown+RT+");
    const HttpReply text = site.Get("GetText+Log+S1+");
    EXPECT_TRUE(Has(text.headers, "Content-type: text/html; charset=UTF-8"));
    EXPECT_EQ(text.body, "<pre>log 0\n1 key 11: page 2 row 1 value 1\n</pre>\n\x03");

    const HttpReply file = site.Get("GetText+Log+Fevents.log+");
    EXPECT_TRUE(Has(file.headers, "Content-type: text/html; charset=UTF-8"));
    EXPECT_EQ(file.body, "key 2: page 2 row 1 value 0\nkey 11: page 2 row 1 value 1\n");

    const HttpReply status = site.Get("GetText+Status");
    EXPECT_TRUE(Has(status.headers, "Content-type: text/xml"));
    EXPECT_TRUE(Has(status.body, "<page>2</page>"));
}

TEST(Web, FailuresBeforeTheFirstByteAreHttpErrors)
{
    const struct {
        std::vector<std::string> modes;
        bool running;
        int code;
    } cases[] = {{{}, false, 502}, {{"--reset"}, true, 502}, {{"--close-after", "0"}, true, 502}};
    // READY keeps its answers: S from an application that resets or
    // closes, nothing at all (an error of the web server's) from none.
    for (const auto &c : cases) {
        TempDir dir;
        SimApp app(dir, c.modes);
        Cgi cgi(dir, c.running ? app.Port() : FreePort());
        WebServer web(dir, cgi);
        for (const char *query : {"UpdateLCD1+", "KeyDown+OK+", "GetText+Status"}) {
            const HttpReply r = Fetch(web.Url(std::string("/cgi-bin/panelcgi?") + query), dir);
            EXPECT_EQ(r.code, c.code) << query;
            EXPECT_TRUE(Has(r.headers, "Content-type: text/plain")) << r.headers;
        }
        const HttpReply ready = Fetch(web.Url("/cgi-bin/panelcgi?READY"), dir);
        if (c.running)
            EXPECT_EQ(ready.body, "S\n");
        else
            EXPECT_EQ(ready.code, 502);
    }
}

// The web server neither signals a CGI nor closes its output while the CGI
// writes nothing; each CGI must still end soon after its client left, and
// its slot with it.
TEST(Web, ClientsThatLeaveAStalledApplicationEndTheirCgi)
{
    using Clock = std::chrono::steady_clock;
    Site site({"--stall"});
    const auto start = Clock::now();
    std::vector<std::thread> clients;
    const char *queries[] = {"UpdateLCD1+", "UpdateLCD3+", "KeyDown+OK+", "GetText+Log+N0+", "READY",
                             "MouseUpdate+X10+Y10+"};
    for (const char *query : queries)
        clients.emplace_back([&, query] { site.Get(query, {}, 1); });
    for (std::thread &t : clients)
        t.join();
    size_t gone = 0;
    while (Clock::now() - start < std::chrono::seconds(4)) {
        const std::vector<std::string> log = site.cgi.Log();
        gone = static_cast<size_t>(std::count(log.begin(), log.end(), "Web client gone"));
        if (gone == 6)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Well before any of the application's limits (5 s for READY).
    EXPECT_EQ(gone, 6u);
}

// One client holds a few CGIs at a time; one more is turned away at once,
// with the time to try again.  The holders wait until the application
// goes away, so they are still waiting when the last one is turned away.
TEST(Web, AClientWithAllItsSlotsWaitingIsToldToRetry)
{
    using Clock = std::chrono::steady_clock;
    Site site({"--stall"});
    std::vector<std::thread> clients;
    std::vector<HttpReply> held(6);
    for (HttpReply &reply : held)
        clients.emplace_back([&] { reply = site.Get("UpdateLCD1+"); });
    const auto start = Clock::now();
    while (site.app.Records().size() < 6 && Clock::now() - start < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(site.app.Records().size(), 6u);
    const HttpReply busy = site.Get("KeyDown+OK+");
    EXPECT_EQ(busy.code, 503);
    EXPECT_TRUE(Has(busy.headers, "Retry-After: 2")) << busy.headers;
    EXPECT_EQ(site.app.Records().size(), 6u);
    site.app.Stop();
    for (std::thread &t : clients)
        t.join();
    for (const HttpReply &reply : held)
        EXPECT_EQ(reply.code, 502);
    const std::vector<std::string> log = site.cgi.Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "Request slots full"), 1);
}

// The fragment is written to sit beside Debian's own CGI configuration.
TEST(Web, FragmentLoadsBesideDebiansCgiConfiguration)
{
    TempDir dir;
    const std::string conf = dir / "debian.conf";
    WriteFile(conf, "server.document-root = \"" + dir.Path() + "\"\n"
                    "server.port = " + std::to_string(FreePort()) + "\n"
                    "server.modules = (\"mod_indexfile\", \"mod_access\", \"mod_alias\", \"mod_redirect\")\n"
                    "include \"/etc/lighttpd/conf-available/10-cgi.conf\"\n"
                    "include \"" PROJECT_DIR "/web/lighttpd/50-instrument-panel.conf\"\n");
    const std::string cmd = std::string(LIGHTTPD_BIN) + " -tt -f '" + conf + "' > '" + dir / "check" +
                            "' 2>&1 && " + LIGHTTPD_BIN + " -p -f '" + conf + "' > '" + dir / "merged" + "'";
    ASSERT_EQ(system(cmd.c_str()), 0) << ReadFile(dir / "check");
    EXPECT_EQ(ReadFile(dir / "check"), "");
    const std::string merged = ReadFile(dir / "merged");
    EXPECT_TRUE(Has(merged, "\"/panel/\" => \"/usr/share/instrument-tools/panel/\""));
    EXPECT_TRUE(Has(merged, "\"/cgi-bin/\" => \"/usr/lib/cgi-bin/\""));
    EXPECT_TRUE(Has(merged, "server.stream-response-body = 2"));
}

TEST(Web, FiftyConcurrentRequestsCompleteWithWholeLogLines)
{
    Site site;
    constexpr int Requests = 50;
    std::vector<HttpReply> replies(Requests);
    std::vector<std::string> queries;
    for (int i = 0; i < Requests; ++i) {
        switch (i % 3) {
        case 0: queries.push_back("UpdateLCD1+"); break;
        case 1: queries.push_back("MouseUpdate+X" + std::to_string(100 + i) + "+Y10+"); break;
        default: queries.push_back("MouseUpdate+X" + std::to_string(5000 + i) + "+Y10+"); break;
        }
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < Requests; ++i)
        threads.emplace_back([&, i] { replies[i] = site.Get(queries[i]); });
    for (std::thread &t : threads)
        t.join();

    // One client: what finds its slots taken is told to retry.
    size_t expectedLines = 0, served = 0;
    int closes = 0;
    for (int i = 0; i < Requests; ++i) {
        if (replies[i].code == 503) {
            EXPECT_TRUE(Has(replies[i].headers, "Retry-After:")) << i;
            expectedLines += 1;
            continue;
        }
        ++served;
        switch (i % 3) {
        case 0: EXPECT_EQ(replies[i].body.size(), 391734u) << i; break;
        case 1: EXPECT_EQ(replies[i].body, "Y\n") << i; expectedLines += 1; break;
        default: EXPECT_EQ(replies[i].code, 204) << i; expectedLines += 2; ++closes; break;
        }
    }
    EXPECT_GE(served, 6u);
    const std::vector<std::string> log = site.cgi.Log();
    EXPECT_EQ(log.size(), expectedLines);
    const std::set<std::string> known = {"Sent Mouse click update-closing", "Update-close", "Request slots full"};
    for (const std::string &line : log)
        EXPECT_EQ(known.count(line), 1u) << line;
    EXPECT_EQ(std::count(log.begin(), log.end(), "Update-close"), closes);
}

} // namespace
