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

#include "platform/tcp_socket.h"

namespace tessary::platform {

namespace {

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

[[noreturn]] void Fail(const std::string& what, int err) {
    throw EQoNetworkError(what + ": " + ErrorWords(err));
}

// Waits until fd is ready for events; false at the deadline.
bool WaitFor(int fd, short events, TKvDeadline deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        int rc = ::poll(&p, 1, RemainingMs(deadline));
        if (rc > 0) return true;
        if (rc == 0) {
            if (RemainingMs(deadline) == 0) return false;
            continue;
        }
        if (errno != EINTR) Fail("waiting on the connection failed", errno);
    }
}

int NewSocket(int family) {
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (fd < 0) Fail("cannot create a socket", errno);
    return fd;
}

std::string NumericText(const sockaddr* sa, socklen_t len) {
    char host[NI_MAXHOST] = {};
    if (::getnameinfo(sa, len, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) return "?";
    return host;
}

}  // namespace

std::vector<TKvSocketAddress> ResolveHost(const std::string& host, uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0 || list == nullptr)
        throw EQoNetworkError("host not found: " + host +
                              (rc != 0 ? std::string(" (") + ::gai_strerror(rc) + ")" : ""));
    std::vector<TKvSocketAddress> out;
    for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
        if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
        const auto* bytes = reinterpret_cast<const uint8_t*>(a->ai_addr);
        out.push_back(
            {ByteArray(bytes, bytes + a->ai_addrlen), NumericText(a->ai_addr, a->ai_addrlen)});
    }
    ::freeaddrinfo(list);
    if (out.empty()) throw EQoNetworkError("host not found: " + host);
    return out;
}

TQoTCPSocket::~TQoTCPSocket() { ::close(static_cast<int>(FHandle)); }

std::unique_ptr<TQoTCPSocket> TQoTCPSocket::Connect(const TKvSocketAddress& address,
                                                    TKvDeadline deadline) {
    if (address.Raw.size() < sizeof(sa_family_t)) throw EQoNetworkError("bad socket address");
    sockaddr_storage sa{};
    std::memcpy(&sa, address.Raw.data(), std::min(address.Raw.size(), sizeof sa));
    auto socket = std::make_unique<TQoTCPSocket>(NewSocket(sa.ss_family));
    const int fd = static_cast<int>(socket->FHandle);
    const std::string what = "cannot connect to " + address.Text;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa),
                  static_cast<socklen_t>(address.Raw.size())) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) Fail(what, errno);
        if (!WaitFor(fd, POLLOUT, deadline)) Fail(what, ETIMEDOUT);
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) Fail(what, errno);
        if (err != 0) Fail(what, err);
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return socket;
}

void TQoTCPSocket::SendAll(ByteView data, TKvDeadline deadline) {
    const int fd = static_cast<int>(FHandle);
    size_t done = 0;
    while (done < data.size()) {
        if (!WaitFor(fd, POLLOUT, deadline)) Fail("sending failed", ETIMEDOUT);
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            Fail("sending failed", errno);
        }
        done += static_cast<size_t>(n);
    }
}

size_t TQoTCPSocket::Receive(std::span<uint8_t> buffer, TKvDeadline deadline) {
    const int fd = static_cast<int>(FHandle);
    for (;;) {
        if (!WaitFor(fd, POLLIN, deadline)) Fail("receiving failed", ETIMEDOUT);
        ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            Fail("receiving failed", errno);
    }
}

void TQoTCPSocket::ShutdownSend() { ::shutdown(static_cast<int>(FHandle), SHUT_WR); }

TQoTCPListener::~TQoTCPListener() { ::close(static_cast<int>(FHandle)); }

std::unique_ptr<TQoTCPListener> TQoTCPListener::Listen(const std::string& address, uint16_t port) {
    sockaddr_storage sa{};
    socklen_t len = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&sa);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&sa);
    if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        len = sizeof *v4;
    } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        len = sizeof *v6;
    } else {
        throw EQoNetworkError("not a numeric address: " + address);
    }
    const int fd = NewSocket(sa.ss_family);
    auto listener = std::make_unique<TQoTCPListener>(fd, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), len) != 0)
        Fail("cannot listen on " + address, errno);
    if (::listen(fd, 16) != 0) Fail("cannot listen on " + address, errno);
    sockaddr_storage bound{};
    socklen_t boundLen = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLen);
    listener->FPort =
        ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                         : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    return listener;
}

std::unique_ptr<TQoTCPSocket> TQoTCPListener::Accept(TKvDeadline deadline) {
    const int fd = static_cast<int>(FHandle);
    for (;;) {
        if (!WaitFor(fd, POLLIN, deadline)) Fail("accepting failed", ETIMEDOUT);
        int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client >= 0) return std::make_unique<TQoTCPSocket>(client);
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNABORTED)
            Fail("accepting failed", errno);
    }
}

}  // namespace tessary::platform
