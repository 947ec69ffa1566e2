// panelcgi run as the web server runs it (environment in, response out)
// against the simulated instrument application.
#include "controls.h"
#include "harness.h"
#include "stepped_clock.h"
#include "version.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char *BmpHeader =
    "Cache-Control: no-store, no-cache, public, must-revalidate\nContent-type: image/bmp\n\n";
constexpr const char *HtmlHeader = "Content-type: text/html; charset=UTF-8\n\n";
constexpr const char *XmlHeader = "Content-type: text/xml\n\n";
constexpr size_t SmallScreen = 391734;
constexpr const char *BadGateway =
    "Status: 502 Bad Gateway\nContent-type: text/plain\n\n"
    "The instrument application refused or dropped the connection.\n";
constexpr const char *GatewayTimeout =
    "Status: 504 Gateway Timeout\nContent-type: text/plain\n\n"
    "The instrument application did not answer in time.\n";
constexpr const char *BadRequest =
    "Status: 400 Bad Request\nContent-type: text/plain\n\nThe request was not understood.\n";
constexpr const char *NoContent = "Status: 204 No Content\n\n";

std::string Le(uint32_t v, int bytes)
{
    std::string s;
    for (int i = 0; i < bytes; ++i)
        s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// The record as the application must receive it, in hex.
std::string Record(uint16_t type, uint16_t aux, uint16_t textLen, uint16_t index, uint32_t param,
                   uint32_t command)
{
    return Hex(Le(0xA55ACB12, 4) + Le(type, 2) + Le(aux, 2) + Le(textLen, 2) + Le(index, 2) +
               Le(param, 4) + Le(command, 4));
}

std::string Key(uint32_t code) { return Record(4, 0, 0, 0, 0, code); }

bool StartsWith(const std::string &s, const std::string &prefix)
{
    return s.compare(0, prefix.size(), prefix) == 0;
}

struct DecodeCase {
    std::string name;
    std::string query;
    bool noQuery = false;
    std::string record; // empty: nothing reaches the application
    std::string text = "";
    // When nothing reaches the application: the answer and the log.
    std::string out = BadRequest;
    std::vector<std::string> log = {};
};

void PrintTo(const DecodeCase &c, std::ostream *os)
{
    *os << c.name;
}

class Decoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decoding, ReachesTheApplicationAsRecordAndText)
{
    const DecodeCase &c = GetParam();
    TempDir dir;
    SimApp app(dir);
    Cgi cgi(dir, app.Port());
    const CgiResult r = cgi.Run(c.noQuery ? nullptr : c.query.c_str());
    EXPECT_EQ(r.status, 0);
    const std::vector<std::string> records = app.Records();
    if (c.record.empty()) {
        EXPECT_TRUE(records.empty());
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(cgi.Log(), c.log);
    } else {
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0], c.record + " " + Hex(c.text));
    }
}

const std::string LongName(120, 'n');
const std::string HugeI = "UpdateLCD3+I" + std::string(60000, '7') + "+";
// A log line is cut to 4096 bytes with its newline, and marked.
const std::string HugeILine = ("Request refused, bad number: I" + std::string(60000, '7')).substr(0, 4089) + " [cut]";
std::vector<std::string> Bad(const std::string &token)
{
    return {"Request refused, bad number: " + token};
}

INSTANTIATE_TEST_SUITE_P(
    Queries, Decoding,
    ::testing::Values(
        DecodeCase{"Ready", "READY", false, Key(100)},
        DecodeCase{"KeyM3", "KeyDown+M3", false, Key(3)},
        DecodeCase{"KeyOkThenMore", "KeyDown+OK+more", false, Key(12)},
        DecodeCase{"KeyU8", "KeyDown+U8+", false, Key(21)},
        DecodeCase{"KeyDn", "KeyDown+DN+", false, Key(13)},
        DecodeCase{"KeyLowerCase", "KeyDown+ok", false, ""},
        DecodeCase{"KeyEmpty", "KeyDown+", false, ""},
        DecodeCase{"KeyPrefixOnly", "KeyDown+M", false, ""},
        DecodeCase{"KeyUp", "KeyUp+M3", false, "", "", NoContent},
        DecodeCase{"MouseDown", "MouseDown+X120+Y45+", false, Record(59, 1, 0, 0, 45, 120)},
        DecodeCase{"MouseUpdateScreen2", "MouseUpdate+X10120+Y45+I3+", false,
                   Record(59, 2, 0, 3, 45, 0x8078)},
        DecodeCase{"MouseScreen4", "MouseDown+X31000+Y500+", false, Record(59, 4, 0, 0, 500, 1000)},
        DecodeCase{"MouseScreen3ByY", "MouseDown+X5000+Y25000+", false,
                   Record(59, 3, 0, 0, 5000, 5000)},
        DecodeCase{"MouseScreen2ByYOnly", "MouseDown+X5+Y10001+", false, Record(59, 2, 0, 0, 1, 5)},
        DecodeCase{"MouseLargestYIsScreen4", "MouseDown+X10+Y4294967295+", false,
                   Record(59, 4, 0, 0, 4294967295u - 30000, 10)},
        DecodeCase{"MouseLargestXAndI", "MouseDown+X65535+Y1+I65535+", false,
                   Record(59, 4, 0, 65535, 1, 65535 - 30000)},
        DecodeCase{"MouseXOf100IsAClick", "MouseDown+X100+Y7+", false, Record(59, 1, 0, 0, 7, 100)},
        DecodeCase{"MouseNoPlusAfterX", "MouseDown+X120", false, ""},
        DecodeCase{"MouseXZero", "MouseDown+X0+Y5+", false, ""},
        DecodeCase{"MouseMissingX", "MouseDown+Y5+", false, ""},
        DecodeCase{"MouseWithoutY", "MouseDown+X120+", false, Key(120)},
        DecodeCase{"MouseYWithoutPlusIsNoY", "MouseDown+X120+Y5", false, Key(120)},
        // Numbers that do not fit their field, or are no plain digits.
        DecodeCase{"MouseXOver16Bits", "MouseDown+X65537+Y5+", false, "", "", BadRequest, Bad("X65537")},
        DecodeCase{"MouseNegativeY", "MouseDown+X10+Y-1+", false, "", "", BadRequest, Bad("Y-1")},
        DecodeCase{"MouseYOver32Bits", "MouseDown+X10+Y4294967296+", false, "", "", BadRequest,
                   Bad("Y4294967296")},
        DecodeCase{"MouseEmptyY", "MouseDown+X10+Y+", false, "", "", BadRequest, Bad("Y")},
        DecodeCase{"MouseIOver16Bits", "MouseUpdate+X10+Y10+I65536+", false, "", "", BadRequest,
                   Bad("I65536")},
        DecodeCase{"MouseXWithSpace", "MouseDown+X%2010+Y1+", false, "", "", BadRequest, Bad("X%2010")},
        DecodeCase{"Lcd1NoPlus", "UpdateLCD1", false, Record(4, 0, 0, 0, 0, 50)},
        DecodeCase{"Lcd2", "UpdateLCD2+", false, Record(4, 0, 0, 0, 1, 50)},
        DecodeCase{"Lcd3WithI", "UpdateLCD3+I7+", false, Record(4, 0, 0, 7, 2, 50)},
        DecodeCase{"Lcd3WithoutI", "UpdateLCD3+", false, Record(4, 0, 0, 0, 2, 50)},
        DecodeCase{"Lcd3HugeI", HugeI, false, "", "", BadRequest, {HugeILine}},
        DecodeCase{"LogFull", "GetText+Log+N2+S10+P3+Fsystem.log+", false,
                   Record(4, 10, 11, 3, 2, 51), std::string("system.log") + '\0'},
        DecodeCase{"LogBare", "GetText+Log", false, Record(4, 0, 1, 0, 0, 51), std::string(1, '\0')},
        DecodeCase{"LogNameWithoutPlus", "GetText+Log+Fsystem.log", false,
                   Record(4, 0, 1, 0, 0, 51), std::string(1, '\0')},
        DecodeCase{"LogNameCutTo99", "GetText+Log+F" + LongName + "+", false,
                   Record(4, 0, 100, 0, 0, 51), std::string(99, 'n') + '\0'},
        DecodeCase{"LogLargestNumbers", "GetText+Log+N4294967295+S65535+P65535+", false,
                   Record(4, 65535, 1, 65535, 4294967295u, 51), std::string(1, '\0')},
        DecodeCase{"LogWideN", "GetText+Log+N12345678901234+", false, "", "", BadRequest,
                   Bad("N12345678901234")},
        DecodeCase{"LogWideS", "GetText+Log+S70000+", false, "", "", BadRequest, Bad("S70000")},
        DecodeCase{"LogNegativeP", "GetText+Log+P-2+", false, "", "", BadRequest, Bad("P-2")},
        DecodeCase{"Status", "GetText+Status", false, Key(52)},
        DecodeCase{"UnknownWord", "Hello+World+", false, ""},
        DecodeCase{"EmptyQuery", "", false, ""},
        DecodeCase{"NoQueryString", "", true, "", "", ""}),
    [](const ::testing::TestParamInfo<DecodeCase> &p) { return p.param.name; });

