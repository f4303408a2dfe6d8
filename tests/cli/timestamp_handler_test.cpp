#include "cli/timestamp_handler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/scripted_http_server.h"
#include "support/tsa_server_process.h"

namespace tessary {
namespace {

// Filled by position as {answers, {}, {}}, so the order of the fields matters to the tests that
// build one.
struct Scripted {
    // Per call, in order: what the transport answers.
    std::vector<TKvTimestampAttempt> Answers;
    // Holds the URL of each transport call, including calls made after the answers ran out, so one
    // attempt too many shows up as a longer list.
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
    a.Busy = true;
    return a;
}

struct Outcome {
    bool Succeeded = false;
    ByteArray Reply;
    std::string Out;
};

// Both lambdas hold references, and the transport's counter is a local of this function, so the
// handler must not request again after the return unless it is given a new transport first.
Outcome RunHandler(TQoTimestampHandler& handler, Scripted& script) {
    size_t next = 0;
    handler.SetTransport([&](const std::string& url, ByteView digest, ByteArray& token) {
        EXPECT_EQ(digest.size(), 32u);
        script.Calls.push_back(url);
        // Running out of answers is reported as a failure that is not retryable, which keeps a
        // handler that asks too often from looping on the same server.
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
    // Capture surrounds the request alone, so Out holds what the handler printed and can be
    // compared as a whole.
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
    // A server gets up to three attempts, with pauses of 1000 and 2000 ms between them and none
    // before the next server: three refusals by a and one success by b make four calls but two
    // pauses. Retry-After replaces the usual pause within 1000 to 2000 ms, so 30000 becomes 2000,
    // 1 becomes 1000 and 1500 stays.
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
        // Stepping one character past each match keeps find from returning the same place again.
        // Successful attempts print no such line, so three refusals followed by a success must
        // give three.
        for (size_t at = 0; (at = o.Out.find("Timestamp server ", at)) != std::string::npos; ++at)
            ++lines;
        EXPECT_EQ(lines, failures) << o.Out;
    }
}

// Whole seconds become milliseconds, so "2" gives 2000. Text that is not a plain number, a date
// included, gives 0, the same as no request for a pause. A number too large for 64 bits is held at
// 86400000 ms, which is 24 hours, instead of wrapping round.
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
    // Reason and ExceptionMessage carry the same text on purpose here: the exact comparison below
    // fails if the message is printed a second time or the class name appears.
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

// Which server is asked is said once per server: before the first request when asked to, else
// only once a wait has lasted.
TEST(TimestampHandler, SaysWhichServerItWaitsFor) {
    for (const bool verbose : {true, false}) {
        SCOPED_TRACE(verbose);
        TQoTimestampHandler handler({"http://slow/", "http://quick/"});
        handler.SetVerbose(verbose);
        handler.SetSlowWaitNoticeMs(20);
        int calls = 0;
        handler.SetTransport([&](const std::string& url, ByteView, ByteArray& token) {
            ++calls;
            if (url == "http://quick/") {
                token = {0x30, 0x00};
                return Ok();
            }
            // Long past the notice, and a failure worth another try.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return Fail("receiving failed: timed out", true);
        });
        handler.SetSleep([](uint32_t) {});
        ByteArray reply;
        bool succeeded = false;
        testing::internal::CaptureStdout();
        handler.RequestTimestamp(ByteArray(32, 1), reply, succeeded);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(succeeded);
        EXPECT_EQ(calls, 4);
        const std::string slow = verbose
                                     ? "Asking timestamp server http://slow/\n"
                                     : "Waiting for an answer from timestamp server http://slow/\n";
        EXPECT_EQ(out.find(slow), out.rfind(slow)) << out;
        EXPECT_NE(out.find(slow), std::string::npos) << out;
        if (verbose) {
            EXPECT_EQ(out.rfind("Asking timestamp server http://slow/", 0), 0u) << out;
            EXPECT_NE(out.find("Asking timestamp server http://quick/\n"), std::string::npos);
            EXPECT_EQ(out.find("Waiting for"), std::string::npos) << out;
        } else {
            EXPECT_EQ(out.find("http://quick/"), std::string::npos) << out;
        }
    }
}

// What the real transport makes of each kind of failure: a failed connection, a connection
// cut short and an HTTP 5xx are worth another try; an answer that cannot be used (another
// status, a malformed or oversized body, a redirect that is not followed, no timestamp) is not.
TEST(TimestampTransport, OnlyTransportFailuresAndServerErrorsAreRetried) {
    // NoAnswer: nothing came back (what a run counts to find a server down); Busy: 429, 503.
    struct Case {
        const char* Mode;
        bool Retryable;
        bool NoAnswer;
        bool Busy;
    } cases[] = {
        {"refuse", true, true, false},        {"reset", true, true, false},
        {"drop-mid-body", true, true, false}, {"http503", true, false, true},
        {"http429", true, false, true},       {"http500", true, false, false},
        {"http404", false, false, false},     {"garbage", false, false, false},
        {"huge-body", false, false, false},   {"content-type", false, false, false},
        {"wrong-nonce", false, false, false},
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
        EXPECT_EQ(attempt.NoAnswer, c.NoAnswer) << attempt.Reason;
        EXPECT_EQ(attempt.Busy, c.Busy) << attempt.Reason;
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

// What a proxy answers in place of the server: a refusal of the credentials (407, or 401 as
// some proxies answer) says so and names the proxy; its word that the server cannot
// be reached counts as no answer from the server.
TEST(TimestampTransport, AProxysOwnAnswersAreSaidInWords) {
    struct Case {
        const char* Reply;
        bool Credentials;
        const char* Reason;
        bool NoAnswer;
    } cases[] = {
        {"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
         "realm=\"x\"\r\nContent-Length: 0\r\n\r\n",
         true, "refused the credentials (HTTP status 407 Proxy Authentication Required)", false},
        {"HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n", false,
         "asks for credentials (HTTP status 407", false},
        {"HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n", true,
         "refused the credentials (HTTP status 401 Unauthorized)", false},
        {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic\r\nContent-Length: 0\r\n\r\n", false,
         "asks for credentials (HTTP status 401 Unauthorized)", false},
        {"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n", false,
         "could not reach the server (HTTP status 502 Bad Gateway)", true},
        {"HTTP/1.1 503 Service Unavailable\r\nRetry-After: 3\r\nContent-Length: 0\r\n\r\n", false,
         "HTTP status 503", false},
    };
    const ByteArray digest(32, 0x5C);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Reply);
        test::ScriptedHttpServer proxyServer({{c.Reply}});
        TKvTimestampConnection connection;
        connection.Proxy.Proxy.emplace();
        const std::string user = c.Credentials ? "u:secret@" : "";
        ASSERT_EQ(
            net::ParseProxyURL("http://" + user + "127.0.0.1:" + std::to_string(proxyServer.Port()),
                               *connection.Proxy.Proxy),
            "");
        ByteArray token;
        const TKvTimestampAttempt attempt =
            HttpTimestampTransport(connection)("http://tsa.invalid/", digest, token);
        EXPECT_FALSE(attempt.Succeeded);
        EXPECT_NE(attempt.Reason.find(c.Reason), std::string::npos) << attempt.Reason;
        EXPECT_EQ(attempt.NoAnswer, c.NoAnswer) << attempt.Reason;
        EXPECT_EQ(attempt.Reason.find("secret"), std::string::npos);
        if (std::string(c.Reason).find("credentials") != std::string::npos) {
            EXPECT_NE(attempt.Reason.find("proxy 127.0.0.1:" + std::to_string(proxyServer.Port())),
                      std::string::npos);
        }
    }
}

// A run's record of its servers, over a clock that moves only when the handler pauses.
struct RunOfFiles {
    TQoServerHealth::Clock::time_point Now{std::chrono::hours(1)};
    TQoServerHealth Health{[this] { return Now; }};
    // What each server answers, call by call (the last answer repeats).
    std::map<std::string, std::vector<TKvTimestampAttempt>> Answers;
    std::map<std::string, size_t> Asked;
    std::vector<std::pair<std::string, TQoServerHealth::Clock::time_point>> Calls;
    std::vector<uint32_t> Pauses;

    Outcome Sign(const std::string& file, const std::vector<std::string>& servers) {
        TQoTimestampHandler handler(servers);
        handler.SetHealth(&Health);
        handler.SetSubject(file);
        handler.SetTransport([&](const std::string& url, ByteView, ByteArray& token) {
            Calls.emplace_back(url, Now);
            const auto& answers = Answers.at(url);
            const TKvTimestampAttempt a = answers[std::min(Asked[url]++, answers.size() - 1)];
            if (a.Succeeded) token = {0x30, 0x00};
            return a;
        });
        handler.SetSleep([&](uint32_t ms) {
            Pauses.push_back(ms);
            Now += std::chrono::milliseconds(ms);
        });
        Outcome o;
        testing::internal::CaptureStdout();
        handler.RequestTimestamp(ByteArray(32, 1), o.Reply, o.Succeeded);
        o.Out = testing::internal::GetCapturedStdout();
        return o;
    }
    size_t CallsTo(const std::string& url) const {
        return std::count_if(Calls.begin(), Calls.end(),
                             [&](const auto& c) { return c.first == url; });
    }
};

TKvTimestampAttempt NoAnswer(const std::string& reason) {
    TKvTimestampAttempt a = Fail(reason, true);
    a.NoAnswer = true;
    return a;
}

TEST(TimestampHandlerRun, AServerThatGaveNoAnswerIsPassedByUntilItAnswersAgain) {
    RunOfFiles run;
    run.Answers["http://dead/"] = {NoAnswer("receiving failed: timed out")};
    run.Answers["http://good/"] = {Ok()};
    const std::vector<std::string> servers = {"http://dead/", "http://good/"};

    Outcome first = run.Sign("a.exe", servers);
    EXPECT_TRUE(first.Succeeded);
    EXPECT_EQ(run.CallsTo("http://dead/"), 3u);  // the one file's retries, as ever
    EXPECT_NE(first.Out.find("Timestamp server http://dead/ failed for a.exe: receiving failed: "
                             "timed out"),
              std::string::npos)
        << first.Out;
    for (int i = 0; i < 50; ++i) {
        Outcome later = run.Sign("f" + std::to_string(i) + ".exe", servers);
        EXPECT_TRUE(later.Succeeded);
        if (i == 0) {
            EXPECT_EQ(later.Out,
                      "Timestamp server http://dead/ not asked for f0.exe: it gave no answer "
                      "earlier in this run (receiving failed: timed out)\n");
        }
    }
    EXPECT_EQ(run.CallsTo("http://dead/"), 3u);

    // Only good servers, all down: a file fails at once, with a line for each.
    run.Answers["http://good/"] = {NoAnswer("cannot connect: connection refused")};
    for (int i = 0; i < 3; ++i) run.Sign("g.exe", {"http://good/"});
    const size_t before = run.Calls.size();
    Outcome none = run.Sign("h.exe", servers);
    EXPECT_FALSE(none.Succeeded);
    EXPECT_EQ(run.Calls.size(), before);
    EXPECT_NE(none.Out.find("http://good/ not asked for h.exe: it gave no answer earlier in this "
                            "run (cannot connect: connection refused)"),
              std::string::npos)
        << none.Out;

    // After a while one file asks a down server once; an answer puts it back in use.
    run.Now += TQoServerHealth::kProbeAfter;
    run.Answers["http://dead/"] = {Ok()};
    EXPECT_TRUE(run.Sign("back.exe", servers).Succeeded);
    EXPECT_EQ(run.CallsTo("http://dead/"), 4u);
    EXPECT_TRUE(run.Sign("next.exe", servers).Succeeded);
    EXPECT_EQ(run.CallsTo("http://dead/"), 5u);
    // A probe that gets no answer leaves the server down for another while, after one request.
    run.Answers["http://good/"] = {NoAnswer("timed out")};
    run.Now += TQoServerHealth::kProbeAfter;
    const size_t goodBefore = run.CallsTo("http://good/");
    EXPECT_FALSE(run.Sign("probe.exe", {"http://good/"}).Succeeded);
    EXPECT_EQ(run.CallsTo("http://good/"), goodBefore + 1);
    EXPECT_FALSE(run.Sign("probe2.exe", {"http://good/"}).Succeeded);
    EXPECT_EQ(run.CallsTo("http://good/"), goodBefore + 1);
}

// No answer counts across files, an answer in between starts the count again.
TEST(TimestampHandlerRun, OnlyNoAnswersInARowMarkAServerDown) {
    RunOfFiles run;
    run.Answers["http://flaky/"] = {NoAnswer("timed out"), NoAnswer("timed out"), Ok(),
                                    NoAnswer("timed out"), NoAnswer("timed out"), Ok()};
    EXPECT_TRUE(run.Sign("a.exe", {"http://flaky/"}).Succeeded);
    EXPECT_TRUE(run.Sign("b.exe", {"http://flaky/"}).Succeeded);
    EXPECT_EQ(run.CallsTo("http://flaky/"), 6u);
    EXPECT_FALSE(run.Health.IsDown("http://flaky/"));
    // Other failures are answers: a server that answers 404 is not down.
    run.Answers["http://wrong/"] = {Fail("HTTP status 404", false)};
    for (int i = 0; i < 5; ++i) run.Sign("c.exe", {"http://wrong/"});
    EXPECT_EQ(run.CallsTo("http://wrong/"), 5u);
}

// A busy server holds back the whole run as long as it asked; its answers do not use up a
// file's attempts, and later files keep to the slower pace.
TEST(TimestampHandlerRun, BusyAnswersPaceTheWholeRun) {
    RunOfFiles run;
    run.Answers["http://busy/"] = {Busy(5000), Busy(5000), Busy(5000), Busy(0), Ok()};
    const Outcome o = run.Sign("a.exe", {"http://busy/"});
    EXPECT_TRUE(o.Succeeded) << o.Out;
    ASSERT_EQ(run.Calls.size(), 5u);
    for (size_t i = 1; i < 4; ++i)
        EXPECT_GE(run.Calls[i].second - run.Calls[i - 1].second, std::chrono::milliseconds(5000));
    EXPECT_GE(run.Calls[4].second - run.Calls[3].second, TQoServerHealth::kHoldWithoutRetryAfter);

    // The next file waits for the spacing the busy answers set, though it got no 429 itself.
    run.Answers["http://busy/"] = {Ok()};
    run.Asked.clear();
    const auto before = run.Calls.back().second;
    EXPECT_TRUE(run.Sign("b.exe", {"http://busy/"}).Succeeded);
    EXPECT_GE(run.Calls.back().second - before, TQoServerHealth::kShortestSpacing);

    // A server that is never done being busy is given up after a bounded number of answers.
    run.Answers["http://always-busy/"] = {Busy(1000)};
    EXPECT_FALSE(run.Sign("c.exe", {"http://always-busy/"}).Succeeded);
    EXPECT_EQ(run.CallsTo("http://always-busy/"),
              TQoTimestampHandler::kBusyAnswersPerServer + TQoTimestampHandler::kAttemptsPerServer);
}

}  // namespace
}  // namespace tessary
