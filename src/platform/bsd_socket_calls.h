// The socket calls spelled the same in BSD sockets and in Winsock. Each system's socket file
// includes this after its own headers; it includes none itself, so that only those files see
// the operating system.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/socket_calls.h"

namespace tessary::platform::sockets::bsd {

// The address copied into storage that is aligned for every address type.
inline sockaddr_storage Storage(const TKvSocketAddress& address) {
    sockaddr_storage sa{};
    std::memcpy(&sa, address.Raw.data(), std::min(address.Raw.size(), sizeof sa));
    return sa;
}

// A numeric IPv4 or IPv6 address with port; raises "not a numeric address: ..." for others.
inline TKvSocketAddress NumericAddress(const std::string& address, uint16_t port) {
    sockaddr_storage sa{};
    size_t len = 0;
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
    const auto* bytes = reinterpret_cast<const uint8_t*>(&sa);
    return {ByteArray(bytes, bytes + len), address};
}

// Resolves host and port through getaddrinfo: the IPv4 and IPv6 stream addresses, each with
// its numeric text. Returns getaddrinfo's code, or 0 with an empty list when nothing came.
inline int ResolveList(const std::string& host, uint16_t port, std::vector<TKvSocketAddress>& out) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0 || list == nullptr) return rc;
    for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
        if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
        char text[NI_MAXHOST] = {};
        if (::getnameinfo(a->ai_addr, static_cast<socklen_t>(a->ai_addrlen), text, sizeof text,
                          nullptr, 0, NI_NUMERICHOST) != 0)
            std::strcpy(text, "?");
        const auto* bytes = reinterpret_cast<const uint8_t*>(a->ai_addr);
        out.push_back({ByteArray(bytes, bytes + a->ai_addrlen), text});
    }
    ::freeaddrinfo(list);
    return 0;
}

// The port a bound socket listens on.
template <class Handle>
uint16_t BoundPort(Handle s) {
    sockaddr_storage bound{};
    socklen_t boundLen = sizeof bound;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &boundLen);
    return ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                            : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
}

}  // namespace tessary::platform::sockets::bsd
