// A clock for the exchange's limits of seconds: each pause moves it by what
// the pause asks for and takes no real time, so that a test reaches the
// program's own deadlines at once.
#pragma once

#include "controls.h"

#include <cstddef>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

class SteppedClock : public Pacer {
public:
    // waitFirst: until the application's first bytes have come, a pause
    // waits for them for real (a real peer needs a moment to answer).
    explicit SteppedClock(bool waitFirst = false) : waitFirst_(waitFirst) {}
    int64_t NowMs() override { return now_; }
    bool PauseUntilReadable(int fd, int out, int ms) override
    {
        now_ += ms;
        // Bytes a receive has already taken end the real waits too: a pause
        // need not have seen them arrive.
        waitFirst_ = waitFirst_ && !HasReceived(fd);
        pollfd p[2] = {{fd, POLLIN, 0}, {out, 0, 0}};
        const bool quiet = poll(p, 2, waitFirst_ ? ms : 0) <= 0 || p[0].revents == 0;
        waitFirst_ = waitFirst_ && quiet;
        return quiet;
    }

private:
    // True when the TCP connection `fd` has received bytes.
    static bool HasReceived(int fd)
    {
        tcp_info info{};
        socklen_t len = sizeof info;
        return getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 &&
               len >= offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received &&
               info.tcpi_bytes_received > 0;
    }

    int64_t now_ = 0;
    bool waitFirst_;
};