// ---- failures ----

struct FailureCase {
    std::string name;
    const char *query;
    FailSyscall fail;
    std::string out, err;
    std::vector<std::string> log;
};

void PrintTo(const FailureCase &c, std::ostream *os)
{
    *os << c.name;
}

class Failure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Failure, ReportsAsTheWebServerExpects)
{
    const FailureCase &c = GetParam();
    TempDir dir;
    SimApp app(dir);
    Cgi cgi(dir, app.Port());
    const CgiResult r = cgi.Run(c.query, c.fail);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(cgi.Log(), c.log);
}

#if defined(__x86_64__) || defined(__aarch64__)
INSTANTIATE_TEST_SUITE_P(
    Syscalls, Failure,
    ::testing::Values(
        FailureCase{"Socket", "UpdateLCD1", {SYS_socket, EMFILE}, BadGateway, "",
                    {"ERROR: socket()", "SendCommand FAILED"}},
        FailureCase{"SetSockOpt", "UpdateLCD1", {SYS_setsockopt, ENOPROTOOPT}, BadGateway,
                    "WebServer: setsockopt(): Protocol not available\n",
                    {"ERROR: setsockopt()", "Protocol not available", "SendCommand FAILED"}},
        FailureCase{"RecordWrite", "KeyDown+OK", {SYS_sendto, EPIPE}, BadGateway,
                    "WebServer: ERROR writing msg to app. socket",
                    {"ERROR writing msg to app. socket: Count= -1", "SendCommand FAILED"}},
        // READY's failure is not logged.
        FailureCase{"ReadyRecordWrite", "READY", {SYS_sendto, EPIPE}, BadGateway, "", {}},
        FailureCase{"MouseUpdateRecordWrite", "MouseUpdate+X10+Y10+", {SYS_sendto, EPIPE}, BadGateway,
                    "WebServer: ERROR writing msg to app. socket",
                    {"ERROR writing msg to app. socket: Count= -1", "SendCommand FAILED"}}),
    [](const ::testing::TestParamInfo<FailureCase> &p) { return p.param.name; });
#endif

TEST(Failure, ClosedPortFailsTheConnect)
{
    TempDir dir;
    Cgi cgi(dir, FreePort());
    const CgiResult r = cgi.Run("KeyDown+OK");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, BadGateway);
    EXPECT_EQ(r.err, "cgi connect(): Connection refused\n");
    EXPECT_EQ(cgi.Log(), (std::vector<std::string>{"ERROR: connect()", "Connection refused",
                                                   "SendCommand FAILED"}));
    // READY's failure is not logged as a failed command.
    EXPECT_EQ(cgi.Run("READY").out, BadGateway);
    EXPECT_EQ(cgi.Log().size(), 5u);
    EXPECT_EQ(cgi.Run("MouseUpdate+X10+Y10+").out, BadGateway);
}

TEST(Failure, ConnectionResetIsAReceiveError)
{
    TempDir dir;
    SimApp app(dir, {"--reset"});
    Cgi cgi(dir, app.Port());
    const CgiResult r = cgi.Run("UpdateLCD1");
    EXPECT_EQ(r.out, BadGateway);
    EXPECT_EQ(cgi.Log(), (std::vector<std::string>{"recv() FAILED", "Connection reset by peer",
                                                   "SendCommand FAILED"}));
}

TEST(Failure, ClosedBeforeTheFirstByteAnswersAtOnce)
{
    using Clock = std::chrono::steady_clock;
    TempDir dir;
    SimApp app(dir, {"--close-after", "0"});
    Cgi cgi(dir, app.Port());
    const auto start = Clock::now();
    for (const char *query : {"UpdateLCD1", "GetText+Status", "GetText+Log+N1+"})
        EXPECT_EQ(cgi.Run(query).out, BadGateway) << query;
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 5.0);
    EXPECT_EQ(cgi.Log().size(), 6u);
}

