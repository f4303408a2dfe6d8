// TCP connections whose every wait ends at a deadline: the small operating-system layer under the
// HTTP client of net/ (BSD sockets on POSIX, Winsock on Windows). Failures raise EQoNetworkError in
// words.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "util/byte_array.h"

namespace tessary::platform {

// A transport failure: the message says what happened ("connection refused", "timed out").
class EQoNetworkError : public EPlatformError {
  public:
    using EPlatformError::EPlatformError;
};

using TKvDeadline = std::chrono::steady_clock::time_point;

// One resolved address: the operating system's socket address structure as it lays it out.
struct TKvSocketAddress {
    ByteArray Raw;
    std::string Text;  // the numeric address, for messages
};

// Resolves a host name or a numeric IPv4/IPv6 address (without brackets) through the system
// resolver, IPv4 and IPv6. Raises "host not found" when nothing comes back. May block for as
// long as the resolver takes: callers that need a bound run it on a helper thread.
std::vector<TKvSocketAddress> ResolveHost(const std::string& host, uint16_t port);
// The address itself when host is a numeric IPv4 or IPv6 address (without brackets): no
// resolver is asked, so no wait can arise. Empty for a host name.
std::optional<TKvSocketAddress> NumericHostAddress(const std::string& host, uint16_t port);

// A connected TCP socket, closed on destruction.
class TQoTCPSocket {
  public:
    explicit TQoTCPSocket(intptr_t handle) : FHandle(handle) {}
    ~TQoTCPSocket();
    TQoTCPSocket(const TQoTCPSocket&) = delete;
    TQoTCPSocket& operator=(const TQoTCPSocket&) = delete;

    // Connects to one address; raises when refused, unreachable or not done by the deadline.
    static std::unique_ptr<TQoTCPSocket> Connect(const TKvSocketAddress& address,
                                                 TKvDeadline deadline);

    // Sends every byte or raises.
    void SendAll(ByteView data, TKvDeadline deadline);
    // Receives what has arrived (at least one byte), waiting until the deadline; 0 when the
    // peer closed the connection in order.
    size_t Receive(std::span<uint8_t> buffer, TKvDeadline deadline);
    // Whether something arrived (or the peer closed) before the deadline; nothing is read.
    bool WaitReadable(TKvDeadline deadline);

  private:
    intptr_t FHandle;
};

// A listening socket on a loopback address, for servers that tests and checks start in-process.
class TQoTCPListener {
  public:
    explicit TQoTCPListener(intptr_t handle, uint16_t port) : FHandle(handle), FPort(port) {}
    ~TQoTCPListener();
    TQoTCPListener(const TQoTCPListener&) = delete;
    TQoTCPListener& operator=(const TQoTCPListener&) = delete;

    // Listens on address ("127.0.0.1" or "::1"); port 0 lets the system pick a free one.
    static std::unique_ptr<TQoTCPListener> Listen(const std::string& address, uint16_t port);

    uint16_t Port() const noexcept { return FPort; }
    // The next connection, or a "timed out" error at the deadline.
    std::unique_ptr<TQoTCPSocket> Accept(TKvDeadline deadline);

  private:
    intptr_t FHandle;
    uint16_t FPort;
};

// Milliseconds left until the deadline, rounded up, at least 0 and at most a day.
inline int RemainingMs(TKvDeadline deadline) {
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    return left.count() > 86400000 ? 86400000 : static_cast<int>(left.count());
}

}  // namespace tessary::platform
