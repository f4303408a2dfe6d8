// Fuzz target for the HTTP response reader (server and proxy answers alike), the address parser
// and the proxy settings, without sockets. The first input byte picks how the rest arrives: its
// low four bits give the piece size handed out per read (0: all at once); the top bit sends the
// rest to the address parser instead, and with the next bit too to the proxy readers as three
// lines: a proxy address, a no_proxy list and a host.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/http_client.h"
#include "net/http_proxy.h"
#include "net/http_response_reader.h"
#include "piecewise_source.h"

using namespace tessary::net;

namespace {

std::string Line(std::string_view& rest) {
    const size_t end = rest.find('\n');
    std::string line(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return line;
}

void FuzzProxy(std::string_view input) {
    const std::string address = Line(input);
    const std::string list = Line(input);
    const std::string host(input);
    TKvHTTPProxy proxy;
    const std::string error = ParseProxyURL(address, proxy);
    if (error.empty()) {
        if (proxy.Host.empty() || proxy.Port == 0) std::abort();
        if (proxy.Display().find('@') != std::string::npos) std::abort();
        for (char c : proxy.Host)
            if (static_cast<unsigned char>(c) <= ' ' || c == '@') std::abort();
    }
    // The words about an address do not depend on its user information (which they would
    // otherwise give away), unless that itself is what is wrong.
    const size_t schemeEnd = address.find("://");
    const size_t start = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
    const size_t end = std::min(address.find_first_of("/?#", start), address.size());
    const size_t at = address.substr(start, end - start).rfind('@');
    if (at != std::string::npos) {
        const std::string other = address.substr(0, start) + "u" + address.substr(start + at);
        TKvHTTPProxy ignored;
        const std::string otherError = ParseProxyURL(other, ignored);
        const bool aboutUserInfo =
            error.rfind("bad %-escape", 0) == 0 || error.rfind("no user name", 0) == 0;
        if (!aboutUserInfo && error != otherError) std::abort();
        if (RedactedProxyURL(address) != RedactedProxyURL(other)) std::abort();
    }
    if (auto bytes = ParseIPAddress(host); bytes && bytes->size() != 4 && bytes->size() != 16)
        std::abort();
    const TKvProxyBypass bypass = TKvProxyBypass::Parse(list);
    bypass.Covers(host, 80);
    // A plain name added to any list is covered by it.
    const bool plainName =
        !host.empty() &&
        host.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") == std::string::npos;
    if (plainName && !TKvProxyBypass::Parse(list + "," + host).Covers(host, 443)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (3 << 20)) return 0;
    const uint8_t selector = data[0];
    ++data;
    --size;
    if ((selector & 0xC0) == 0xC0) {
        FuzzProxy(std::string_view(reinterpret_cast<const char*>(data), size));
        return 0;
    }
    if (selector & 0x80) {
        TKvHTTPURL url;
        if (ParseHTTPURL(std::string(reinterpret_cast<const char*>(data), size), url).empty()) {
            if (url.Host.empty() || url.Port == 0 || url.Target.empty() || url.Target[0] != '/')
                std::abort();
            url.HostHeader();
        }
        return 0;
    }
    TKvHTTPByteSource source = PiecewiseSource(data, size, selector & 0x0F);
    const tessary::TKvResult<TKvHTTPResponse> answer = ReadHTTPResponse(source);
    if (!answer && (answer.Error().Reason.empty() ||
                    (answer.Code() != hfCutShort && answer.Code() != hfUnusable)))
        std::abort();
    if (answer) {
        const TKvHTTPResponse& response = answer.Value();
        if (response.StatusCode < 100 || response.StatusCode > 599) std::abort();
        if (response.Body.size() > kHTTPMaxBody) std::abort();
        if (response.Headers.size() > kHTTPMaxHeaderCount) std::abort();
        response.Header("Content-Type");
    }
    return 0;
}
