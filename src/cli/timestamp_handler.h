// Serves the signer's requests for an RFC 3161 timestamp: asks the configured servers in
// order, retrying transient failures, and reports every failed attempt on the console.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "util/byte_array.h"

namespace tessary {

// The pause a Retry-After value asks for, in milliseconds: the seconds form only (a date is
// not taken); 0 for anything else.
uint32_t RetryAfterMs(const std::string& value);

// The address used when no server is named on the command line (a build setting).
std::string DefaultTimestampUrl();
// The same for a timestamp of another digest ("sha384", "sha512"): its "td=sha256" query, when
// it has one, names that digest instead.
std::string DefaultTimestampUrlFor(const std::string& digestName);

// The outcome of one request to one server.
struct TKvTimestampAttempt {
    bool Succeeded = false;
    // Why it failed, in words ("connection refused", "HTTP status 503").
    std::string Reason;
    // Transport failures, timeouts, HTTP 5xx and 429 are worth another try at the same server.
    bool Retryable = false;
    // How long a server answering 429 or 503 asked to be left alone (its Retry-After in
    // seconds, here in milliseconds); 0 when it did not say.
    uint32_t RetryAfterMs = 0;
    // Set when the failure was an error of the system's own hierarchy; its class and message
    // go into the two message boxes where someone can close them.
    std::string ExceptionClass;
    std::string ExceptionMessage;
};

// Sends one digest (SHA-256, -384 or -512, told by its length) to one server and fills token with
// the timestamp token.
using TKvTimestampTransport =
    std::function<TKvTimestampAttempt(const std::string& url, ByteView digest, ByteArray& token)>;

// The real transport: a new HTTP timestamp client for every request (so every request has a
// fresh nonce), the digest's algorithm, certificates requested.
TKvTimestampAttempt RequestTimestampOverHttp(const std::string& url, ByteView digest,
                                             ByteArray& token);
// The same with other time limits than the HTTP client's (10 s to connect, 60 s for the whole
// exchange), for tests that wait out a server that never answers.
TKvTimestampTransport HttpTimestampTransport(int connectTimeoutMs, int exchangeTimeoutMs);

class TQoTimestampHandler {
  public:
    // Attempts per server and the pauses between them. A pause the server asks for with
    // Retry-After is taken instead, kept within the shortest and the longest of these.
    static constexpr int kAttemptsPerServer = 3;
    static constexpr uint32_t kRetryPauseMs[kAttemptsPerServer - 1] = {1000, 2000};

    // servers: tried in this order; the build's default address when empty.
    explicit TQoTimestampHandler(std::vector<std::string> servers);

    void SetTransport(TKvTimestampTransport transport) { FTransport = std::move(transport); }
    void SetSleep(std::function<void(uint32_t)> sleep) { FSleep = std::move(sleep); }
    const std::vector<std::string>& Servers() const { return FServers; }
    // Put before every line the handler writes (a batch names the file in each).
    void SetLinePrefix(std::string prefix) { FLinePrefix = std::move(prefix); }
    // The server that gave the last token; empty before one did.
    const std::string& AnsweringServer() const { return FAnsweringServer; }

    // The handler bound to the signer's OnTimestampNeeded: request is the digest of the new
    // signature value; reply receives the token; succeeded tells whether one was obtained.
    void RequestTimestamp(ByteView request, ByteArray& reply, bool& succeeded);

  private:
    std::vector<std::string> FServers;
    TKvTimestampTransport FTransport;
    std::function<void(uint32_t)> FSleep;
    std::string FLinePrefix;
    std::string FAnsweringServer;
};

}  // namespace tessary
