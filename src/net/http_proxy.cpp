#include "net/http_proxy.h"

#include <algorithm>

namespace tessary::net {

namespace {

char LowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::string Lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), LowerASCII);
    return out;
}

std::optional<uint16_t> ParsePort(std::string_view text) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned port = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + static_cast<unsigned>(c - '0');
    }
    if (port == 0 || port > 65535) return std::nullopt;
    return static_cast<uint16_t>(port);
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = LowerASCII(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// %XX sequences decoded into wiping storage; false for a broken sequence.
bool PercentDecode(std::string_view text, SecureString& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        const int high = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
        if (high < 0 || low < 0) return false;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return true;
}

std::optional<std::vector<uint8_t>> ParseIPv4(std::string_view text) {
    std::vector<uint8_t> out;
    size_t start = 0;
    for (int part = 0; part < 4; ++part) {
        const size_t end = part == 3 ? text.size() : text.find('.', start);
        if (end == std::string_view::npos || end == start || end - start > 3) return std::nullopt;
        const std::string_view digits = text.substr(start, end - start);
        if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
        unsigned value = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value > 255) return std::nullopt;
        out.push_back(static_cast<uint8_t>(value));
        start = end + 1;
    }
    return out;
}

std::optional<std::vector<uint8_t>> ParseIPv6(std::string_view text) {
    std::vector<uint8_t> head, tail;
    bool compressed = false;
    const size_t gap = text.find("::");
    std::string_view first = text, second;
    if (gap != std::string_view::npos) {
        compressed = true;
        first = text.substr(0, gap);
        second = text.substr(gap + 2);
        if (second.find("::") != std::string_view::npos) return std::nullopt;
    }
    // Groups of up to four hex digits separated by ':', the last one may be an IPv4 address.
    const auto groups = [](std::string_view part, std::vector<uint8_t>& out, bool last) {
        if (part.empty()) return true;
        size_t start = 0;
        for (;;) {
            const size_t colon = part.find(':', start);
            const std::string_view group =
                part.substr(start, colon == std::string_view::npos ? part.npos : colon - start);
            if (colon == std::string_view::npos && last && group.find('.') != group.npos) {
                auto v4 = ParseIPv4(group);
                if (!v4) return false;
                out.insert(out.end(), v4->begin(), v4->end());
                return true;
            }
            if (group.empty() || group.size() > 4) return false;
            unsigned value = 0;
            for (char c : group) {
                const int h = HexValue(c);
                if (h < 0) return false;
                value = value * 16 + static_cast<unsigned>(h);
            }
            out.push_back(static_cast<uint8_t>(value >> 8));
            out.push_back(static_cast<uint8_t>(value & 0xFF));
            if (colon == std::string_view::npos) return true;
            start = colon + 1;
        }
    };
    if (!groups(first, head, !compressed) || !groups(second, tail, true)) return std::nullopt;
    const size_t have = head.size() + tail.size();
    if (compressed ? have > 14 : have != 16) return std::nullopt;
    head.resize(16 - tail.size(), 0);
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Whether the first bits of two addresses of the same length agree.
bool SamePrefix(const uint8_t* a, const uint8_t* b, int bits) {
    for (int i = 0; bits > 0; ++i, bits -= 8) {
        const uint8_t mask = bits >= 8 ? 0xFF : static_cast<uint8_t>(0xFF << (8 - bits));
        if ((a[i] & mask) != (b[i] & mask)) return false;
    }
    return true;
}

}  // namespace

std::optional<std::vector<uint8_t>> ParseIPAddress(std::string_view text) {
    if (text.find(':') != std::string_view::npos) return ParseIPv6(text);
    return ParseIPv4(text);
}

std::string TKvHTTPProxy::Display() const {
    return (IPv6Literal ? "[" + Host + "]" : Host) + ":" + std::to_string(Port);
}

std::string RedactedProxyURL(std::string_view text) {
    const size_t schemeEnd = text.find("://");
    const size_t authorityStart = schemeEnd == std::string_view::npos ? 0 : schemeEnd + 3;
    const size_t authorityEnd = text.find_first_of("/?#", authorityStart);
    const std::string_view authority = text.substr(
        authorityStart, authorityEnd == text.npos ? text.npos : authorityEnd - authorityStart);
    const size_t at = authority.rfind('@');
    if (at == std::string_view::npos) return std::string(text);
    return std::string(text.substr(0, authorityStart)) + "***" +
           std::string(text.substr(authorityStart + at));
}

