// The TCP layer written once over the socket calls of the system at hand: every wait ends at
// its deadline, calls that would block are tried again, and failures raise in words.
#include "platform/tcp_socket.h"

#include "platform/socket_calls.h"

namespace tessary::platform {

namespace {

[[noreturn]] void Fail(const std::string& what, int err) {
    throw EQoNetworkError(what + ": " + sockets::ErrorWords(err));
}

}  // namespace

std::vector<TKvSocketAddress> ResolveHost(const std::string& host, uint16_t port) {
    std::string failure;
    std::vector<TKvSocketAddress> out = sockets::Resolve(host, port, failure);
    if (out.empty())
        throw EQoNetworkError("host not found: " + host +
                              (failure.empty() ? "" : " (" + failure + ")"));
    return out;
}

std::optional<TKvSocketAddress> NumericHostAddress(const std::string& host, uint16_t port) {
    try {
        return sockets::NumericAddress(host, port);
    } catch (const EQoNetworkError&) {
        return std::nullopt;
    }
}

TQoTCPSocket::~TQoTCPSocket() { sockets::Close(FHandle); }

std::unique_ptr<TQoTCPSocket> TQoTCPSocket::Connect(const TKvSocketAddress& address,
                                                    TKvDeadline deadline) {
    auto socket = std::make_unique<TQoTCPSocket>(sockets::NewSocket(sockets::Family(address)));
    const intptr_t s = socket->FHandle;
    const std::string what = "cannot connect to " + address.Text;
    if (int err = sockets::StartConnect(s, address); err != 0) {
        if (!sockets::ConnectPending(err)) Fail(what, err);
        if (!sockets::WaitReady(s, true, deadline)) Fail(what, sockets::kTimedOut);
        err = sockets::ConnectResult(s);
        if (err != 0) Fail(what, err);
    }
    sockets::SetNoDelay(s);
    return socket;
}

void TQoTCPSocket::SendAll(ByteView data, TKvDeadline deadline) {
    size_t done = 0;
    while (done < data.size()) {
        if (!sockets::WaitReady(FHandle, true, deadline))
            Fail("sending failed", sockets::kTimedOut);
        const int64_t n = sockets::Send(FHandle, data.subspan(done));
        if (n < 0) {
            const int err = sockets::LastError();
            if (sockets::TryAgain(err)) continue;
            Fail("sending failed", err);
        }
        done += static_cast<size_t>(n);
    }
}

size_t TQoTCPSocket::Receive(std::span<uint8_t> buffer, TKvDeadline deadline) {
    for (;;) {
        if (!sockets::WaitReady(FHandle, false, deadline))
            Fail("receiving failed", sockets::kTimedOut);
        const int64_t n = sockets::Receive(FHandle, buffer);
        if (n >= 0) return static_cast<size_t>(n);
        const int err = sockets::LastError();
        if (!sockets::TryAgain(err)) Fail("receiving failed", err);
    }
}

bool TQoTCPSocket::WaitReadable(TKvDeadline deadline) {
    return sockets::WaitReady(FHandle, false, deadline);
}

TQoTCPListener::~TQoTCPListener() { sockets::Close(FHandle); }

std::unique_ptr<TQoTCPListener> TQoTCPListener::Listen(const std::string& address, uint16_t port) {
    const TKvSocketAddress local = sockets::NumericAddress(address, port);
    auto listener = std::make_unique<TQoTCPListener>(sockets::NewSocket(sockets::Family(local)), 0);
    if (int err = sockets::BindAndListen(listener->FHandle, local); err != 0)
        Fail("cannot listen on " + address, err);
    listener->FPort = sockets::LocalPort(listener->FHandle);
    return listener;
}

std::unique_ptr<TQoTCPSocket> TQoTCPListener::Accept(TKvDeadline deadline) {
    for (;;) {
        if (!sockets::WaitReady(FHandle, false, deadline))
            Fail("accepting failed", sockets::kTimedOut);
        const intptr_t client = sockets::Accept(FHandle);
        if (client != sockets::kNoSocket) return std::make_unique<TQoTCPSocket>(client);
        const int err = sockets::LastError();
        if (!sockets::TryAgain(err) && !sockets::PeerGaveUp(err)) Fail("accepting failed", err);
    }
}

}  // namespace tessary::platform
