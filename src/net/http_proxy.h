// The HTTP proxy a request goes through: proxy addresses as the http_proxy variable and /tp give
// them, the list of hosts reached directly (no_proxy), and the choice made for one address.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_url.h"
#include "util/secure_allocator.h"

namespace tessary::net {

// A plain-HTTP proxy, with the Basic credentials of its address when it had any.
struct TKvHTTPProxy {
    std::string Host;  // without the brackets of an IPv6 literal
    uint16_t Port = 1080;
    bool IPv6Literal = false;
    SecureString User;
    SecureString Password;

    bool HasCredentials() const noexcept { return !User.empty(); }
    // host:port, for messages: never the credentials.
    std::string Display() const;
};

// Reads a proxy address: [http://][user[:password]@]host[:port][/...], the user and password
// percent-decoded, the port 1080 when none is given (anything after the host and port is not
// used). Returns an empty string on success, else what is wrong; the words never repeat the
// user information.
std::string ParseProxyURL(std::string_view text, TKvHTTPProxy& out);
// The address with any user information replaced by "***", for messages.
std::string RedactedProxyURL(std::string_view text);

// The hosts reached without the proxy: a list of names and addresses separated by commas,
// blanks or semicolons. "*" alone stands for every host; a name stands for itself and every
// name under it ("example.com" and ".example.com" both cover www.example.com and example.com;
// a leading "*." is taken as "."); an IPv4 or IPv6 address, bracketed or not, may carry a
// /prefix length; any entry may end in :port to cover that port only. "<local>" stands for
// every name without a dot.
class TKvProxyBypass {
  public:
    static TKvProxyBypass Parse(std::string_view list);

    bool Covers(const std::string& host, uint16_t port) const;
    bool Empty() const noexcept { return !FAll && !FLocal && FEntries.empty(); }

  private:
    struct TEntry {
        std::string Name;  // lower case, without a leading or trailing dot; empty for an address
        std::array<uint8_t, 16> Address{};
        int AddressBytes = 0;  // 4 or 16 for an address entry, else 0
        int PrefixBits = 0;
        std::optional<uint16_t> Port;
    };
    static std::optional<TEntry> ParseEntry(std::string_view entry);

    bool FAll = false;
    bool FLocal = false;
    std::vector<TEntry> FEntries;
};

// How a client reaches its servers: through Proxy unless the host is covered by Bypass.
struct TKvProxySetting {
    std::optional<TKvHTTPProxy> Proxy;
    TKvProxyBypass Bypass;

    // The proxy for url, or null for a direct connection.
    const TKvHTTPProxy* For(const TKvHTTPURL& url) const;
};

// The 4 or 16 octets of a numeric IPv4 or IPv6 address (no brackets, no zone); nothing for
// anything else.
std::optional<std::vector<uint8_t>> ParseIPAddress(std::string_view text);

}  // namespace tessary::net
