// Absolute http: addresses as the HTTP client reaches them: host, port and request target,
// with the reasons an address cannot be used given in words.
#pragma once

#include <cstdint>
#include <string>

namespace tessary::net {

// The parts of an http: address.
struct TKvHTTPURL {
    std::string Host;  // without the brackets of an IPv6 literal
    uint16_t Port = 80;
    std::string Target = "/";  // path and query as sent in the request line
    bool IPv6Literal = false;
    std::string HostHeader() const;  // host[:port] as the Host header carries it
};

// Splits an absolute http: address. Returns an empty string on success, else what is wrong
// (an https: address gets its own message, since no TLS is built in).
std::string ParseHTTPURL(const std::string& url, TKvHTTPURL& out);

}  // namespace tessary::net
