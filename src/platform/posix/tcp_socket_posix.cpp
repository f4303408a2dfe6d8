// The socket calls on POSIX systems: BSD sockets, poll() for the waits, errno for failures.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/bsd_socket_calls.h"

namespace tessary::platform::sockets {

namespace {

int Fd(intptr_t s) { return static_cast<int>(s); }

}  // namespace

const int kTimedOut = ETIMEDOUT;

int LastError() { return errno; }

std::string ErrorWords(int err) {
    switch (err) {
        case ECONNREFUSED:
            return "connection refused";
        case ETIMEDOUT:
            return "timed out";
        case ECONNRESET:
            return "connection reset by the server";
        case EPIPE:
            return "connection closed by the server";
        case ENETUNREACH:
            return "network unreachable";
        case EHOSTUNREACH:
            return "host unreachable";
        case EADDRNOTAVAIL:
            return "address not available";
        default:
            return std::strerror(err);
    }
}

bool TryAgain(int err) { return err == EINTR || err == EAGAIN || err == EWOULDBLOCK; }
bool PeerGaveUp(int err) { return err == ECONNABORTED; }
bool ConnectPending(int err) { return err == EINPROGRESS || err == EINTR; }

int Family(const TKvSocketAddress& address) {
    if (address.Raw.size() < sizeof(sa_family_t)) throw EQoNetworkError("bad socket address");
    return bsd::Storage(address).ss_family;
}

TKvSocketAddress NumericAddress(const std::string& address, uint16_t port) {
    return bsd::NumericAddress(address, port);
}

std::vector<TKvSocketAddress> Resolve(const std::string& host, uint16_t port,
                                      std::string& failure) {
    std::vector<TKvSocketAddress> out;
    if (const int rc = bsd::ResolveList(host, port, out); rc != 0) failure = ::gai_strerror(rc);
    return out;
}

intptr_t NewSocket(int family) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (fd < 0) throw EQoNetworkError("cannot create a socket: " + ErrorWords(errno));
    return fd;
}

void Close(intptr_t s) { ::close(Fd(s)); }

bool WaitReady(intptr_t s, bool forWrite, TKvDeadline deadline) {
    for (;;) {
        pollfd p{Fd(s), static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
        const int rc = ::poll(&p, 1, RemainingMs(deadline));
        if (rc > 0) return true;
        if (rc == 0) {
            if (RemainingMs(deadline) == 0) return false;
            continue;
        }
        if (errno != EINTR)
            throw EQoNetworkError("waiting on the connection failed: " + ErrorWords(errno));
    }
}

int StartConnect(intptr_t s, const TKvSocketAddress& address) {
    const sockaddr_storage sa = bsd::Storage(address);
    if (::connect(Fd(s), reinterpret_cast<const sockaddr*>(&sa),
                  static_cast<socklen_t>(address.Raw.size())) == 0)
        return 0;
    return errno;
}

int ConnectResult(intptr_t s) {
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(Fd(s), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    return err;
}

void SetNoDelay(intptr_t s) {
    int one = 1;
    ::setsockopt(Fd(s), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

int64_t Send(intptr_t s, ByteView data) {
    return ::send(Fd(s), data.data(), data.size(), MSG_NOSIGNAL);
}

int64_t Receive(intptr_t s, std::span<uint8_t> buffer) {
    return ::recv(Fd(s), buffer.data(), buffer.size(), 0);
}

int BindAndListen(intptr_t s, const TKvSocketAddress& address) {
    int one = 1;
    ::setsockopt(Fd(s), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_storage sa = bsd::Storage(address);
    if (::bind(Fd(s), reinterpret_cast<const sockaddr*>(&sa),
               static_cast<socklen_t>(address.Raw.size())) != 0 ||
        ::listen(Fd(s), 16) != 0)
        return errno;
    return 0;
}

uint16_t LocalPort(intptr_t s) { return bsd::BoundPort(Fd(s)); }

intptr_t Accept(intptr_t s) {
    const int client = ::accept4(Fd(s), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    return client >= 0 ? client : kNoSocket;
}

}  // namespace tessary::platform::sockets