TEST(CommandLine, HelpVersionAndNothingWithoutARequest)
{
    TempDir dir;
    SimApp app(dir);
    Cgi cgi(dir, app.Port());
    const CgiResult help = cgi.RunWithArguments({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(StartsWith(help.out, "Usage: panelcgi [--help | --version]\n"));
    EXPECT_NE(help.out.find("PanelFileDir=DIR"), std::string::npos);
    const CgiResult version = cgi.RunWithArguments({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "panelcgi " INSTRUMENT_TOOLS_VERSION "\n");
    // Words of a query handed over as arguments are no options.
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{}, {"KeyDown", "OK"}, {"--help", "x"}}) {
        const CgiResult r = cgi.RunWithArguments(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out + r.err, "");
    }
    EXPECT_TRUE(app.Records().empty());
}

// ---- streamed replies ----

TEST(Stream, ScreenInPiecesArrivesWhole)
{
    TempDir dir;
    SimApp whole(dir), pieces(dir, {"--pieces", "40", "--gap", "3"});
    Cgi direct(dir, whole.Port());
    const CgiResult expected = direct.Run("UpdateLCD1");
    ASSERT_EQ(expected.out.size(), strlen(BmpHeader) + SmallScreen);
    EXPECT_TRUE(StartsWith(expected.out, std::string(BmpHeader) + "BM"));

    TempDir dir2;
    Cgi trickled(dir2, pieces.Port());
    const CgiResult r = trickled.Run("UpdateLCD1");
    EXPECT_TRUE(r.out == expected.out);
    EXPECT_TRUE(trickled.Log().empty());
}

TEST(Stream, StatusAndLargeScreensHaveTheirHeadersAndSizes)
{
    TempDir dir;
    SimApp app(dir);
    Cgi cgi(dir, app.Port());
    const CgiResult status = cgi.Run("GetText+Status");
    EXPECT_TRUE(StartsWith(status.out, std::string(XmlHeader) + "<?xml"));
    EXPECT_EQ(status.out.size(), strlen(XmlHeader) + SmallScreen);
    for (const char *query : {"UpdateLCD3+", "MouseDown+X20120+Y300+"}) {
        const CgiResult r = cgi.Run(query);
        EXPECT_EQ(r.out.size(), strlen(BmpHeader) + 6220854) << query;
    }
    EXPECT_TRUE(cgi.Log().empty());
}

// A screen that opens with the close byte gave nothing usable; a closed
// mouse update was taken and has nothing to return.
TEST(Stream, SingleByte23Closes)
{
    TempDir dir;
    SimApp app(dir, {"--answer-23"});
    Cgi cgi(dir, app.Port());
    EXPECT_EQ(cgi.Run("UpdateLCD1").out, BadGateway);
    EXPECT_EQ(cgi.Run("MouseUpdate+X10+Y10+").out, NoContent);
    EXPECT_EQ(cgi.Log(), (std::vector<std::string>{"Lcd-close", "Sent Mouse click update-closing",
                                                   "Update-close"}));
}

// Only a receive of exactly the one byte 23 closes; a later block that
// begins with 23 is part of the reply.
TEST(Stream, A23ClosesOnlyAsAReceiveOfItsOwn)
{
    const struct {
        std::vector<std::string> pieces;
        std::string out;
        std::vector<std::string> log;
    } cases[] = {
        {{"<pre>log", "\x17 more\x03"}, std::string(HtmlHeader) + "<pre>log\x17 more\x03", {}},
        {{"<pre>log", "\x17"}, std::string(HtmlHeader) + "<pre>log", {"Lcd-close"}},
    };
    for (const auto &c : cases) {
        TempDir dir;
        ScriptedPeer peer(c.pieces, 0, 200);
        Cgi cgi(dir, peer.Port());
        EXPECT_EQ(cgi.Run("GetText+Log+N1+").out, c.out);
        EXPECT_EQ(cgi.Log(), c.log);
    }
}

TEST(Stream, LogTextEndsAtTheEndByte)
{
    TempDir dir;
    SimApp app(dir, {"--pieces", "3", "--gap", "5"});
    Cgi cgi(dir, app.Port());
    cgi.Run("KeyDown+RT+");
    const CgiResult r = cgi.Run("GetText+Log+N1+");
    EXPECT_EQ(r.out, std::string(HtmlHeader) + "<pre>log 1\n0 key 11: page 1 row 1 value 1\n</pre>\n\x03");
    EXPECT_TRUE(cgi.Log().empty());
}

TEST(Stream, PathReplyCopiesTheNamedFile)
{
    TempDir dir;
    // The path arrives in two pieces, 70 characters in all.
    SimApp app(dir, {"--pieces", "2", "--gap", "20"});
    const std::string name = std::string(70 - app.LogDir().size() - 1, 'f');
    const std::string content = "first line\n" + std::string(200, 'x') + "\nlast line without newline";
    WriteFile(app.LogDir() + "/" + name, content);
    Cgi cgi(dir, app.Port());
    const CgiResult r = cgi.Run(("GetText+Log+F" + name + "+").c_str());
    EXPECT_EQ(r.out, HtmlHeader + content);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(cgi.Log().empty());
}

TEST(Stream, MissingPathsAreReported)
{
    TempDir dir;
    SimApp app(dir);
    Cgi cgi(dir, app.Port());
    const std::string missing = app.LogDir() + "/nothing.log";
    EXPECT_EQ(cgi.Run("GetText+Log+Fnothing.log+").out,
              HtmlHeader + std::string("ERROR: No such file: '") + missing + "'\n");
    EXPECT_TRUE(cgi.Log().empty());
}

// A path is served whole up to 4095 bytes, however it arrives; a longer
// one is refused, never shortened into the name of another file.
TEST(Stream, PathsAreServedWholeOrRefused)
{
    TempDir dir;
    // Folders of 200 characters down to a path of exactly 4095.
    std::string deep = dir.Path();
    while (deep.size() + 201 + 10 <= 4095) {
        deep += "/" + std::string(200, 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    }
    const std::string longest = deep + "/" + std::string(4095 - deep.size() - 1, 'f');
    ASSERT_EQ(longest.size(), 4095u);
    WriteFile(longest, "the longest\n");
    const std::string ninety = dir.Path() + "/" + std::string(90 - dir.Path().size() - 1, 'n');
    WriteFile(ninety, "ninety\n");
    WriteFile(ninety.substr(0, 79), "a different file\n");
    const std::string config = "PanelFileDir=" + dir.Path() + "\n";
    const struct {
        std::vector<std::string> pieces;
        std::string out;
        std::vector<std::string> log;
    } cases[] = {
        {{ninety}, HtmlHeader + std::string("ninety\n"), {}},
        {{longest}, HtmlHeader + std::string("the longest\n"), {}},
        {{longest.substr(0, 3000), longest.substr(3000)}, HtmlHeader + std::string("the longest\n"), {}},
        {{longest + "x"}, BadGateway,
         {"Text reply too large!", (longest + "x").substr(0, 4089) + " [cut]", "SendCommand FAILED"}},
        {{longest, "x"}, BadGateway,
         {"Text reply too large!", (longest + "x").substr(0, 4089) + " [cut]", "SendCommand FAILED"}},
    };
    for (const auto &c : cases) {
        TempDir run;
        ScriptedPeer peer(c.pieces, 0, 100);
        Cgi cgi(run, peer.Port(), config);
        EXPECT_EQ(cgi.Run("GetText+Log+Fx+").out, c.out) << c.pieces.size();
        EXPECT_EQ(cgi.Log(), c.log);
    }
}

// The request through the program on a stepped clock that waits for the
// peer's first bytes for real: the silence that ends a path reply (its
// budget of empty polls) passes at once.
CgiResult RunStepped(Cgi &cgi, const char *query)
{
    cgi.UseProgram(STEPPED_CGI_BIN);
    return cgi.Wait(cgi.Start(query, {}, {"--wait-first"}));
}

// A file-mode reply names a path; only regular files inside the folders
// of the PanelFileDir= lines are copied, reached without a symbolic link.
TEST(Stream, OnlyRegularFilesInsideTheFileFoldersAreServed)
{
    TempDir dir;
    const std::string served = dir / "served";
    mkdir(served.c_str(), 0755);
    mkdir((served + "/sub").c_str(), 0755);
    mkdir((served + "X").c_str(), 0755); // the folder's name and more
    WriteFile(served + "/ok.log", "served\n");
    WriteFile(served + "X/ok.log", "beside\n");
    WriteFile(served + "/sub/deep.log", "deep\n");
    WriteFile(dir / "secret", "secret\n");
    symlink((dir / "secret").c_str(), (served + "/link").c_str());
    symlink("sub", (served + "/linkdir").c_str());
    mkfifo((served + "/pipe").c_str(), 0644); // opening it must not hang
    const std::string config = "PanelFileDir=" + served + "/\n";

    const struct {
        std::string path;
        std::string served; // empty: refused with "No such file"
        std::string why;    // what the log says; empty: no log line
    } cases[] = {
        {served + "/ok.log", "served\n", ""},
        {served + "//sub//deep.log", "deep\n", ""},
        {"/etc/shadow", "", "outside the folders files may be served from"},
        {"//etc//shadow", "", "outside the folders files may be served from"},
        {"/proc/self/environ", "", "outside the folders files may be served from"},
        {served + "/link", "", "symbolic link at " + served + "/link"},
        {served + "/linkdir/deep.log", "", "symbolic link at " + served + "/linkdir"},
        {served + "/sub/../../secret", "", "a '.' or '..' component"},
        {served + "/./ok.log", "", "a '.' or '..' component"},
        {served + "/sub", "", "not a regular file"},
        {served, "", "not a regular file"},
        {served + "/pipe", "", "not a regular file"},
        {served + "/missing.log", "", ""},
        {dir / "secret", "", "outside the folders files may be served from"},
        {served + "X/ok.log", "", "outside the folders files may be served from"},
    };
    for (const auto &c : cases) {
        TempDir run;
        ScriptedPeer peer(c.path);
        Cgi cgi(run, peer.Port(), config);
        const CgiResult r = RunStepped(cgi, "GetText+Log+Fx+");
        if (!c.served.empty()) {
            EXPECT_EQ(r.out, HtmlHeader + c.served) << c.path;
            EXPECT_TRUE(cgi.Log().empty()) << c.path;
            continue;
        }
        EXPECT_EQ(r.out, HtmlHeader + std::string("ERROR: No such file: '") + c.path + "'\n") << c.path;
        const std::vector<std::string> log = cgi.Log();
        if (c.why.empty())
            EXPECT_TRUE(log.empty()) << c.path;
        else
            EXPECT_EQ(log, std::vector<std::string>{"File refused: '" + c.path + "': " + c.why});
    }
}

TEST(Stream, FileFoldersDefaultToTmpAndVarLogAndRepeat)
{
    TempDir dir;
    WriteFile(dir / "in-tmp.log", "tmp\n");
    const struct {
        std::string config, path;
        bool served;
    } cases[] = {
        {"", dir / "in-tmp.log", true},
        {"", "/etc/hostname", false},
        {"PanelFileDir=/etc\n", dir / "in-tmp.log", false}, // a line replaces the defaults
        {"PanelFileDir=/etc\nPanelFileDir=" + dir.Path() + "\n", dir / "in-tmp.log", true},
        {"PanelFileDir=relative\n", dir / "in-tmp.log", true}, // ignored: not absolute
        {" PanelFileDir=/etc\n", dir / "in-tmp.log", true},    // not at a line start
    };
    for (const auto &c : cases) {
        TempDir run;
        ScriptedPeer peer(c.path);
        Cgi cgi(run, peer.Port(), c.config);
        const std::string out = RunStepped(cgi, "GetText+Log+Fx+").out;
        EXPECT_EQ(out.find("ERROR: No such file") == std::string::npos, c.served)
            << c.config << " " << c.path;
    }
}

TEST(Stream, RefusedPathIsShownAsTextAndLoggedOnOneLine)
{
    TempDir run;
    const std::string path = "/<img src=x onerror=alert(1)>\n\x03 forged line";
    ScriptedPeer peer(path);
    Cgi cgi(run, peer.Port());
    EXPECT_EQ(cgi.Run("GetText+Log+Fx+").out,
              HtmlHeader + std::string("ERROR: No such file: '/&lt;img src=x onerror=alert(1)&gt;\n\x03 "
                                       "forged line'\n"));
    EXPECT_EQ(cgi.Log(), std::vector<std::string>{"File refused: '/<img src=x onerror=alert(1)>\\n\\x03 "
                                                  "forged line': outside the folders files may be "
                                                  "served from"});

    // A path reply too long to keep is logged as received: escaped, on one
    // line of at most 4096 bytes.
    TempDir run2;
    const std::string longReply = "/tmp/" + std::string(4000, 'a') + "\nSendCommand FAILED\n" + std::string(100, 'b');
    ScriptedPeer longPeer(longReply);
    Cgi cgi2(run2, longPeer.Port());
    EXPECT_EQ(cgi2.Run("GetText+Log+Fx+").out, BadGateway);
    const std::vector<std::string> log = cgi2.Log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], "Text reply too large!");
    EXPECT_EQ(log[1], ("/tmp/" + std::string(4000, 'a') + "\\nSendCommand FAILED\\n" + std::string(100, 'b'))
                          .substr(0, 4089) + " [cut]");
    EXPECT_EQ(log[2], "SendCommand FAILED");
}

