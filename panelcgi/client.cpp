// Whether the web client is still there (see ClientWatch in controls.h).
#include "controls.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

[[nodiscard]] int ReadPort(const char *text, uint16_t &port)
{
    if (text == nullptr || *text == '\0')
        return 1;
    char *end = nullptr;
    const long v = strtol(text, &end, 10);
    if (*end != '\0' || v < 1 || v > 65535)
        return 1;
    port = static_cast<uint16_t>(v);
    return 0;
}

} // namespace

int ParseAddress(const char *text, uint8_t out[16])
{
    if (text == nullptr)
        return 1;
    in_addr v4{};
    if (inet_pton(AF_INET, text, &v4) == 1) {
        memset(out, 0, 16);
        out[10] = out[11] = 0xFF;
        memcpy(out + 12, &v4, 4);
        return 0;
    }
    return inet_pton(AF_INET6, text, out) == 1 ? 0 : 1;
}

namespace {

bool V4Mapped(const uint8_t address[16])
{
    static const uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return memcmp(address, prefix, 12) == 0;
}

bool Wildcard(const uint8_t address[16])
{
    static const uint8_t any4[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0};
    static const uint8_t any6[16] = {};
    return memcmp(address, any4, 16) == 0 || memcmp(address, any6, 16) == 0;
}

} // namespace

ClientWatch ClientWatch::FromEnvironment()
{
    ClientWatch w;
    // The one connection can only be named by both of its ends.
    w.haveConnection_ = ParseAddress(getenv("REMOTE_ADDR"), w.remote_) == 0 &&
                        ReadPort(getenv("REMOTE_PORT"), w.remotePort_) == 0 &&
                        ParseAddress(getenv("SERVER_ADDR"), w.local_) == 0 &&
                        ReadPort(getenv("SERVER_PORT"), w.localPort_) == 0 && !Wildcard(w.local_) &&
                        V4Mapped(w.local_) == V4Mapped(w.remote_);
    return w;
}

bool ClientWatch::Gone(int out, int64_t nowMs) const
{
    // The web server closed our output: the client went away before us.
    pollfd p{out, 0, 0};
    if (poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0)
        return true;
    if (!haveConnection_ || (asked_ && nowMs - askedMs_ < kClientAskMs))
        return false;
    asked_ = true;
    askedMs_ = nowMs;
    return ConnectionClosed();
}

// Asks for the state of the one connection (not a list of them all); only
// a connection that the client has closed (CLOSE_WAIT) counts as gone:
// anything unclear counts as still there.
bool ClientWatch::ConnectionClosed() const
{
    const Fd fd(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!fd.IsOpen())
        return false;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query{};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST;
    inet_diag_req_v2 &r = query.request;
    const bool v4 = V4Mapped(remote_);
    r.sdiag_family = v4 ? AF_INET : AF_INET6;
    r.sdiag_protocol = IPPROTO_TCP;
    r.idiag_states = ~0u;
    r.id.idiag_sport = htons(localPort_);
    r.id.idiag_dport = htons(remotePort_);
    memcpy(r.id.idiag_src, v4 ? local_ + 12 : local_, v4 ? 4 : 16);
    memcpy(r.id.idiag_dst, v4 ? remote_ + 12 : remote_, v4 ? 4 : 16);
    r.id.idiag_cookie[0] = r.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    bool closed = false;
    alignas(nlmsghdr) char reply[1024];
    if (send(fd.Get(), &query, sizeof query, 0) == static_cast<ssize_t>(sizeof query)) {
        const ssize_t n = recv(fd.Get(), reply, sizeof reply, 0);
        const auto *h = reinterpret_cast<const nlmsghdr *>(reply);
        if (n >= static_cast<ssize_t>(sizeof(nlmsghdr) + sizeof(inet_diag_msg)) &&
            h->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
            h->nlmsg_len >= sizeof(nlmsghdr) + sizeof(inet_diag_msg)) {
            const auto *m = static_cast<const inet_diag_msg *>(NLMSG_DATA(h));
            closed = m->idiag_state == TCP_CLOSE_WAIT;
        }
    }
    return closed;
}
