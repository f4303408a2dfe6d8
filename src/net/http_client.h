// The HTTP client component: HTTP/1.1 POST to plain http: addresses over the TCP layer, directly
// or through an HTTP proxy, with bounded waits, a 1 MiB body limit and up to five redirects.
// Transport failures raise EQoHTTPError, answers it cannot use EQoHTTPProtocolError.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "net/http_proxy.h"
#include "net/http_response_reader.h"
#include "net/http_url.h"
#include "platform/tcp_socket.h"
#include "util/byte_array.h"
#include "util/stream.h"

namespace tessary::net {

using platform::EQoNetworkError;
using platform::TKvDeadline;

// A failed HTTP exchange: no connection, a timeout, a malformed or oversized answer, an address
// this client cannot reach. The message says which, in words.
class EQoHTTPError : public EQoNetworkError {
  public:
    using EQoNetworkError::EQoNetworkError;
};
// The server answered, but not with anything this client takes: a malformed or oversized
// answer, a redirect it does not follow, an address it cannot use. Asking again would get the
// same, unlike the transport failures of EQoHTTPError.
class EQoHTTPProtocolError : public EQoHTTPError {
  public:
    using EQoHTTPError::EQoHTTPError;
};

class TQoHTTPSClient {
  public:
    static constexpr int kMaxRedirects = 5;
    static constexpr int kDefaultConnectTimeoutMs = 10000;
    static constexpr int kDefaultExchangeTimeoutMs = 60000;

    TQoHTTPSClient() = default;
    // Tells everyone registered for it that this client goes away.
    ~TQoHTTPSClient();
    TQoHTTPSClient(const TQoHTTPSClient&) = delete;
    TQoHTTPSClient& operator=(const TQoHTTPSClient&) = delete;

    // Request parameters: the Content-Type header of the posted body.
    void SetRequestContentType(const std::string& value) { FRequestContentType = value; }

    // Where the body of the final answer goes (not owned); without one it is kept in
    // ResponseBody() only.
    TQoStream* OutputStream() const noexcept { return FOutputStream; }
    void SetOutputStream(TQoStream* stream) noexcept { FOutputStream = stream; }

    // Time allowed to set up each connection, and for the whole exchange including redirects.
    int ConnectTimeoutMs() const noexcept { return FConnectTimeoutMs; }
    void SetConnectTimeoutMs(int value) noexcept { FConnectTimeoutMs = value; }
    int ExchangeTimeoutMs() const noexcept { return FExchangeTimeoutMs; }
    void SetExchangeTimeoutMs(int value) noexcept { FExchangeTimeoutMs = value; }

    // The proxy that requests go through, and the hosts reached without it; none by default.
    // Credentials in it are sent as Basic Proxy-Authorization and never appear in messages.
    void SetProxy(TKvProxySetting proxy) { FProxy = std::move(proxy); }

    // How a connection to one address is made before its deadline: TQoTCPSocket::Connect unless
    // a test puts in one that shows what the client does with a handshake that never ends.
    using TKvConnector = std::function<std::unique_ptr<platform::TQoTCPSocket>(
        const platform::TKvSocketAddress& address, TKvDeadline deadline)>;
    void SetConnector(TKvConnector connector) { FConnector = std::move(connector); }

    // Posts content to url and returns the status code of the final answer. Redirects (301,
    // 302, 307, 308 post again, 303 fetches with GET) are followed to http: addresses only.
    int Post(const std::string& url, ByteView content);

    // A header of the final answer, looked up without regard to case; empty when absent.
    std::string ResponseHeader(const std::string& name) const { return FResponse.Header(name); }
    const ByteArray& ResponseBody() const noexcept { return FResponse.Body; }
    // The address that gave the final answer (differs from the one posted to after redirects).
    const std::string& ResponseURL() const noexcept { return FResponseURL; }
    const std::string& ResponseReason() const noexcept { return FResponse.ReasonPhrase; }
    // The proxy that gave (or passed on) the final answer; null when it came directly.
    const TKvHTTPProxy* ResponseProxy() const noexcept { return FResponseProxy; }

    // Destruction notice for components that keep a pointer to this client without owning it.
    void AddFreeNotification(const void* key, std::function<void()> onFree);
    void RemoveFreeNotification(const void* key);

  private:
    int PostOnce(const std::string& url, ByteView content);
    TKvHTTPResponse Exchange(const std::string& method, const TKvHTTPURL& url, ByteView content,
                             TKvDeadline deadline, const TKvHTTPProxy* proxy);

    std::string FRequestContentType;
    TQoStream* FOutputStream = nullptr;
    int FConnectTimeoutMs = kDefaultConnectTimeoutMs;
    int FExchangeTimeoutMs = kDefaultExchangeTimeoutMs;
    TKvProxySetting FProxy;
    const TKvHTTPProxy* FResponseProxy = nullptr;
    TKvConnector FConnector = platform::TQoTCPSocket::Connect;
    TKvHTTPResponse FResponse;
    std::string FResponseURL;
    std::vector<std::pair<const void*, std::function<void()>>> FFreeNotifications;
};

}  // namespace tessary::net