// A configuration that cannot be trusted serves no file at all, while the
// other exchanges go on.
TEST(Stream, AnInvalidFileFolderLineRefusesEveryFile)
{
    for (const char *line : {"PanelFileDir=\n", "PanelFileDir=tmp\n", "PanelFileDir=/tmp/../etc\n"}) {
        TempDir dir;
        WriteFile(dir / "x.log", "the file\n");
        ScriptedPeer peer(dir / "x.log");
        Cgi cgi(dir, peer.Port(), "PanelFileDir=" + dir.Path() + "\n" + line);
        EXPECT_EQ(RunStepped(cgi, "GetText+Log+Fx+").out, BadGateway) << line;
        const std::vector<std::string> log = cgi.Log();
        ASSERT_EQ(log.size(), 2u) << line;
        EXPECT_TRUE(StartsWith(log[0], "File refused: '" + dir / "x.log" + "': PanelFileDir=")) << log[0];
        EXPECT_EQ(log[1], "SendCommand FAILED");
    }
    TempDir dir;
    SimApp app(dir);
    Cgi cgi(dir, app.Port(), "PanelFileDir=relative\n");
    EXPECT_TRUE(StartsWith(cgi.Run("GetText+Log+N1+").out, HtmlHeader + std::string("<pre>log")));
    EXPECT_EQ(cgi.Run("KeyDown+OK+").out.size(), strlen(BmpHeader) + SmallScreen);
}

