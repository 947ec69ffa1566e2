// Figures for a waiting CGI (a program, not a test): the processor time
// (user + system) of one panelcgi that waits 8 s for a silent application,
// with the web client's connection named in its environment (so that it
// asks the kernel about it) and without.
//   panelcgi_wait_bench [PANELCGI]   PANELCGI: another build's program
#include "harness.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int WaitSeconds = 8;

double WaitingCpu(bool watchClient, const char *program)
{
    TempDir dir;
    SimApp stall(dir, {"--stall"});
    Cgi cgi(dir, stall.Port());
    if (program != nullptr)
        cgi.UseProgram(program);
    // An open connection standing for the web client's.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    listen(listener, 1);
    getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len);
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(client, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        perror("wait_bench: connect");
        exit(1);
    }
    const int server = accept(listener, nullptr, nullptr);
    sockaddr_in own{};
    len = sizeof own;
    getsockname(client, reinterpret_cast<sockaddr *>(&own), &len);
    if (watchClient) {
        cgi.SetEnv("REMOTE_ADDR", "127.0.0.1");
        cgi.SetEnv("REMOTE_PORT", std::to_string(ntohs(own.sin_port)));
        cgi.SetEnv("SERVER_ADDR", "127.0.0.1");
        cgi.SetEnv("SERVER_PORT", std::to_string(ntohs(addr.sin_port)));
    }
    const pid_t pid = cgi.Start("UpdateLCD1+"); // a 30 s deadline
    std::this_thread::sleep_for(std::chrono::seconds(WaitSeconds));
    kill(pid, SIGTERM);
    const double cpu = cgi.Wait(pid).cpuSeconds;
    for (const int fd : {client, server, listener})
        close(fd);
    return cpu;
}

} // namespace

int main(int argc, char **argv)
{
    const char *program = argc > 1 ? argv[1] : nullptr;
    for (const bool watch : {true, false}) {
        for (int run = 0; run < 3; ++run) {
            const double cpu = WaitingCpu(watch, program);
            printf("one CGI waiting %d s on a silent application, %s: user+system %.3f s = %.2f %% of a core\n",
                   WaitSeconds, watch ? "client connection watched" : "output watched only", cpu,
                   100.0 * cpu / WaitSeconds);
            fflush(stdout);
        }
    }
    return 0;
}
