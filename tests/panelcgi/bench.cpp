// Figures for the streamed exchange (a program, not a test):
//  1. median time of a 6220854-byte screen through lighttpd (the shipped
//     fragment) and panelcgi, divided by the same bytes served by lighttpd
//     as a static file, and by a trivial CGI that copies them from a file
//     (run as /cgi-bin/panelcgi, so it has the same configuration);
//  2. with an application that sends a 391734-byte screen in 400 pieces
//     1 ms apart: the CGI's total time divided by the application's
//     sending time (measured by a plain client reading the same reply).
#include "controls.h"
#include "harness.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int Runs = 41;

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double CurlSeconds(const std::string &url)
{
    const std::string cmd = std::string(CURL_BIN) + " -s -o /dev/null -w '%{time_total} %{size_download}' '" + url + "'";
    FILE *p = popen(cmd.c_str(), "r");
    double seconds = 0, size = 0;
    if (p == nullptr || fscanf(p, "%lf %lf", &seconds, &size) != 2 || size != LargeScreenSize) {
        fprintf(stderr, "bench: %s did not give the large screen\n", url.c_str());
        exit(1);
    }
    pclose(p);
    return seconds;
}

// Sends the first-LCD request itself and times the reply from the record
// sent to its last byte.
double AppSendingSeconds(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        perror("bench: connect");
        exit(1);
    }
    KeyMessage msg;
    msg.Type = TypeOther;
    msg.Command = CmdLcd;
    uint8_t record[KeyMessageSize];
    EncodeKeyMessage(msg, record);
    const auto start = Clock::now();
    if (send(fd, record, sizeof record, 0) != static_cast<ssize_t>(sizeof record)) {
        perror("bench: send");
        exit(1);
    }
    size_t got = 0;
    char buf[65536];
    while (got < SmallScreenSize) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            fprintf(stderr, "bench: short reply\n");
            exit(1);
        }
        got += static_cast<size_t>(n);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    close(fd);
    return seconds;
}

} // namespace

int main()
{
    TempDir dir;
    SimApp app(dir);
    Cgi cgi(dir, app.Port());
    WebServer web(dir, cgi);
    const HttpReply screen = Fetch(web.Url("/cgi-bin/panelcgi?UpdateLCD3+"), dir);
    WriteFile(web.DocumentRoot() + "/screen.bmp", screen.body);
    // The trivial CGI in a staged root of its own, at the same URL.
    TempDir trivialDir;
    const std::string root = trivialDir / "root";
    for (const char *d : {"", "/usr", "/usr/lib", "/usr/lib/cgi-bin", "/usr/share", "/usr/share/instrument-tools"})
        mkdir((root + d).c_str(), 0755);
    if (symlink(TRIVIAL_CGI_BIN, (root + "/usr/lib/cgi-bin/panelcgi").c_str()) != 0 ||
        symlink((std::string(PANEL_ROOT) + "/usr/share/instrument-tools/panel").c_str(),
                (root + "/usr/share/instrument-tools/panel").c_str()) != 0) {
        perror("bench: symlink");
        return 1;
    }
    Cgi trivialCgi(trivialDir, app.Port());
    WriteFile(trivialDir / "screen.bmp", screen.body);
    WebServer trivialWeb(trivialDir, trivialCgi, root);

    std::vector<double> viaCgi, asFile, viaTrivial;
    for (int i = 0; i < Runs; ++i) {
        viaCgi.push_back(CurlSeconds(web.Url("/cgi-bin/panelcgi?UpdateLCD3+")));
        asFile.push_back(CurlSeconds(web.Url("/screen.bmp")));
        viaTrivial.push_back(CurlSeconds(trivialWeb.Url("/cgi-bin/panelcgi?UpdateLCD3+")));
    }
    printf("large screen through lighttpd: panelcgi %.4f s, static file %.4f s, trivial CGI %.4f s (medians of %d)\n",
           Median(viaCgi), Median(asFile), Median(viaTrivial), Runs);
    printf("ratio 1 (panelcgi / static file): %.2f\n", Median(viaCgi) / Median(asFile));
    printf("ratio 1b (panelcgi / trivial CGI): %.2f\n", Median(viaCgi) / Median(viaTrivial));

    TempDir dir2;
    SimApp trickle(dir2, {"--pieces", "400", "--gap", "1"});
    Cgi trickled(dir2, trickle.Port());
    std::vector<double> cgiTimes, appTimes;
    for (int i = 0; i < Runs; ++i) {
        appTimes.push_back(AppSendingSeconds(trickle.Port()));
        const auto start = Clock::now();
        const CgiResult r = trickled.Run("UpdateLCD1");
        cgiTimes.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        if (r.out.size() < SmallScreenSize) {
            fprintf(stderr, "bench: the CGI gave %zu bytes\n", r.out.size());
            return 1;
        }
    }
    printf("391734 bytes in 400 pieces 1 ms apart: panelcgi %.4f s, application sending %.4f s (medians of %d)\n",
           Median(cgiTimes), Median(appTimes), Runs);
    printf("ratio 2 (panelcgi / application): %.3f\n", Median(cgiTimes) / Median(appTimes));
    return 0;
}