// The log takes only a regular file: a FIFO does not hang the CGI, a
// symbolic link is not followed, and a new log is not readable by all.
TEST(Log, OnlyARegularFileIsAppendedTo)
{
    TempDir dir;
    SimApp app(dir, {"--answer-23"});
    Cgi cgi(dir, app.Port());
    EXPECT_EQ(cgi.Run("UpdateLCD1").out, BadGateway);
    struct stat st {};
    ASSERT_EQ(stat(cgi.LogPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(cgi.Log(), std::vector<std::string>{"Lcd-close"});

    unlink(cgi.LogPath().c_str());
    WriteFile(dir / "elsewhere", "");
    ASSERT_EQ(symlink((dir / "elsewhere").c_str(), cgi.LogPath().c_str()), 0);
    EXPECT_EQ(cgi.Run("UpdateLCD1").out, BadGateway);
    EXPECT_EQ(ReadFile(dir / "elsewhere"), "");

    unlink(cgi.LogPath().c_str());
    ASSERT_EQ(mkfifo(cgi.LogPath().c_str(), 0600), 0);
    const int reader = open(cgi.LogPath().c_str(), O_RDONLY | O_NONBLOCK); // a FIFO with a reader
    EXPECT_EQ(cgi.Run("UpdateLCD1").out, BadGateway);
    char byte;
    EXPECT_EQ(read(reader, &byte, 1), 0);
    close(reader);
    unlink(cgi.LogPath().c_str());
    EXPECT_EQ(cgi.Run("UpdateLCD1").out, BadGateway); // and without one
}

// ---- a stepped clock ----
// The limits of seconds on the stepped clock: the application is the real
// simulated one over TCP, the deadlines are the program's own.

struct Timed {
    int result = -1;
    int64_t elapsedMs = 0; // on the exchange's clock
    std::string out, err;
    std::vector<std::string> log;
};

// The request in this process, as main() passes it to the exchange (with
// `client` watched), its standard error and log captured.
Timed SendInProcess(int port, const char *query, SteppedClock &clock, const ClientWatch &client = {})
{
    TempDir dir;
    setenv("PANELCGI_LOG", (dir / "cgi-log.txt").c_str(), 1);
    SocketCall call;
    std::string why;
    DecodeRequest(query, call, why);
    const int out = open((dir / "out").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    const int err = open((dir / "err").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    const int savedErr = dup(STDERR_FILENO);
    dup2(err, STDERR_FILENO);
    ExchangeSetting setting{{"/nonexistent"}, "", client, out, &clock};
    Timed t;
    const int64_t start = clock.NowMs();
    t.result = SendSocketMsg(port, call.Command, call.Param, call.S, call.P, call.MouseMode, call.I, call.Text,
                             setting);
    t.elapsedMs = clock.NowMs() - start;
    dup2(savedErr, STDERR_FILENO);
    for (const int fd : {out, err, savedErr})
        close(fd);
    t.out = ReadFile(dir / "out");
    t.err = ReadFile(dir / "err");
    t.log = Lines(ReadFile(dir / "cgi-log.txt"));
    unsetenv("PANELCGI_LOG");
    return t;
}

// ---- request slots and the web client ----

// Each client address has six slots and all clients sixteen; a request
// that finds them taken is turned away at once, before the application.
TEST(Slots, PerClientAndInAll)
{
    TempDir dir;
    SimApp stall(dir, {"--stall"});
    auto from = [&](const char *address) {
        auto cgi = std::make_unique<Cgi>(dir, stall.Port());
        cgi->SetEnv("REMOTE_ADDR", address);
        return cgi;
    };
    auto a = from("10.0.0.1"), b = from("2001:db8::1"), c = from("10.0.0.3"), d = from("10.0.0.4");
    std::vector<std::pair<Cgi *, pid_t>> holders;
    for (int i = 0; i < 6; ++i) {
        holders.emplace_back(a.get(), a->Start("READY"));
        holders.emplace_back(b.get(), b->Start("READY"));
    }
    for (int i = 0; i < 4; ++i)
        holders.emplace_back(c.get(), c->Start("READY"));
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    while (stall.Records().size() < 16 && Clock::now() - start < std::chrono::seconds(4))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(stall.Records().size(), 16u);
    for (Cgi *cgi : {a.get(), b.get(), d.get()}) {
        const CgiResult r = cgi->Run("KeyDown+OK+");
        EXPECT_TRUE(StartsWith(r.out, "Status: 503 Service Unavailable\nRetry-After: 2\n")) << r.out;
    }
    EXPECT_EQ(stall.Records().size(), 16u);
    // The slots end with their CGIs, however they end: the holders are
    // killed rather than left to wait out READY's 5 s.
    for (auto &[cgi, pid] : holders) {
        kill(pid, SIGKILL);
        const CgiResult r = cgi->Wait(pid);
        EXPECT_EQ(r.status, -1);
        EXPECT_EQ(r.out, "");
    }
    SimApp app(dir);
    Cgi after(dir, app.Port());
    after.SetEnv("REMOTE_ADDR", "10.0.0.1");
    EXPECT_EQ(after.Run("READY").out, "Content-type: text/plain\n\nG\n");
    const std::vector<std::string> log = after.Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "Request slots full"), 3);
}

TEST(Slots, AFolderThatCannotHoldThemTurnsRequestsAway)
{
    TempDir dir;
    SimApp app(dir);
    Cgi cgi(dir, app.Port());
    WriteFile(dir / "not-a-folder", "");
    cgi.SetEnv("PANELCGI_RUN_DIR", dir / "not-a-folder");
    EXPECT_TRUE(StartsWith(cgi.Run("KeyDown+OK+").out, "Status: 503 Service Unavailable\n"));
    EXPECT_TRUE(app.Records().empty());
    ASSERT_EQ(cgi.Log().size(), 1u);
    EXPECT_TRUE(StartsWith(cgi.Log()[0], "request slots in " + dir / "not-a-folder")) << cgi.Log()[0];
    // A missing folder is made.
    cgi.SetEnv("PANELCGI_RUN_DIR", dir / "new-run");
    EXPECT_EQ(cgi.Run("READY").out, "Content-type: text/plain\n\nG\n");
}

// The web client's TCP connection, named by the CGI environment: once the
// client has closed it, the waiting CGI ends; while it is open, it waits.
TEST(Client, AClosedConnectionEndsTheWait)
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len), 0);
    auto connection = [&](int &client, int &server, uint16_t &clientPort) {
        client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(connect(client, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        sockaddr_in own{};
        socklen_t ownLen = sizeof own;
        getsockname(client, reinterpret_cast<sockaddr *>(&own), &ownLen);
        clientPort = ntohs(own.sin_port);
    };
    int openClient, openServer, closedClient, closedServer;
    uint16_t openPort, closedPort;
    connection(openClient, openServer, openPort);
    connection(closedClient, closedServer, closedPort);
    close(closedClient);

    TempDir dir;
    SimApp stall(dir, {"--stall"});
    const std::string serverPort = std::to_string(ntohs(addr.sin_port));
    Cgi gone(dir, stall.Port());
    gone.SetEnv("REMOTE_ADDR", "127.0.0.1");
    gone.SetEnv("REMOTE_PORT", std::to_string(closedPort));
    gone.SetEnv("SERVER_ADDR", "127.0.0.1");
    gone.SetEnv("SERVER_PORT", serverPort);
    const CgiResult r = gone.Run("UpdateLCD1");
    EXPECT_EQ(r.out, "");
    const std::vector<std::string> log = gone.Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "Web client gone"), 1);

    // The open one is asked about all through READY's 5 s, on the stepped
    // clock, and is still there at its end.
    setenv("REMOTE_ADDR", "127.0.0.1", 1);
    setenv("REMOTE_PORT", std::to_string(openPort).c_str(), 1);
    setenv("SERVER_ADDR", "127.0.0.1", 1);
    setenv("SERVER_PORT", serverPort.c_str(), 1);
    const ClientWatch there = ClientWatch::FromEnvironment();
    for (const char *name : {"REMOTE_ADDR", "REMOTE_PORT", "SERVER_ADDR", "SERVER_PORT"})
        unsetenv(name);
    SteppedClock clock;
    const Timed waited = SendInProcess(stall.Port(), "READY", clock, there);
    EXPECT_GE(waited.elapsedMs, 5000);
    EXPECT_EQ(waited.out, GatewayTimeout);
    EXPECT_TRUE(waited.log.empty());
    for (const int fd : {openClient, openServer, closedServer, listener})
        close(fd);
}

