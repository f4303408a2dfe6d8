// Serves the signer's requests for an RFC 3161 timestamp: asks the configured servers in
// order, retrying transient failures, and reports every failed attempt on the console; in a run
// of several files it goes past servers the run found down and keeps to their pace.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cli/server_health.h"
#include "cms/timestamp_token.h"
#include "net/http_proxy.h"
#include "util/byte_array.h"
#include "util/counting_gate.h"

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
    // Nothing came back at all: the connection was refused or timed out, or no answer came in
    // time. A run counts these to find servers that are down.
    bool NoAnswer = false;
    // The server answered 429 or 503: it is busy, not broken.
    bool Busy = false;
    // Not sent: the run found the server down while this request waited for its turn.
    bool Skipped = false;
    // How long a server answering 429 or 503 asked to be left alone (its Retry-After in
    // seconds, here in milliseconds); 0 when it did not say.
    uint32_t RetryAfterMs = 0;
    // Set when the failure was an error of the system's own hierarchy; its class and message
    // go into the two message boxes where someone can close them.
    std::string ExceptionClass;
    std::string ExceptionMessage;
    // The check the transport made of the token it obtained, when it made one: whoever stores
    // or reports the token takes it from here instead of reading the token again.
    std::shared_ptr<const TKvTimestampTokenCheck> Check;
};

// Sends one digest (SHA-256, -384 or -512, told by its length) to one server and fills token with
// the timestamp token.
using TKvTimestampTransport =
    std::function<TKvTimestampAttempt(const std::string& url, ByteView digest, ByteArray& token)>;

// The real transport: a new HTTP timestamp client for every request (so every request has a
// fresh nonce), the digest's algorithm, certificates requested.
TKvTimestampAttempt RequestTimestampOverHttp(const std::string& url, ByteView digest,
                                             ByteArray& token);
// How requests reach the servers: the time limits of one exchange and the proxy.
struct TKvTimestampConnection {
    static constexpr int kDefaultConnectTimeoutMs = 10000;
    static constexpr int kDefaultExchangeTimeoutMs = 60000;
    int ConnectTimeoutMs = kDefaultConnectTimeoutMs;
    // Connection and answer together, redirects included.
    int ExchangeTimeoutMs = kDefaultExchangeTimeoutMs;
    net::TKvProxySetting Proxy;
    // Say which server is asked before the first request to it (the verbose run's line);
    // otherwise only a wait that lasts is announced.
    bool SayWhichServer = false;
};

// The real transport over a given connection setting.
TKvTimestampTransport HttpTimestampTransport(TKvTimestampConnection connection);
// The same with other time limits and no proxy, for tests that wait out a server that never
// answers.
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
    // The server that gave the last token; empty before one did.
    const std::string& AnsweringServer() const { return FAnsweringServer; }
    // The transport's check of the token the last RequestTimestamp obtained; null when it
    // obtained none or the transport made no check.
    const std::shared_ptr<const TKvTimestampTokenCheck>& LastCheck() const { return FLastCheck; }

    // In a run of several files: what the run knows of its servers (not owned), and the file
    // the lines are about. With a health record, 429 and 503 answers wait for the run's pace to
    // the server and do not use up the file's attempts (up to kBusyAnswersPerServer of them).
    static constexpr int kBusyAnswersPerServer = 10;
    void SetHealth(TQoServerHealth* health) noexcept { FHealth = health; }
    // The places among the run's requests in flight (not owned): each request holds one, a
    // pause between requests does not. A server found down while the request waited for its
    // place is not asked.
    void SetGate(TQoCountingGate* gate) noexcept { FGate = gate; }
    void SetSubject(std::string file) { FSubject = std::move(file); }
    // Says which server it asks before the first request to it; without it the line comes
    // only once a wait has lasted SlowWaitNoticeMs.
    void SetVerbose(bool verbose) noexcept { FVerbose = verbose; }
    static constexpr uint32_t kSlowWaitNoticeMs = 10000;
    void SetSlowWaitNoticeMs(uint32_t ms) noexcept { FSlowWaitNoticeMs = ms; }

    // The handler bound to the signer's OnTimestampNeeded: request is the digest of the new
    // signature value; reply receives the token; succeeded tells whether one was obtained.
    void RequestTimestamp(ByteView request, ByteArray& reply, bool& succeeded);

  private:
    // Asks one server, with its retries; true once a token is in reply.
    bool AskServer(const std::string& server, bool probe, ByteView request, ByteArray& reply);
    TKvTimestampAttempt Attempt(const std::string& server, bool probe, ByteView request,
                                ByteArray& reply);
    void Record(const std::string& server, const TKvTimestampAttempt& outcome,
                const ByteArray& reply);
    void Report(const std::string& server, const std::string& verb, const std::string& reason);
    // Whether this is the first wait on server that the run (or this handler alone) announces.
    bool FirstNotice(const std::string& server);

    std::vector<std::string> FServers;
    TKvTimestampTransport FTransport;
    std::function<void(uint32_t)> FSleep;
    std::string FAnsweringServer;
    std::shared_ptr<const TKvTimestampTokenCheck> FLastCheck;
    TQoServerHealth* FHealth = nullptr;
    TQoCountingGate* FGate = nullptr;
    std::string FSubject;
    bool FVerbose = false;
    uint32_t FSlowWaitNoticeMs = kSlowWaitNoticeMs;
    std::mutex FNoticeLock;
    std::vector<std::string> FNoticed;
};

}  // namespace tessary