std::string ParseProxyURL(std::string_view text, TKvHTTPProxy& out) {
    const std::string shown = RedactedProxyURL(text);
    std::string_view rest = text;
    if (const size_t schemeEnd = text.find("://"); schemeEnd != std::string_view::npos) {
        const std::string scheme = Lower(text.substr(0, schemeEnd));
        if (scheme == "https")
            return "https: proxies are not supported (no TLS in this client): " + shown;
        if (scheme.rfind("socks", 0) == 0) return "SOCKS proxies are not supported: " + shown;
        if (scheme != "http") return "a proxy address must be an http: address: " + shown;
        rest = text.substr(schemeEnd + 3);
    }
    rest = rest.substr(0, rest.find_first_of("/?#"));
    TKvHTTPProxy proxy;
    if (const size_t at = rest.rfind('@'); at != std::string_view::npos) {
        const std::string_view userInfo = rest.substr(0, at);
        const size_t colon = userInfo.find(':');
        if (!PercentDecode(userInfo.substr(0, colon), proxy.User) ||
            (colon != std::string_view::npos &&
             !PercentDecode(userInfo.substr(colon + 1), proxy.Password)))
            return "bad %-escape in the user name or password of the proxy address: " + shown;
        if (proxy.User.empty())
            return "no user name before the password in the proxy address: " + shown;
        rest = rest.substr(at + 1);
    }
    std::string_view portText;
    bool portGiven = false;
    if (!rest.empty() && rest[0] == '[') {
        const size_t close = rest.find(']');
        if (close == std::string_view::npos) return "bad proxy address: " + shown;
        proxy.Host = std::string(rest.substr(1, close - 1));
        proxy.IPv6Literal = true;
        if (!ParseIPv6(proxy.Host)) return "bad IPv6 address in the proxy address: " + shown;
        const std::string_view after = rest.substr(close + 1);
        if (!after.empty() && after[0] != ':') return "bad proxy address: " + shown;
        portGiven = !after.empty();
        if (portGiven) portText = after.substr(1);
    } else {
        const size_t colon = rest.find(':');
        proxy.Host = std::string(rest.substr(0, colon));
        portGiven = colon != std::string_view::npos;
        if (portGiven) portText = rest.substr(colon + 1);
    }
    if (proxy.Host.empty()) return "no host in the proxy address: " + shown;
    for (char c : proxy.Host)
        if (static_cast<unsigned char>(c) <= ' ' || c == '\\' || c == '@' || c == 0x7F)
            return "bad host in the proxy address: " + shown;
    if (portGiven) {
        const auto port = ParsePort(portText);
        if (!port) return "bad port in the proxy address: " + shown;
        proxy.Port = *port;
    }
    out = std::move(proxy);
    return {};
}

std::optional<TKvProxyBypass::TEntry> TKvProxyBypass::ParseEntry(std::string_view entry) {
    TEntry result;
    std::string_view host = entry;
    // A port ends the entry: after a bracketed address, or after the one colon of a name or an
    // IPv4 address (a bare IPv6 address has several and takes no port).
    if (!host.empty() && host[0] == '[') {
        const size_t close = host.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        const std::string_view after = host.substr(close + 1);
        host = host.substr(1, close - 1);
        if (!after.empty()) {
            if (after[0] == '/') {
                host = entry.substr(1, close - 1);
                std::string withPrefix(host);
                withPrefix += after;
                // "[::1]/128": the prefix written after the brackets.
                return ParseEntry(withPrefix);
            }
            if (after[0] != ':') return std::nullopt;
            result.Port = ParsePort(after.substr(1));
            if (!result.Port) return std::nullopt;
        }
    } else if (std::count(host.begin(), host.end(), ':') == 1) {
        const size_t colon = host.find(':');
        result.Port = ParsePort(host.substr(colon + 1));
        if (!result.Port) return std::nullopt;
        host = host.substr(0, colon);
    }
    std::string_view address = host;
    std::optional<int> prefix;
    if (const size_t slash = host.find('/'); slash != std::string_view::npos) {
        address = host.substr(0, slash);
        const std::string_view bits = host.substr(slash + 1);
        if (bits.empty() || bits.size() > 3) return std::nullopt;
        int value = 0;
        for (char c : bits) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
        }
        prefix = value;
    }
    if (auto bytes = ParseIPAddress(address)) {
        result.AddressBytes = static_cast<int>(bytes->size());
        std::copy(bytes->begin(), bytes->end(), result.Address.begin());
        result.PrefixBits = prefix.value_or(result.AddressBytes * 8);
        if (result.PrefixBits > result.AddressBytes * 8) return std::nullopt;
        return result;
    }
    if (prefix) return std::nullopt;  // a prefix length only follows an address
    if (host.rfind("*.", 0) == 0) host.remove_prefix(1);
    while (!host.empty() && host.front() == '.') host.remove_prefix(1);
    while (!host.empty() && host.back() == '.') host.remove_suffix(1);
    if (host.empty()) return std::nullopt;
    for (char c : host)
        if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '@' || c == '*')
            return std::nullopt;
    result.Name = Lower(host);
    return result;
}

TKvProxyBypass TKvProxyBypass::Parse(std::string_view list) {
    TKvProxyBypass bypass;
    size_t start = 0;
    while (start <= list.size()) {
        const size_t end = std::min(list.find_first_of(", \t;", start), list.size());
        const std::string_view entry = list.substr(start, end - start);
        start = end + 1;
        if (entry.empty()) continue;
        if (entry == "*") {
            bypass.FAll = true;
        } else if (Lower(entry) == "<local>") {
            bypass.FLocal = true;
        } else if (auto parsed = ParseEntry(entry)) {
            bypass.FEntries.push_back(std::move(*parsed));
        }
        // An entry that is neither a name nor an address covers nothing.
    }
    return bypass;
}

bool TKvProxyBypass::Covers(const std::string& hostText, uint16_t port) const {
    if (FAll) return true;
    std::string host = Lower(hostText);
    while (!host.empty() && host.back() == '.') host.pop_back();
    const auto address = ParseIPAddress(host);
    if (FLocal && !address && host.find('.') == std::string::npos) return true;
    for (const TEntry& entry : FEntries) {
        if (entry.Port && *entry.Port != port) continue;
        if (entry.AddressBytes != 0) {
            if (address && static_cast<int>(address->size()) == entry.AddressBytes &&
                SamePrefix(address->data(), entry.Address.data(), entry.PrefixBits))
                return true;
            continue;
        }
        if (host == entry.Name) return true;
        if (host.size() > entry.Name.size() &&
            host.compare(host.size() - entry.Name.size(), entry.Name.size(), entry.Name) == 0 &&
            host[host.size() - entry.Name.size() - 1] == '.')
            return true;
    }
    return false;
}

const TKvHTTPProxy* TKvProxySetting::For(const TKvHTTPURL& url) const {
    if (!Proxy || Bypass.Covers(url.Host, url.Port)) return nullptr;
    return &*Proxy;
}

}  // namespace tessary::net
