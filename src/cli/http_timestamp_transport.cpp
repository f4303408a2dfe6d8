#include <cstdio>
#include <exception>

#include "cli/timestamp_handler.h"
#include "crypto/provider/algorithm_constants.h"
#include "net/http_client.h"
#include "tsp/http_tsp_client.h"
#include "util/errors.h"

namespace tessary {

namespace {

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
        case 0:
            return "no timestamp token received";
        default:
            return "the timestamp token does not verify (error " + HexCode(result) + ")";
    }
}

const char* PlatformErrorClass(const platform::EPlatformError& e) {
    if (dynamic_cast<const net::EQoHTTPProtocolError*>(&e)) return "EQoHTTPProtocolError";
    if (dynamic_cast<const net::EQoHTTPError*>(&e)) return "EQoHTTPError";
    if (dynamic_cast<const platform::EQoNetworkError*>(&e)) return "EQoNetworkError";
    return "EPlatformError";
}

TKvTimestampAttempt RequestWithin(const std::string& url, ByteView digest, ByteArray& token,
                                  int connectTimeoutMs, int exchangeTimeoutMs) {
    TKvTimestampAttempt outcome;
    net::TKvHTTPURL parsed;
    const std::string unusable = net::ParseHTTPURL(url, parsed);
    if (!unusable.empty()) {
        outcome.Reason = unusable;  // asking again would not help
        return outcome;
    }

    TQoHTTPTSPClient client;
    // The digest's length names its algorithm: the signer hashes with the one chosen for the
    // timestamp (SHA-256 unless told otherwise).
    client.SetHashAlgorithm(digest.size() == 64   ? algSHA512
                            : digest.size() == 48 ? algSHA384
                                                  : algSHA256);
    net::TQoHTTPSClient http;
    http.SetConnectTimeoutMs(connectTimeoutMs);
    http.SetExchangeTimeoutMs(exchangeTimeoutMs);
    client.SetURL(url);
    client.SetHTTPClient(&http);
    int httpStatus = 0;
    client.OnHTTPError = [&httpStatus](TQoHTTPTSPClient&, int code) { httpStatus = code; };

    TKvPKIStatus status = psGranted;
    int32_t failureInfo = 0;
    try {
        const int result = client.Timestamp(digest, status, failureInfo, token);
        if (result == 0 && !token.empty()) {
            outcome.Succeeded = true;
            return outcome;
        }
        token.clear();
        // A token that fails its check says why itself.
        const std::string& why = client.TSPInfo().LastValidationReason();
        outcome.Reason =
            !why.empty() ? why : DescribeResult(result, httpStatus, status, failureInfo);
        const bool busy = httpStatus == 429 || httpStatus == 503;
        outcome.Retryable = result == TSP_ERROR_HTTP_STATUS && (httpStatus >= 500 || busy);
        if (result == TSP_ERROR_HTTP_STATUS && busy)
            outcome.RetryAfterMs = RetryAfterMs(http.ResponseHeader("Retry-After"));
    } catch (const platform::EPlatformError& e) {
        // The exchange itself failed: no connection, a timeout, a connection cut short are
        // worth another try; an answer that could not be used (malformed, too large, a
        // redirect that is not followed) would come again.
        token.clear();
        outcome.Reason = e.what();
        outcome.Retryable = dynamic_cast<const net::EQoHTTPProtocolError*>(&e) == nullptr;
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
    return RequestWithin(url, digest, token, net::TQoHTTPSClient::kDefaultConnectTimeoutMs,
                         net::TQoHTTPSClient::kDefaultExchangeTimeoutMs);
}

TKvTimestampTransport HttpTimestampTransport(int connectTimeoutMs, int exchangeTimeoutMs) {
    return [connectTimeoutMs, exchangeTimeoutMs](const std::string& url, ByteView digest,
                                                 ByteArray& token) {
        return RequestWithin(url, digest, token, connectTimeoutMs, exchangeTimeoutMs);
    };
}

}  // namespace tessary