// A busy application spends many idle polls before its first byte; the
// path still gets its 50 polls from its own first byte.
TEST(Stream, PathFromABusyApplicationArrivesWhole)
{
    TempDir dir;
    SimApp app(dir, {"--delay", "1500", "--pieces", "2", "--gap", "200"});
    const std::string name = "busy.log";
    WriteFile(app.LogDir() + "/" + name, "the whole file\n");
    Cgi cgi(dir, app.Port());
    EXPECT_EQ(cgi.Run(("GetText+Log+F" + name + "+").c_str()).out, HtmlHeader + std::string("the whole file\n"));
    EXPECT_TRUE(cgi.Log().empty());
}

// Nothing can come after a close: the reply ends with what it holds, a
// complete path is served.
TEST(Stream, ACloseEndsTheReplyAtOnce)
{
    using Clock = std::chrono::steady_clock;
    TempDir dir;
    SimApp app(dir, {"--close-after", "1000"});
    WriteFile(app.LogDir() + "/short.log", "short\n");
    Cgi cgi(dir, app.Port());
    const auto start = Clock::now();
    const CgiResult screen = cgi.Run("UpdateLCD2");
    EXPECT_EQ(screen.out.size(), strlen(BmpHeader) + 1000);
    const CgiResult status = cgi.Run("GetText+Status");
    EXPECT_EQ(status.out.size(), strlen(XmlHeader) + 1000);
    EXPECT_TRUE(StartsWith(status.out, std::string(XmlHeader) + "<?xml"));
    EXPECT_EQ(cgi.Run("GetText+Log+Fshort.log+").out, HtmlHeader + std::string("short\n"));
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 10.0);
    EXPECT_EQ(cgi.Log(), (std::vector<std::string>{"Connection closed by the application", "SendCommand FAILED",
                                                   "Connection closed by the application", "SendCommand FAILED"}));
}

// ---- counted waits ----

// A BMP file of `length` bytes whose header gives `size`.
std::string Bmp(uint32_t size, uint32_t length)
{
    std::string image = "BM" + Le(size, 4);
    while (image.size() < length)
        image += static_cast<char>(image.size() * 7);
    return image.substr(0, length);
}

// The exchange in this process over a socket pair whose far end holds the
// reply and then stays silent, on a clock that moves only by the pauses.

