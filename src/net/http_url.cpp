/*
 * Takes an address apart into scheme, authority and target, then splits the authority into host
 * and port. ParseHTTPURL writes its result only when every check has passed, so a refused address
 * leaves the caller's value alone; HostHeader puts host and port back together.
 */
#include "net/http_url.h"

namespace tessary::net {

namespace {

std::string LowerCopy(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

}  // namespace

// Restores the brackets and leaves out port 80: "::1" with port 8080 gives "[::1]:8080".
std::string TKvHTTPURL::HostHeader() const {
    std::string host = IPv6Literal ? "[" + Host + "]" : Host;
    return Port == 80 ? host : host + ":" + std::to_string(Port);
}

std::string ParseHTTPURL(const std::string& url, TKvHTTPURL& out) {
    const size_t colon = url.find(':');
    const std::string scheme = LowerCopy(url.substr(0, colon == std::string::npos ? 0 : colon));
    if (scheme == "https")
        return "https addresses are not supported (no TLS in this client): " + url;
    // A missing colon leaves the scheme empty, so the first test refuses the address before
    // compare could be called with npos, which would throw.
    if (scheme != "http" || url.compare(colon, 3, "://") != 0)
        return "not an http: address: " + url;
    std::string rest = url.substr(colon + 3);
    rest = rest.substr(0, rest.find('#'));
    // A query also ends the authority: "h?x=1" gives host "h" and, after the fix-up below, the
    // target "/?x=1".
    const size_t slash = rest.find_first_of("/?");
    std::string authority = rest.substr(0, slash);
    TKvHTTPURL result;
    result.Target = slash == std::string::npos ? "/" : rest.substr(slash);
    if (result.Target[0] == '?') result.Target = "/" + result.Target;
    if (authority.find('@') != std::string::npos)
        return "user names in addresses are not supported";
    std::string portText;
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos) return "bad address: " + url;
        result.Host = authority.substr(1, close - 1);
        result.IPv6Literal = true;
        std::string after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return "bad address: " + url;
            portText = after.substr(1);
        }
    } else {
        // An IPv6 address without brackets splits at its first colon and fails below, on an empty
        // host or on the port.
        const size_t portColon = authority.find(':');
        result.Host = authority.substr(0, portColon);
        if (portColon != std::string::npos) portText = authority.substr(portColon + 1);
    }
    if (result.Host.empty()) return "no host in address: " + url;
    // The cast keeps bytes above 0x7F from counting as negative, and so as blanks, where char is
    // signed.
    for (char c : result.Host)
        if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '\\')
            return "bad host in address: " + url;
    for (char c : result.Target)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) return "bad path in address: " + url;
    // An empty text, as in "host:", keeps port 80. Five digits give at most 99999, so the sum
    // cannot overflow.
    if (!portText.empty()) {
        if (portText.size() > 5) return "bad port in address: " + url;
        unsigned port = 0;
        for (char c : portText) {
            if (c < '0' || c > '9') return "bad port in address: " + url;
            port = port * 10 + static_cast<unsigned>(c - '0');
        }
        if (port == 0 || port > 65535) return "bad port in address: " + url;
        result.Port = static_cast<uint16_t>(port);
    }
    out = result;
    return {};
}

}  // namespace tessary::net
