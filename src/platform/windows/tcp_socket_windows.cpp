// The socket calls on Windows: Winsock, select() for the waits, WSAGetLastError for failures.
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

#include "platform/bsd_socket_calls.h"

namespace tessary::platform::sockets {

namespace {

// Winsock is started once per process and left running until the process ends.
void StartWinsock() {
    static const int started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (started != 0) throw EQoNetworkError("cannot start Windows sockets");
}

SOCKET Handle(intptr_t h) { return static_cast<SOCKET>(h); }

void SetNonBlocking(SOCKET s) {
    u_long nonBlocking = 1;
    ::ioctlsocket(s, FIONBIO, &nonBlocking);
}

}  // namespace

const int kTimedOut = WSAETIMEDOUT;

int LastError() { return ::WSAGetLastError(); }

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

bool TryAgain(int err) { return err == WSAEWOULDBLOCK || err == WSAEINTR; }
bool PeerGaveUp(int err) { return err == WSAECONNRESET; }
bool ConnectPending(int err) { return err == WSAEWOULDBLOCK || err == WSAEINPROGRESS; }

int Family(const TKvSocketAddress& address) {
    if (address.Raw.size() < sizeof(ADDRESS_FAMILY)) throw EQoNetworkError("bad socket address");
    return bsd::Storage(address).ss_family;
}

TKvSocketAddress NumericAddress(const std::string& address, uint16_t port) {
    StartWinsock();
    return bsd::NumericAddress(address, port);
}

std::vector<TKvSocketAddress> Resolve(const std::string& host, uint16_t port, std::string&) {
    StartWinsock();
    std::vector<TKvSocketAddress> out;
    bsd::ResolveList(host, port, out);
    return out;
}

intptr_t NewSocket(int family) {
    StartWinsock();
    const SOCKET s = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        throw EQoNetworkError("cannot create a socket: " + ErrorWords(::WSAGetLastError()));
    SetNonBlocking(s);
    return static_cast<intptr_t>(s);
}

void Close(intptr_t s) { ::closesocket(Handle(s)); }

// A failed connect shows up in the exception set, which then counts as ready so that the
// caller reads the error.
bool WaitReady(intptr_t h, bool forWrite, TKvDeadline deadline) {
    const SOCKET s = Handle(h);
    for (;;) {
        fd_set ready, failed;
        FD_ZERO(&ready);
        FD_ZERO(&failed);
        FD_SET(s, &ready);
        FD_SET(s, &failed);
        const int ms = RemainingMs(deadline);
        timeval tv{ms / 1000, (ms % 1000) * 1000};
        const int rc =
            ::select(0, forWrite ? nullptr : &ready, forWrite ? &ready : nullptr, &failed, &tv);
        if (rc > 0) return true;
        if (rc == SOCKET_ERROR)
            throw EQoNetworkError("waiting on the connection failed: " +
                                  ErrorWords(::WSAGetLastError()));
        if (RemainingMs(deadline) == 0) return false;
    }
}

int StartConnect(intptr_t s, const TKvSocketAddress& address) {
    const sockaddr_storage sa = bsd::Storage(address);
    if (::connect(Handle(s), reinterpret_cast<const sockaddr*>(&sa),
                  static_cast<int>(address.Raw.size())) != SOCKET_ERROR)
        return 0;
    return ::WSAGetLastError();
}

int ConnectResult(intptr_t s) {
    int err = 0;
    int len = sizeof err;
    if (::getsockopt(Handle(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0)
        return ::WSAGetLastError();
    return err;
}

void SetNoDelay(intptr_t s) {
    BOOL one = TRUE;
    ::setsockopt(Handle(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one),
                 sizeof one);
}

int64_t Send(intptr_t s, ByteView data) {
    const int piece = static_cast<int>(std::min<size_t>(data.size(), 1 << 20));
    const int n = ::send(Handle(s), reinterpret_cast<const char*>(data.data()), piece, 0);
    return n == SOCKET_ERROR ? -1 : n;
}

int64_t Receive(intptr_t s, std::span<uint8_t> buffer) {
    const int piece = static_cast<int>(std::min<size_t>(buffer.size(), 1 << 20));
    const int n = ::recv(Handle(s), reinterpret_cast<char*>(buffer.data()), piece, 0);
    return n == SOCKET_ERROR ? -1 : n;
}

int BindAndListen(intptr_t s, const TKvSocketAddress& address) {
    const sockaddr_storage sa = bsd::Storage(address);
    if (::bind(Handle(s), reinterpret_cast<const sockaddr*>(&sa),
               static_cast<int>(address.Raw.size())) == SOCKET_ERROR ||
        ::listen(Handle(s), 16) == SOCKET_ERROR)
        return ::WSAGetLastError();
    return 0;
}

uint16_t LocalPort(intptr_t s) { return bsd::BoundPort(Handle(s)); }

intptr_t Accept(intptr_t s) {
    const SOCKET client = ::accept(Handle(s), nullptr, nullptr);
    if (client == INVALID_SOCKET) return kNoSocket;
    SetNonBlocking(client);
    return static_cast<intptr_t>(client);
}

}  // namespace tessary::platform::sockets
