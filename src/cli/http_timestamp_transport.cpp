#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>

#include "cli/timestamp_handler.h"
#include "crypto/provider/algorithm_constants.h"
#include "net/http_client.h"
#include "tsp/http_tsp_client.h"
#include "util/errors.h"

namespace tessary {

namespace {

// The cast prints a negative code as its unsigned bit pattern, so -1 gives 0xFFFFFFFF with a
// 32-bit int. That takes 11 characters with the terminator, which fits text.
std::string HexCode(int code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(code));
    return text;
}

// A failing result of the timestamp client, in words.
std::string DescribeResult(int result, int httpStatus, TKvPKIStatus status, int32_t failureInfo) {
    switch (result) {
        case TSP_ERROR_HTTP_STATUS:
            return "HTTP status " + std::to_string(httpStatus);
        case TSP_ERROR_NOT_CONFIGURED:
            return "no server address";
        case TSP_ERROR_BAD_REPLY:
            return "the answer is not a timestamp reply (content type, empty or unreadable)";
        case TSP_ERROR_IMPRINT_MISMATCH:
            return "the timestamp is for another digest";
        case TSP_ERROR_NONCE_MISMATCH:
            return "the timestamp does not answer this request (nonce differs or is missing)";
        case TSP_ERROR_UNEXPECTED_CERTIFICATES:
            return "the timestamp carries certificates that were not asked for";
        case TSP_ERROR_NOT_GRANTED:
            return "the request was not granted (status " + std::to_string(status) +
                   ", failure info " + std::to_string(failureInfo) + ")";
        case TSP_ERROR_CERTIFICATE_REJECTED:
            return "the server's certificate was rejected";
        case TSP_ERROR_BAD_TSTINFO:
            return "the timestamp token holds no valid timestamp information";
        // RequestWithin gets here with 0 only when the client reported success but left the token
        // empty.
        case 0:
            return "no timestamp token received";
        default:
            return "the timestamp token does not verify (error " + HexCode(result) + ")";
    }
}

// The first match wins, so a derived class has to be tested before its base, or the base's name
// would be reported for it.
const char* PlatformErrorClass(const platform::EPlatformError& e) {
    if (dynamic_cast<const net::EQoHTTPProtocolError*>(&e)) return "EQoHTTPProtocolError";
    if (dynamic_cast<const net::EQoHTTPError*>(&e)) return "EQoHTTPError";
    if (dynamic_cast<const platform::EQoNetworkError*>(&e)) return "EQoNetworkError";
    return "EPlatformError";
}

// An answer of the proxy rather than of the server: its refusal of the credentials (407, or 401
// as some proxies answer), or its word that the server could not be reached.
struct TKvProxyAnswer {
    std::string Reason;
    bool ServerUnreachable = false;
};

std::optional<TKvProxyAnswer> ProxyAnswer(const net::TQoHTTPSClient& http, int status) {
    const net::TKvHTTPProxy* proxy = http.ResponseProxy();
    if (proxy == nullptr) return std::nullopt;
    const std::string words = "HTTP status " + std::to_string(status) +
                              (http.ResponseReason().empty() ? "" : " " + http.ResponseReason());
    // Requests carry no credentials for the server itself, so a 401 through a proxy is the
    // proxy's (some answer so, with WWW-Authenticate, in place of 407).
    const bool fromProxy = status == 407 || status == 401;
    if (fromProxy && proxy->HasCredentials())
        return TKvProxyAnswer{"the proxy " + proxy->Display() + " refused the credentials (" +
                              words + ")"};
    if (fromProxy)
        return TKvProxyAnswer{
            "the proxy " + proxy->Display() + " asks for credentials (" + words +
            "): give them in the proxy address as http://user:password@host:port"};
    const bool unreachable = status == 502 || status == 504 ||
                             (status == 503 && http.ResponseHeader("Retry-After").empty());
    if (unreachable)
        return TKvProxyAnswer{
            "the proxy " + proxy->Display() + " could not reach the server (" + words + ")", true};
    return std::nullopt;
}

// Sets the client up for one request to url over http, within the connection's limits.
void ConnectClient(TQoHTTPTSPClient& client, net::TQoHTTPSClient& http, const std::string& url,
                   ByteView digest, const TKvTimestampConnection& connection) {
    // The digest's length names its algorithm: the signer hashes with the one chosen for the
    // timestamp (SHA-256 unless told otherwise).
    client.SetHashAlgorithm(digest.size() == 64   ? algSHA512
                            : digest.size() == 48 ? algSHA384
                                                  : algSHA256);
    http.SetConnectTimeoutMs(std::min(connection.ConnectTimeoutMs, connection.ExchangeTimeoutMs));
    http.SetExchangeTimeoutMs(connection.ExchangeTimeoutMs);
    http.SetProxy(connection.Proxy);
    client.SetURL(url);
    client.SetHTTPClient(&http);
}

// Why a request that was answered gave no token, and whether asking again may help.
void DescribeRefusal(TKvTimestampAttempt& outcome, TQoHTTPTSPClient& client,
                     net::TQoHTTPSClient& http, int result, int httpStatus, TKvPKIStatus status,
                     int32_t failureInfo) {
    // A token that fails its check says why itself.
    const std::string& why = client.TSPInfo().LastValidationReason();
    outcome.Reason = !why.empty() ? why : DescribeResult(result, httpStatus, status, failureInfo);
    const bool statusFailure = result == TSP_ERROR_HTTP_STATUS;
    const bool busy = httpStatus == 429 || httpStatus == 503;
    outcome.Retryable = statusFailure && (httpStatus >= 500 || busy);
    outcome.Busy = statusFailure && busy;
    if (outcome.Busy) outcome.RetryAfterMs = RetryAfterMs(http.ResponseHeader("Retry-After"));
    if (const auto proxied = statusFailure ? ProxyAnswer(http, httpStatus) : std::nullopt) {
        outcome.Reason = proxied->Reason;
        outcome.NoAnswer = proxied->ServerUnreachable;
        if (outcome.NoAnswer) outcome.Busy = false;
    }
}

TKvTimestampAttempt RequestWithin(const std::string& url, ByteView digest, ByteArray& token,
                                  const TKvTimestampConnection& connection) {
    TKvTimestampAttempt outcome;
    net::TKvHTTPURL parsed;
    const std::string unusable = net::ParseHTTPURL(url, parsed);
    if (!unusable.empty()) {
        outcome.Reason = unusable;  // asking again would not help
        return outcome;
    }

    TQoHTTPTSPClient client;
    net::TQoHTTPSClient http;
    ConnectClient(client, http, url, digest, connection);
    int httpStatus = 0;
    client.OnHTTPError = [&httpStatus](TQoHTTPTSPClient&, int code) { httpStatus = code; };

    TKvPKIStatus status = psGranted;
    int32_t failureInfo = 0;
    try {
        const int result = client.Timestamp(digest, status, failureInfo, token);
        if (result == 0 && !token.empty()) {
            outcome.Succeeded = true;
            outcome.Check = client.TSPInfo().Check();
            return outcome;
        }
        token.clear();
        DescribeRefusal(outcome, client, http, result, httpStatus, status, failureInfo);
    } catch (const platform::EPlatformError& e) {
        // The exchange itself failed: no connection, a timeout, a connection cut short are
        // worth another try; an answer that could not be used (malformed, too large, a
        // redirect that is not followed) would come again.
        token.clear();
        outcome.Reason = e.what();
        outcome.Retryable = dynamic_cast<const net::EQoHTTPProtocolError*>(&e) == nullptr;
        outcome.NoAnswer = outcome.Retryable;
        outcome.ExceptionClass = PlatformErrorClass(e);
        outcome.ExceptionMessage = e.what();
    } catch (const EKorvaneError& e) {
        if (ExceptionFilter().HandleException(e)) throw;
        token.clear();
        outcome.Reason = e.what();
        outcome.ExceptionClass = e.ClassName();
        outcome.ExceptionMessage = e.what();
    }
    return outcome;
}

}  // namespace

TKvTimestampAttempt RequestTimestampOverHttp(const std::string& url, ByteView digest,
                                             ByteArray& token) {
    return RequestWithin(url, digest, token, TKvTimestampConnection{});
}

TKvTimestampTransport HttpTimestampTransport(TKvTimestampConnection connection) {
    return [connection = std::move(connection)](const std::string& url, ByteView digest,
                                                ByteArray& token) {
        return RequestWithin(url, digest, token, connection);
    };
}

TKvTimestampTransport HttpTimestampTransport(int connectTimeoutMs, int exchangeTimeoutMs) {
    TKvTimestampConnection connection;
    connection.ConnectTimeoutMs = connectTimeoutMs;
    connection.ExchangeTimeoutMs = exchangeTimeoutMs;
    return HttpTimestampTransport(std::move(connection));
}

}  // namespace tessary
