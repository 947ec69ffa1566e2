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

bool Port(const char *text, uint16_t &port)
{
    if (text == nullptr || *text == '\0')
        return false;
    char *end = nullptr;
    const long v = strtol(text, &end, 10);
    if (*end != '\0' || v < 1 || v > 65535)
        return false;
    port = static_cast<uint16_t>(v);
    return true;
}

// An address of the environment as 16 bytes: IPv6, or IPv4 mapped into it.
bool Address(const char *text, uint8_t out[16])
{
    if (text == nullptr)
        return false;
    in_addr v4{};
    if (inet_pton(AF_INET, text, &v4) == 1) {
        memset(out, 0, 16);
        out[10] = out[11] = 0xFF;
        memcpy(out + 12, &v4, 4);
        return true;
    }
    return inet_pton(AF_INET6, text, out) == 1;
}

// The same 16-byte form of an address that sock_diag reports.
void Mapped(int family, const __be32 words[4], uint8_t out[16])
{
    if (family == AF_INET) {
        memset(out, 0, 16);
        out[10] = out[11] = 0xFF;
        memcpy(out + 12, words, 4);
    } else {
        memcpy(out, words, 16);
    }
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
    w.haveConnection_ = Address(getenv("REMOTE_ADDR"), w.remote_) &&
                        Port(getenv("REMOTE_PORT"), w.remotePort_) &&
                        Address(getenv("SERVER_ADDR"), w.local_) &&
                        Port(getenv("SERVER_PORT"), w.localPort_);
    return w;
}

bool ClientWatch::Gone(int out) const
{
    // The web server closed our output: the client went away before us.
    pollfd p{out, 0, 0};
    if (poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0)
        return true;
    return haveConnection_ && ConnectionClosed();
}

// Lists the TCP connections that the far end has closed (CLOSE_WAIT) and
// looks for the client's among them.  Anything unclear counts as still
// there.
bool ClientWatch::ConnectionClosed() const
{
    const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return false;
    bool closed = false;
    for (const int family : {AF_INET, AF_INET6}) {
        struct {
            nlmsghdr header;
            inet_diag_req_v2 request;
        } query{};
        query.header.nlmsg_len = sizeof query;
        query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
        query.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
        query.request.sdiag_family = static_cast<uint8_t>(family);
        query.request.sdiag_protocol = IPPROTO_TCP;
        query.request.idiag_states = 1u << TCP_CLOSE_WAIT;
        if (send(fd, &query, sizeof query, 0) != static_cast<ssize_t>(sizeof query))
            break;
        alignas(nlmsghdr) char reply[16384];
        bool done = false;
        while (!done) {
            const ssize_t n = recv(fd, reply, sizeof reply, 0);
            if (n <= 0)
                break;
            // The replies one by one (the NLMSG_ macros mix signed and
            // unsigned lengths).
            size_t left = static_cast<size_t>(n);
            for (const char *at = reply; left >= sizeof(nlmsghdr);) {
                const auto *h = reinterpret_cast<const nlmsghdr *>(at);
                if (h->nlmsg_len < sizeof(nlmsghdr) || h->nlmsg_len > left ||
                    h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                    done = true;
                    break;
                }
                const auto *m = static_cast<const inet_diag_msg *>(NLMSG_DATA(h));
                uint8_t local[16], remote[16];
                Mapped(m->idiag_family, m->id.idiag_src, local);
                Mapped(m->idiag_family, m->id.idiag_dst, remote);
                if (ntohs(m->id.idiag_sport) == localPort_ && ntohs(m->id.idiag_dport) == remotePort_ &&
                    memcmp(remote, remote_, 16) == 0 &&
                    (Wildcard(local_) || memcmp(local, local_, 16) == 0))
                    closed = true;
                const size_t step = NLMSG_ALIGN(h->nlmsg_len);
                if (step >= left)
                    break;
                at += step;
                left -= step;
            }
        }
        if (closed)
            break;
    }
    close(fd);
    return closed;
}