// The application's side sends one more piece of the reply in each pause
// (so that each arrives as a receive of its own) and, with `close`, closes
// after the last.
class CountingPacer : public Pacer {
public:
    CountingPacer(int stepMs, int peer, std::vector<std::string> pieces, bool close)
        : step_(stepMs), peer_(peer), pieces_(std::move(pieces)), close_(close)
    {
    }
    int64_t NowMs() override { return now_; }
    bool PauseUntilReadable(int fd, int out, int) override
    {
        ++pauses;
        now_ += step_;
        if (pending_.empty() && next_ < pieces_.size())
            pending_ = pieces_[next_++];
        Push();
        if (close_ && pending_.empty() && next_ == pieces_.size())
            shutdown(peer_, SHUT_WR);
        pollfd p[2] = {{fd, POLLIN, 0}, {out, 0, 0}};
        return poll(p, 2, 0) <= 0 || p[0].revents == 0;
    }
    int pauses = 0;
    // What the socket takes of the piece under way; the rest waits for the
    // next pause.
    void Push()
    {
        const ssize_t n = send(peer_, pending_.data(), pending_.size(), MSG_DONTWAIT);
        if (n > 0)
            pending_.erase(0, static_cast<size_t>(n));
    }
    std::string pending_;

private:
    int64_t now_ = 0;
    const int step_, peer_;
    const std::vector<std::string> pieces_;
    size_t next_ = 0;
    const bool close_;
};

struct Exchanged {
    int result = -1, pauses = 0;
    std::string out;
    std::vector<std::string> log;
};

struct Script {
    std::vector<std::string> later = {}; // one piece in each pause
    bool close = false;                  // after the last piece
    std::string filesRefused = "";       // the configuration's reason
};

