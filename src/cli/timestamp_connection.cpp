#include "cli/timestamp_connection.h"

#include <algorithm>

#include "cli/password_source.h"
#include "platform/platform.h"
#include "util/text.h"

namespace tessary {

namespace {

std::optional<SecureString> FirstVariable(const char* const (&names)[2], std::string& which) {
    for (const char* name : names) {
        if (auto value = platform::EnvironmentVariable(name)) {
            which = name;
            return value;
        }
    }
    return std::nullopt;
}

// The proxy address, where it came from ("/tp", a variable, the system setting) and the hosts
// reached directly; no address when requests go direct.
struct TKvProxySource {
    std::optional<SecureString> Address;
    std::string From;
    std::string Bypass;
};

TKvProxySource FindProxy(const TKvConnectionOptions& options) {
    TKvProxySource source;
    std::string bypassFrom;
    if (auto bypass = FirstVariable(kNoProxyVariables, bypassFrom)) source.Bypass = *bypass;
    if (options.Proxy) {
        source.From = "/tp";
        if (!options.Proxy->empty()) source.Address = *options.Proxy;
        return source;
    }
    if (auto variable = FirstVariable(kProxyVariables, source.From)) {
        if (!variable->empty()) source.Address = *variable;
        return source;
    }
    if (auto system = platform::SystemProxySetting()) {
        source.From = "the system's proxy setting";
        source.Address = SecureString(system->Proxy);
        if (bypassFrom.empty()) source.Bypass = system->Bypass;
    }
    return source;
}

}  // namespace

std::string ChooseTimestampConnection(const TKvConnectionOptions& options,
                                      TKvTimestampConnection& out) {
    TKvTimestampConnection connection;
    if (options.ExchangeSeconds) {
        const auto seconds = options.ExchangeSeconds->size() <= 4
                                 ? DecimalValue(*options.ExchangeSeconds, kMaxExchangeSeconds + 1)
                                 : std::nullopt;
        if (!seconds || *seconds < 1 || *seconds > kMaxExchangeSeconds)
            return "Error, /tt takes the seconds one timestamp exchange may last, from 1 to " +
                   std::to_string(kMaxExchangeSeconds);
        connection.ExchangeTimeoutMs = static_cast<int>(*seconds) * 1000;
        connection.ConnectTimeoutMs =
            std::min(connection.ConnectTimeoutMs, connection.ExchangeTimeoutMs);
    }
    const TKvProxySource source = FindProxy(options);
    if (source.Address) {
        net::TKvHTTPProxy proxy;
        if (std::string error = net::ParseProxyURL(*source.Address, proxy); !error.empty())
            return "Error, the proxy address of " + source.From + " cannot be used: " + error;
        if (options.ProxyPasswordFile) {
            if (!proxy.HasCredentials())
                return "Error, /tpf needs a user name in the proxy address "
                       "(http://user@host:port)";
            proxy.Password = ReadPasswordFrom(*options.ProxyPasswordFile);
        }
        connection.Proxy.Proxy = std::move(proxy);
        connection.Proxy.Bypass = net::TKvProxyBypass::Parse(source.Bypass);
    } else if (options.ProxyPasswordFile) {
        return "Error, /tpf is given but no proxy is used";
    }
    out = std::move(connection);
    return {};
}

}  // namespace tessary
