#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// winsock2.h before windows.h, which would otherwise pull in the old winsock.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>

#include "platform/tcp_socket.h"

namespace tessary::platform {

namespace {

// Winsock is started once per process and left running until the process ends.
void StartWinsock() {
    static const int started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (started != 0) throw EQoNetworkError("cannot start Windows sockets");
}

std::string ErrorWords(int err) {
    switch (err) {
        case WSAECONNREFUSED:
            return "connection refused";
        case WSAETIMEDOUT:
            return "timed out";
        case WSAECONNRESET:
        case WSAECONNABORTED:
            return "connection reset by the server";
        case WSAENETUNREACH:
            return "network unreachable";
        case WSAEHOSTUNREACH:
            return "host unreachable";
        case WSAEADDRNOTAVAIL:
            return "address not available";
        default:
            return "Windows sockets error " + std::to_string(err);
    }
}

[[noreturn]] void Fail(const std::string& what, int err) {
    throw EQoNetworkError(what + ": " + ErrorWords(err));
}

enum TWaitKind { wkRead, wkWrite };

// Waits until the socket is ready; false at the deadline. A failed connect shows up in the
// exception set, which then counts as ready so that the caller reads the error.
bool WaitFor(SOCKET s, TWaitKind kind, TKvDeadline deadline) {
    for (;;) {
        fd_set ready, failed;
        FD_ZERO(&ready);
        FD_ZERO(&failed);
        FD_SET(s, &ready);
        FD_SET(s, &failed);
        const int ms = RemainingMs(deadline);
        timeval tv{ms / 1000, (ms % 1000) * 1000};
        int rc = ::select(0, kind == wkRead ? &ready : nullptr, kind == wkWrite ? &ready : nullptr,
                          &failed, &tv);
        if (rc > 0) return true;
        if (rc == SOCKET_ERROR) Fail("waiting on the connection failed", ::WSAGetLastError());
        if (RemainingMs(deadline) == 0) return false;
    }
}

SOCKET NewSocket(int family) {
    StartWinsock();
    SOCKET s = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) Fail("cannot create a socket", ::WSAGetLastError());
    u_long nonBlocking = 1;
    ::ioctlsocket(s, FIONBIO, &nonBlocking);
    return s;
}

SOCKET Handle(intptr_t h) { return static_cast<SOCKET>(h); }

std::string NumericText(const sockaddr* sa, size_t len) {
    char host[NI_MAXHOST] = {};
    if (::getnameinfo(sa, static_cast<socklen_t>(len), host, sizeof host, nullptr, 0,
                      NI_NUMERICHOST) != 0)
        return "?";
    return host;
}

}  // namespace

std::vector<TKvSocketAddress> ResolveHost(const std::string& host, uint16_t port) {
    StartWinsock();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0 || list == nullptr) throw EQoNetworkError("host not found: " + host);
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

TQoTCPSocket::~TQoTCPSocket() { ::closesocket(Handle(FHandle)); }

std::unique_ptr<TQoTCPSocket> TQoTCPSocket::Connect(const TKvSocketAddress& address,
                                                    TKvDeadline deadline) {
    if (address.Raw.size() < sizeof(ADDRESS_FAMILY)) throw EQoNetworkError("bad socket address");
    sockaddr_storage sa{};
    std::memcpy(&sa, address.Raw.data(), std::min(address.Raw.size(), sizeof sa));
    auto socket = std::make_unique<TQoTCPSocket>(static_cast<intptr_t>(NewSocket(sa.ss_family)));
    const SOCKET s = Handle(socket->FHandle);
    const std::string what = "cannot connect to " + address.Text;
    if (::connect(s, reinterpret_cast<const sockaddr*>(&sa),
                  static_cast<int>(address.Raw.size())) == SOCKET_ERROR) {
        int err = ::WSAGetLastError();
        if (err != WSAEWOULDBLOCK && err != WSAEINPROGRESS) Fail(what, err);
        if (!WaitFor(s, wkWrite, deadline)) Fail(what, WSAETIMEDOUT);
        int soError = 0;
        int len = sizeof soError;
        if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &len) != 0)
            Fail(what, ::WSAGetLastError());
        if (soError != 0) Fail(what, soError);
    }
    BOOL one = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    return socket;
}

void TQoTCPSocket::SendAll(ByteView data, TKvDeadline deadline) {
    const SOCKET s = Handle(FHandle);
    size_t done = 0;
    while (done < data.size()) {
        if (!WaitFor(s, wkWrite, deadline)) Fail("sending failed", WSAETIMEDOUT);
        const int piece = static_cast<int>(std::min<size_t>(data.size() - done, 1 << 20));
        int n = ::send(s, reinterpret_cast<const char*>(data.data() + done), piece, 0);
        if (n == SOCKET_ERROR) {
            int err = ::WSAGetLastError();
            if (err == WSAEWOULDBLOCK || err == WSAEINTR) continue;
            Fail("sending failed", err);
        }
        done += static_cast<size_t>(n);
    }
}

size_t TQoTCPSocket::Receive(std::span<uint8_t> buffer, TKvDeadline deadline) {
    const SOCKET s = Handle(FHandle);
    for (;;) {
        if (!WaitFor(s, wkRead, deadline)) Fail("receiving failed", WSAETIMEDOUT);
        const int piece = static_cast<int>(std::min<size_t>(buffer.size(), 1 << 20));
        int n = ::recv(s, reinterpret_cast<char*>(buffer.data()), piece, 0);
        if (n >= 0) return static_cast<size_t>(n);
        int err = ::WSAGetLastError();
        if (err != WSAEWOULDBLOCK && err != WSAEINTR) Fail("receiving failed", err);
    }
}

void TQoTCPSocket::ShutdownSend() { ::shutdown(Handle(FHandle), SD_SEND); }

TQoTCPListener::~TQoTCPListener() { ::closesocket(Handle(FHandle)); }

std::unique_ptr<TQoTCPListener> TQoTCPListener::Listen(const std::string& address, uint16_t port) {
    StartWinsock();
    sockaddr_storage sa{};
    int len = 0;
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
    const SOCKET s = NewSocket(sa.ss_family);
    auto listener = std::make_unique<TQoTCPListener>(static_cast<intptr_t>(s), 0);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&sa), len) == SOCKET_ERROR ||
        ::listen(s, 16) == SOCKET_ERROR)
        Fail("cannot listen on " + address, ::WSAGetLastError());
    sockaddr_storage bound{};
    int boundLen = sizeof bound;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &boundLen);
    listener->FPort =
        ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                         : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    return listener;
}

std::unique_ptr<TQoTCPSocket> TQoTCPListener::Accept(TKvDeadline deadline) {
    const SOCKET s = Handle(FHandle);
    for (;;) {
        if (!WaitFor(s, wkRead, deadline)) Fail("accepting failed", WSAETIMEDOUT);
        SOCKET client = ::accept(s, nullptr, nullptr);
        if (client != INVALID_SOCKET) {
            u_long nonBlocking = 1;
            ::ioctlsocket(client, FIONBIO, &nonBlocking);
            return std::make_unique<TQoTCPSocket>(static_cast<intptr_t>(client));
        }
        int err = ::WSAGetLastError();
        if (err != WSAEWOULDBLOCK && err != WSAEINTR && err != WSAECONNRESET)
            Fail("accepting failed", err);
    }
}

}  // namespace tessary::platform