// `reply` waits in the socket from the start; `out` < 0: the response goes
// to a file and is read back.
Exchanged ExchangeInProcess(const char *query, const std::string &reply, int stepMs,
                            const std::vector<std::string> &fileDirs = {"/nonexistent"},
                            int out = -1, const Script &script = {})
{
    TempDir dir;
    setenv("PANELCGI_LOG", (dir / "cgi-log.txt").c_str(), 1);
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        throw std::runtime_error("socketpair");
    const int file = out >= 0 ? -1 : open((dir / "out").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    SocketCall call;
    std::string why;
    DecodeRequest(query, call, why);
    CountingPacer pacer(stepMs, pair[1], script.later, script.close);
    pacer.pending_ = reply;
    pacer.Push();
    if (script.close && script.later.empty() && pacer.pending_.empty())
        shutdown(pair[1], SHUT_WR);
    ExchangeSetting setting{fileDirs, script.filesRefused, ClientWatch{}, out >= 0 ? out : file, &pacer};
    Exchanged e;
    e.result = ExchangeOn(pair[0], call, setting);
    e.pauses = pacer.pauses;
    close(pair[0]);
    close(pair[1]);
    if (file >= 0)
        close(file);
    e.out = ReadFile(dir / "out");
    e.log = Lines(ReadFile(dir / "cgi-log.txt"));
    unsetenv("PANELCGI_LOG");
    return e;
}

// Each budget allows its full number of empty polls, each followed by a
// pause, and ends at the next one; silence before any byte of the reply is
// a time-out, never an image.
TEST(CountedWaits, BudgetsAndLimitsEndOneStepAfterTheirCount)
{
    TempDir served;
    WriteFile(served / "x.log", "the file\n");
    const std::string partial = Bmp(SmallScreen, 100);
    const struct {
        const char *name, *query;
        std::string reply;
        int stepMs, pauses, result;
        std::string out;
        std::vector<std::string> log;
    } cases[] = {
        // The clock stands still: only the budgets end the exchange.
        {"screen", "UpdateLCD1", "", 0, 6000, 0, GatewayTimeout, {"Too many retries!"}},
        {"large screen", "UpdateLCD3+", "", 0, 6000, 0, GatewayTimeout, {"Too many retries!"}},
        {"log text", "GetText+Log+N1+", "", 0, 3000, 0, GatewayTimeout, {"Too many retries!"}},
        {"part of a screen", "UpdateLCD1", partial, 0, 6000, 0,
         BmpHeader + partial + std::string(SmallScreen - partial.size(), '\xff'), {"Too many retries!"}},
        {"path", "GetText+Log+N1+", served / "x.log", 0, 50, 0, HtmlHeader + std::string("the file\n"), {}},
        // 10 ms a pause: the limits of time.
        {"screen deadline", "UpdateLCD1", "", 10, 3001, 1, GatewayTimeout, {"TIMEOUT"}},
        {"READY", "READY", "", 10, 501, 0, GatewayTimeout, {}},
        {"mouse update", "MouseUpdate+X10+Y10+", "", 10, 501, 0, GatewayTimeout,
         {"Sent Mouse click update-closing"}},
    };
    for (const auto &c : cases) {
        const Exchanged e = ExchangeInProcess(c.query, c.reply, c.stepMs, {served.Path()});
        EXPECT_EQ(e.pauses, c.pauses) << c.name;
        EXPECT_EQ(e.result, c.result) << c.name;
        EXPECT_TRUE(e.out == c.out) << c.name << ": " << e.out.size() << " bytes: " << e.out.substr(0, 80);
        EXPECT_EQ(e.log, c.log) << c.name;
    }
}

// A close, or the end byte of a log text, leaves nothing to wait for.
TEST(CountedWaits, ACloseOrTheEndByteEndsAtOnce)
{
    TempDir served;
    const std::string path = served / "x.log";
    WriteFile(path, "the file\n");
    const std::string partial = Bmp(SmallScreen, 100);
    const struct {
        const char *name, *query;
        std::string reply;
        Script script;
        int pauses, result;
        std::string out;
        std::vector<std::string> log;
    } cases[] = {
        {"path, close", "GetText+Log+N1+", path, {{}, true}, 0, 0, HtmlHeader + std::string("the file\n"), {}},
        {"path in two pieces, close", "GetText+Log+N1+", path.substr(0, 5), {{path.substr(5)}, true}, 1, 0,
         HtmlHeader + std::string("the file\n"), {}},
        {"path ending in the end byte", "GetText+Log+N1+", path + "\x03", {}, 0, 0,
         HtmlHeader + std::string("the file\n"), {}},
        {"log text ending in the end byte", "GetText+Log+N1+", "<pre>x\x03", {}, 0, 0,
         HtmlHeader + std::string("<pre>x\x03"), {}},
        {"part of the status, close", "GetText+Status", "<?xml part", {{}, true}, 0, 1,
         XmlHeader + std::string("<?xml part"), {"Connection closed by the application"}},
        {"the end byte ends no status", "GetText+Status", "<?xml\x03", {{}, true}, 0, 1,
         XmlHeader + std::string("<?xml\x03"), {"Connection closed by the application"}},
        {"part of a screen, close", "UpdateLCD1", partial, {{}, true}, 0, 1, BmpHeader + partial,
         {"Connection closed by the application"}},
        {"close before any byte", "UpdateLCD1", "", {{}, true}, 0, 1, BadGateway,
         {"Connection closed by the application"}},
        {"files refused by the configuration", "GetText+Log+N1+", path, {{}, true, "the reason"}, 0, 1,
         BadGateway, {"File refused: '" + path + "': the reason"}},
    };
    for (const auto &c : cases) {
        const Exchanged e = ExchangeInProcess(c.query, c.reply, 10, {served.Path()}, -1, c.script);
        EXPECT_EQ(e.pauses, c.pauses) << c.name;
        EXPECT_EQ(e.result, c.result) << c.name;
        EXPECT_EQ(e.out, c.out) << c.name;
        EXPECT_EQ(e.log, c.log) << c.name;
    }
}

// A screen that opens with a BMP header is as long as the header says: up
// to there a lone byte 23 is a pixel, and nothing after it is passed on.
TEST(CountedWaits, TheBmpHeaderSizeDecidesTheImage)
{
    const std::string small = Bmp(100, 150), whole = Bmp(SmallScreen, SmallScreen),
                      split = Bmp(0x117, 0x117); // a 23 in the size field
    const std::string mismatch = "BMP header gives 100 bytes, the request expects 391734";
    const struct {
        const char *name, *query;
        std::string reply;
        std::vector<std::string> later;
        int result;
        std::string out;
        std::vector<std::string> log;
    } cases[] = {
        {"a 23 inside", "UpdateLCD1", small.substr(0, 60), {"\x17", small.substr(61, 39)}, 0,
         BmpHeader + small.substr(0, 60) + "\x17" + small.substr(61, 39), {mismatch}},
        {"nothing past the size", "UpdateLCD1", small, {}, 0, BmpHeader + small.substr(0, 100), {mismatch}},
        {"a 23 in the size field", "UpdateLCD1", "BM", {"\x17", split.substr(3)}, 0, BmpHeader + split,
         {"BMP header gives 279 bytes, the request expects 391734"}},
        {"a 23 inside a whole screen", "UpdateLCD1", whole.substr(0, 50000), {"\x17", whole.substr(50001)}, 0,
         BmpHeader + whole.substr(0, 50000) + "\x17" + whole.substr(50001), {}},
        {"the header's size wins", "UpdateLCD3+", whole, {}, 0, BmpHeader + whole,
         {"BMP header gives 391734 bytes, the request expects 6220854"}},
        // Replies of no known size keep the close byte.
        {"a 23 first", "UpdateLCD1", "", {"\x17"}, 0, BadGateway, {"Lcd-close"}},
        {"a 23 after B", "UpdateLCD1", "B", {"\x17"}, 0, BmpHeader + std::string("B"), {"Lcd-close"}},
        {"no BMP", "UpdateLCD1", "XYZ", {"\x17"}, 0, BmpHeader + std::string("XYZ"), {"Lcd-close"}},
        {"a size below the header's", "UpdateLCD1", Bmp(16, 9), {"\x17"}, 0, BmpHeader + Bmp(16, 9),
         {"Lcd-close"}},
    };
    for (const auto &c : cases) {
        const Exchanged e = ExchangeInProcess(c.query, c.reply, 0, {"/nonexistent"}, -1, {c.later});
        EXPECT_EQ(e.result, c.result) << c.name;
        EXPECT_TRUE(e.out == c.out) << c.name << ": " << e.out.size() << " bytes, not " << c.out.size();
        EXPECT_EQ(e.log, c.log) << c.name;
    }
}

// A web server that closed its end of the CGI's output has no client
// left: the next quiet pause ends the wait.
TEST(CountedWaits, HungUpOutputIsAClientGone)
{
    signal(SIGPIPE, SIG_IGN);
    for (const char *query : {"UpdateLCD1", "GetText+Log+N1+", "READY", "MouseUpdate+X10+Y10+"}) {
        int pipeFds[2];
        ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
        close(pipeFds[0]);
        const Exchanged e = ExchangeInProcess(query, "", 10, {"/nonexistent"}, pipeFds[1]);
        close(pipeFds[1]);
        EXPECT_EQ(e.pauses, 1) << query;
        ASSERT_FALSE(e.log.empty()) << query;
        EXPECT_EQ(e.log.back(), "Web client gone") << query;
    }
}

// ---- waits and deadlines ----

TEST(Limits, DeadlinesBudgetsAndSilence)
{
    TempDir dir;
    SimApp stall(dir, {"--stall"}), fewBytes(dir, {"--short", "10"});

    SteppedClock readyClock;
    const Timed ready = SendInProcess(stall.Port(), "READY", readyClock);
    EXPECT_GE(ready.elapsedMs, 5000);
    EXPECT_LT(ready.elapsedMs, 5100);
    EXPECT_EQ(ready.result, 0);
    EXPECT_EQ(ready.out, GatewayTimeout);
    EXPECT_TRUE(ready.log.empty());

    SteppedClock updateClock;
    const Timed update = SendInProcess(stall.Port(), "MouseUpdate+X10+Y10+", updateClock);
    EXPECT_GE(update.elapsedMs, 5000);
    EXPECT_EQ(update.result, 0);
    EXPECT_EQ(update.out, GatewayTimeout);
    EXPECT_EQ(update.log, std::vector<std::string>{"Sent Mouse click update-closing"});

    // main() adds "SendCommand FAILED" for the 1.
    SteppedClock screenClock;
    const Timed screen = SendInProcess(stall.Port(), "UpdateLCD1", screenClock);
    EXPECT_GE(screen.elapsedMs, 30000);
    EXPECT_LT(screen.elapsedMs, 30100);
    EXPECT_EQ(screen.result, 1);
    EXPECT_EQ(screen.out, GatewayTimeout);
    EXPECT_EQ(screen.log, std::vector<std::string>{"TIMEOUT"});

    // A 60 s deadline and a 3000-poll budget: the budget ends it.
    SteppedClock textClock(true);
    const Timed text = SendInProcess(fewBytes.Port(), "GetText+Log+N2+", textClock);
    EXPECT_GE(text.elapsedMs, 30000);
    EXPECT_LT(text.elapsedMs, 59000);
    EXPECT_EQ(text.result, 0);
    EXPECT_EQ(text.out, std::string(HtmlHeader) + "<pre>log 2");
    EXPECT_EQ(text.err, "WebServer: Timed out waiting for LCD reply");
    EXPECT_EQ(text.log, std::vector<std::string>{"Too many retries!"});
}

} // namespace
