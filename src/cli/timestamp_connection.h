// How a run reaches its timestamp servers: the time limit of one exchange (/tt) and the HTTP
// proxy, from /tp, else the http_proxy variable, else the system's own setting, with the hosts
// of no_proxy reached directly.
#pragma once

#include <optional>
#include <string>

#include "cli/timestamp_handler.h"
#include "util/secure_allocator.h"

namespace tessary {

constexpr int kMaxExchangeSeconds = 3600;

// What the command line says about it.
struct TKvConnectionOptions {
    // /tt: seconds, as given.
    std::optional<std::string> ExchangeSeconds;
    // /tp: the proxy address (it may carry a password); empty means no proxy at all.
    std::optional<SecureString> Proxy;
    // /tpf: a file (or "-") whose first line is the proxy password.
    std::optional<std::string> ProxyPasswordFile;
};

// The variables read, lower case first as curl reads them.
constexpr const char* kProxyVariables[] = {"http_proxy", "HTTP_PROXY"};
constexpr const char* kNoProxyVariables[] = {"no_proxy", "NO_PROXY"};

// Fills out; returns an empty string, else the error line to print (which never repeats a
// proxy password).
std::string ChooseTimestampConnection(const TKvConnectionOptions& options,
                                      TKvTimestampConnection& out);

}  // namespace tessary
