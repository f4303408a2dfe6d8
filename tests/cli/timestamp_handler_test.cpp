#include "cli/timestamp_handler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scripted_http_server.h"
#include "support/tsa_server_process.h"

namespace tessary {
namespace {

struct Scripted {
    // Per call, in order: what the transport answers.
    std::vector<TKvTimestampAttempt> Answers;
    std::vector<std::string> Calls;
    std::vector<uint32_t> Pauses;
};

TKvTimestampAttempt Ok() {
    TKvTimestampAttempt a;
    a.Succeeded = true;
    return a;
}
TKvTimestampAttempt Fail(const std::string& reason, bool retryable) {
    TKvTimestampAttempt a;
    a.Reason = reason;
    a.Retryable = retryable;
    return a;
}

// A 429 or 503 that asks for a pause of ms.
TKvTimestampAttempt Busy(uint32_t ms) {
    TKvTimestampAttempt a = Fail("HTTP status 503", true);
    a.RetryAfterMs = ms;
    return a;
}

struct Outcome {
    bool Succeeded = false;
    ByteArray Reply;
    std::string Out;
};

Outcome RunHandler(TQoTimestampHandler& handler, Scripted& script) {
    size_t next = 0;
    handler.SetTransport([&](const std::string& url, ByteView digest, ByteArray& token) {
        EXPECT_EQ(digest.size(), 32u);
        script.Calls.push_back(url);
        if (next >= script.Answers.size()) return Fail("unexpected call", false);
        TKvTimestampAttempt a = script.Answers[next++];
        if (a.Succeeded)
            token = {0x30, 0x03, 0x02, 0x01, 0x01};
        else
            token = {0xde, 0xad};  // whatever a failed attempt left must not be handed on
        return a;
    });
    handler.SetSleep([&](uint32_t ms) { script.Pauses.push_back(ms); });
    Outcome o;
    const ByteArray digest(32, 0xAB);
    testing::internal::CaptureStdout();
    handler.RequestTimestamp(digest, o.Reply, o.Succeeded);
    o.Out = testing::internal::GetCapturedStdout();
    return o;
}

TEST(TimestampHandler, DefaultServerOnlyWithoutTr) {
    EXPECT_EQ(TQoTimestampHandler({}).Servers(), std::vector<std::string>{DefaultTimestampUrl()});
    EXPECT_EQ(TQoTimestampHandler({"http://a/", "http://b/"}).Servers(),
              (std::vector<std::string>{"http://a/", "http://b/"}));
    EXPECT_EQ(DefaultTimestampUrl().rfind("http://", 0), 0u);
    // Another timestamp digest asks the default server for that digest, where its address says.
    std::string sha384 = DefaultTimestampUrl();
    if (const size_t at = sha384.find("td=sha256"); at != std::string::npos)
        sha384.replace(at + 6, 3, "384");
    EXPECT_EQ(DefaultTimestampUrlFor("sha384"), sha384);
}

TEST(TimestampHandler, RetriesTransientFailuresThenMovesOn) {
    struct Case {
        const char* Name;
        std::vector<std::string> Servers;
        std::vector<TKvTimestampAttempt> Answers;
        bool Succeeded;
        std::vector<std::string> Calls;
        std::vector<uint32_t> Pauses;
    } cases[] = {
        {"first answer", {"http://a/"}, {Ok()}, true, {"http://a/"}, {}},
        {"refused then a working second server",
         {"http://a/", "http://b/"},
         {Fail("connection refused", true), Fail("connection refused", true),
          Fail("connection refused", true), Ok()},
         true,
         {"http://a/", "http://a/", "http://a/", "http://b/"},
         {1000, 2000}},
        {"5xx recovers on the second attempt",
         {"http://a/"},
         {Fail("HTTP status 503", true), Ok()},
         true,
         {"http://a/", "http://a/"},
         {1000}},
        {"Retry-After within the pauses is taken",
         {"http://a/"},
         {Busy(1500), Ok()},
         true,
         {"http://a/", "http://a/"},
         {1500}},
        {"Retry-After is capped by the longest pause, and the shortest",
         {"http://a/"},
         {Busy(30000), Busy(1), Ok()},
         true,
         {"http://a/", "http://a/", "http://a/"},
         {2000, 1000}},
        {"a failure without Retry-After keeps the usual pause",
         {"http://a/"},
         {Busy(2000), Fail("HTTP status 503", true), Ok()},
         true,
         {"http://a/", "http://a/", "http://a/"},
         {2000, 2000}},
        {"a bad reply moves on at once",
         {"http://a/", "http://b/"},
         {Fail("HTTP status 404", false), Ok()},
         true,
         {"http://a/", "http://b/"},
         {}},
        {"every server fails",
         {"http://a/", "http://b/"},
         {Fail("timed out", true), Fail("timed out", true), Fail("timed out", true),
          Fail("nonce mismatch", false)},
         false,
         {"http://a/", "http://a/", "http://a/", "http://b/"},
         {1000, 2000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TQoTimestampHandler handler(c.Servers);
        Scripted script{c.Answers, {}, {}};
        Outcome o = RunHandler(handler, script);
        EXPECT_EQ(o.Succeeded, c.Succeeded);
        EXPECT_EQ(script.Calls, c.Calls);
        EXPECT_EQ(script.Pauses, c.Pauses);
        if (c.Succeeded)
            EXPECT_EQ(o.Reply, (ByteArray{0x30, 0x03, 0x02, 0x01, 0x01}));
        else
            EXPECT_TRUE(o.Reply.empty());
        // One line per failed attempt, naming the server and the reason.
        size_t failures = 0;
        for (const auto& a : c.Answers) failures += a.Succeeded ? 0 : 1;
        size_t lines = 0;
        for (size_t at = 0; (at = o.Out.find("Timestamp server ", at)) != std::string::npos; ++at)
            ++lines;
        EXPECT_EQ(lines, failures) << o.Out;
    }
}

TEST(TimestampHandler, RetryAfterIsReadInSeconds) {
    const std::pair<const char*, uint32_t> cases[] = {
        {"2", 2000},
        {" 3 ", 3000},
        {"0", 0},
        {"", 0},
        {"1.5", 0},
        {"-1", 0},
        {"Wed, 21 Oct 2015 07:28:00 GMT", 0},
        {"99999999999999999999", 86400000},
    };
    for (const auto& [text, ms] : cases) EXPECT_EQ(RetryAfterMs(text), ms) << text;
}

// An attempt that raised an error still prints its one line and nothing else: the class and
// message go to message boxes only where someone can close them.
TEST(TimestampHandler, AnAttemptThatRaisedIsOneLine) {
    TQoTimestampHandler handler({"http://a/"});
    TKvTimestampAttempt thrown = Fail("HTTP redirect refused: https: is not supported", false);
    thrown.ExceptionClass = "EQoHTTPProtocolError";
    thrown.ExceptionMessage = "HTTP redirect refused: https: is not supported";
    Scripted script{{thrown}, {}, {}};
    Outcome o = RunHandler(handler, script);
    EXPECT_FALSE(o.Succeeded);
    EXPECT_EQ(o.Out,
              "Timestamp server http://a/ failed: HTTP redirect refused: https: is not "
              "supported\n");
}

// What the real transport makes of each kind of failure: a failed connection, a connection
// cut short and an HTTP 5xx are worth another try; an answer that cannot be used (another
// status, a malformed or oversized body, a redirect that is not followed, no timestamp) is not.
TEST(TimestampTransport, OnlyTransportFailuresAndServerErrorsAreRetried) {
    struct Case {
        const char* Mode;
        bool Retryable;
    } cases[] = {
        {"refuse", true},     {"reset", true},         {"drop-mid-body", true}, {"http503", true},
        {"http429", true},    {"http500", true},       {"http404", false},      {"garbage", false},
        {"huge-body", false}, {"content-type", false}, {"wrong-nonce", false},
    };
    const ByteArray digest(32, 0x5C);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Mode);
        // The server sends Retry-After with its 429 and 503 answers only.
        test::TsaServerProcess server({"--mode", c.Mode, "--retry-after", "7"});
        ByteArray token;
        const TKvTimestampAttempt attempt =
            RequestTimestampOverHttp(server.Url("/"), digest, token);
        EXPECT_FALSE(attempt.Succeeded);
        EXPECT_TRUE(token.empty());
        EXPECT_FALSE(attempt.Reason.empty());
        EXPECT_EQ(attempt.Retryable, c.Retryable) << attempt.Reason;
        const bool busy = std::string(c.Mode) == "http503" || std::string(c.Mode) == "http429";
        EXPECT_EQ(attempt.RetryAfterMs, busy ? 7000u : 0u);
    }
    // Redirects to an https: address, and without end.
    test::ScriptedHttpServer secure(
        {{"HTTP/1.1 301 Moved\r\nLocation: https://127.0.0.1/\r\nContent-Length: 0\r\n\r\n"}});
    test::ScriptedHttpServer looping(std::vector<test::ScriptedReply>(
        6, {"HTTP/1.1 302 Found\r\nLocation: /again\r\nContent-Length: 0\r\n\r\n"}));
    for (const auto* server : {&secure, &looping}) {
        ByteArray token;
        const TKvTimestampAttempt attempt =
            RequestTimestampOverHttp(server->Url("/"), digest, token);
        EXPECT_FALSE(attempt.Succeeded);
        EXPECT_FALSE(attempt.Retryable) << attempt.Reason;
        EXPECT_EQ(attempt.ExceptionClass, "EQoHTTPProtocolError") << attempt.Reason;
    }
}

}  // namespace
}  // namespace tessary
