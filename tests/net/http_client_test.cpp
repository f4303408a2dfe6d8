/*
 * Sends real POST requests through the client to scripted servers on the loopback interface and
 * checks both what the server received and what the client made of the answer. A test gives a
 * server its replies, posts to the address the server reports, then looks at the status code, body
 * and headers, or at the error text through PostError. The tables of cases build a fresh server
 * and client per row, so no state passes from one row to the next. Address parsing, connect
 * deadlines and the notices sent on destruction are checked without a scripted server.
 */
#include "net/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/oracle_tools.h"
#include "support/scripted_http_server.h"
#include "util/stream.h"

namespace tessary {
namespace {

using net::EQoHTTPError;
using net::TQoHTTPSClient;
using test::ScriptedHttpServer;
using test::ScriptedReply;

ByteArray Bytes(const std::string& s) { return ByteArray(s.begin(), s.end()); }
std::string Text(const ByteArray& b) { return std::string(b.begin(), b.end()); }

// The message of the EQoHTTPError that a post raises, or "" when it does not raise.
std::string PostError(TQoHTTPSClient& client, const std::string& url) {
    // Catches this one exception type only. A socket error that escaped the client under its own
    // type would pass through here and fail the test.
    try {
        client.Post(url, Bytes("query"));
    } catch (const EQoHTTPError& e) {
        return e.what();
    }
    // Every expected error text is non-empty, so a post that wrongly succeeds fails the comparison
    // too.
    return "";
}

TEST(HttpClient, PostsTheRequestAndReadsTheAnswer) {
    // The header names and blanks are irregular on purpose: mixed case, a folded line, blanks on
    // both sides of a value, and blanks around the length 5.
    ScriptedHttpServer server(
        {{"HTTP/1.1 200 OK\r\ncontent-TYPE: application/timestamp-reply\r\n"
          "X-Folded: first\r\n  second\r\nX-Blanks:   kept after  \r\nContent-Length:  5 "
          "\r\n\r\nhello"}});
    TQoHTTPSClient client;
    client.SetRequestContentType("application/timestamp-query");
    TQoMemoryStream out;
    client.SetOutputStream(&out);
    ByteArray body(300);
    // The cast wraps after 255, so the body holds every octet value and then 0 to 43 again. With
    // NUL, CR and LF inside, it arrives whole only if it is sent by length and not as text.
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(client.Post(server.Url("/?td=sha256"), body), 200);
    EXPECT_EQ(Text(out.Bytes()), "hello");
    EXPECT_EQ(client.ResponseHeader("Content-Type"), "application/timestamp-reply");
    // The line break and the two blanks that continue the header collapse into one space.
    EXPECT_EQ(client.ResponseHeader("x-folded"), "first second");
    // Blanks before the value are dropped, but the two after it belong to the result.
    EXPECT_EQ(client.ResponseHeader("X-BLANKS"), "kept after  ");
    EXPECT_EQ(client.ResponseHeader("Missing"), "");

    const std::string request = server.Requests().at(0);
    // The 4 keeps the blank line in head, so that head.size() is also the offset where the body
    // starts.
    const std::string head = request.substr(0, request.find("\r\n\r\n") + 4);
    EXPECT_EQ(head.rfind("POST /?td=sha256 HTTP/1.1\r\n", 0), 0u) << head;
    // The searches include the CR LF on both sides, so each matches a whole header line and not a
    // part of a longer one.
    EXPECT_NE(head.find("\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n"),
              std::string::npos);
    EXPECT_NE(head.find("\r\nContent-Type: application/timestamp-query\r\n"), std::string::npos);
    EXPECT_NE(head.find("\r\nContent-Length: 300\r\n"), std::string::npos);
    EXPECT_EQ(Bytes(request.substr(head.size())), body);
}

TEST(HttpClient, ReadsEveryBodyFraming) {
    const std::string big(70000, 'b');
    std::string chunkedBig;
    // Cuts 70000 octets into chunks of 30000, 30000 and 10000, whose size lines read 7530, 7530
    // and 2710 in hexadecimal. The closing zero chunk is added in the table below.
    for (size_t pos = 0; pos < big.size(); pos += 30000) {
        const size_t n = std::min<size_t>(30000, big.size() - pos);
        char size[16];
        std::snprintf(size, sizeof size, "%zX", n);
        chunkedBig += std::string(size) + "\r\n" + big.substr(pos, n) + "\r\n";
    }
    // The rows cover the ways a body can end: by chunks, by length, by the close of the
    // connection, or with no body at all. The 204 row declares 10 octets that never come, so a
    // client that believed the length would fail there.
    struct Case {
        const char* name;
        std::string reply;
        std::string body;
    } cases[] = {
        {"chunked with extension and trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
         "4;name=value\r\nabcd\r\n3\r\nefg\r\n0\r\nX-Trailer: yes\r\n\r\n",
         "abcdefg"},
        {"large chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n" + chunkedBig + "0\r\n\r\n", big},
        {"end of connection", "HTTP/1.0 200 OK\r\nContent-Type: x/y\r\n\r\nuntil the close",
         "until the close"},
        {"large end of connection", "HTTP/1.1 200 OK\r\n\r\n" + big, big},
        {"interim answer first",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "ok"},
        {"bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 3\n\nabc", "abc"},
        {"no body on 204", "HTTP/1.1 204 No Content\r\nContent-Length: 10\r\n\r\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer server({{c.reply}});
        TQoHTTPSClient client;
        int code = client.Post(server.Url(), Bytes("q"));
        // The code is checked loosely because one table serves both statuses; the body comparison
        // is exact.
        EXPECT_TRUE(code == 200 || code == 204);
        EXPECT_EQ(Text(client.ResponseBody()), c.body);
    }
}

TEST(HttpClient, RefusesBadOrOversizedAnswers) {
    // One octet more than the limit, the smallest body that must be refused.
    const std::string overMiB((1 << 20) + 1, 'x');
    // The oversized rows with a declared length or chunk size send no body, so the refusal must
    // come from the number alone; waiting for data would give the "connection closed" error
    // instead. Hexadecimal 100001 is 1048577, one over the limit. The size of twenty F digits does
    // not fit in 64 bits and must count as too large, not wrap to a small value.
    struct Case {
        const char* name;
        std::string reply;
        std::string error;
    } cases[] = {
        {"declared length over 1 MiB", "HTTP/1.1 200 OK\r\nContent-Length: 1048577\r\n\r\n",
         "HTTP body larger than 1 MiB"},
        {"close-delimited over 1 MiB", "HTTP/1.1 200 OK\r\n\r\n" + overMiB,
         "HTTP body larger than 1 MiB"},
        {"chunk over 1 MiB", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100001\r\n",
         "HTTP body larger than 1 MiB"},
        {"chunk size overflow",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFFFFF\r\n",
         "HTTP body larger than 1 MiB"},
        {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
         "connection closed before the end of the HTTP body"},
        {"chunked cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab",
         "connection closed before the end of the HTTP body"},
        {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
         "bad HTTP chunk size"},
        {"conflicting lengths",
         "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
         "conflicting HTTP Content-Length headers"},
        {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n",
         "bad HTTP Content-Length"},
        {"unknown transfer encoding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n",
         "unsupported HTTP transfer encoding"},
        {"not HTTP", "SSH-2.0-something\r\n\r\n", "not an HTTP response"},
        {"no answer at all", "", "connection closed without an HTTP response"},
        {"header cut short", "HTTP/1.1 200 OK\r\nContent-",
         "connection closed before the end of the HTTP header"},
        {"header line too long", "HTTP/1.1 200 OK\r\nX: " + std::string(9000, 'a') + "\r\n\r\n",
         "HTTP header line too long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer server({{c.reply}});
        TQoHTTPSClient client;
        EXPECT_EQ(PostError(client, server.Url()), c.error);
    }
}

TEST(HttpClient, FollowsRedirectsToHttpAddressesOnly) {
    // Built before the first server, whose second reply needs this one's address and port.
    ScriptedHttpServer final({{"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone"}});
    // Covers both forms of Location: a path on the same server, then a full address on another
    // one. The first redirect carries a body of its own, which must not show up in the final
    // answer.
    ScriptedHttpServer first({{"HTTP/1.1 307 Temporary Redirect\r\nLocation: "
                               "/second?x=1\r\nContent-Length: 3\r\n\r\nabc"},
                              {"HTTP/1.1 308 Permanent Redirect\r\nLocation: " +
                               final.Url("/last") + "\r\nContent-Length: 0\r\n\r\n"}});
    TQoHTTPSClient client;
    client.SetRequestContentType("application/timestamp-query");
    ASSERT_EQ(client.Post(first.Url("/first"), Bytes("the query")), 200);
    EXPECT_EQ(Text(client.ResponseBody()), "done");
    EXPECT_EQ(client.ResponseURL(), final.Url("/last"));
    auto requests = first.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].rfind("POST /second?x=1 HTTP/1.1\r\n", 0), 0u);
    const std::string last = final.Requests().at(0);
    EXPECT_EQ(last.rfind("POST /last HTTP/1.1\r\n", 0), 0u);
    // "the query" is 9 characters long: method and body must survive both redirects unchanged.
    EXPECT_EQ(last.substr(last.size() - 9), "the query");

    // Each reply leads back to the same server, so only the client's own count of redirects can
    // end the post with this error.
    std::vector<ScriptedReply> loop(6, {"HTTP/1.1 302 Found\r\nLocation: /again\r\n\r\n"});
    ScriptedHttpServer looping(loop);
    EXPECT_EQ(PostError(client, looping.Url()), "too many HTTP redirects");

    ScriptedHttpServer secure({{"HTTP/1.1 301 Moved\r\nLocation: https://127.0.0.1/\r\n\r\n"}});
    EXPECT_NE(PostError(client, secure.Url()).find("https addresses are not supported"),
              std::string::npos);
}

TEST(HttpClient, ReportsAddressesItCannotUse) {
    TQoHTTPSClient client;
    // Errors are compared as prefixes, so most rows leave open what follows, such as the address;
    // the first row spells it out.
    struct Case {
        const char* url;
        const char* error;
    } cases[] = {
        {"https://127.0.0.1/",
         "https addresses are not supported (no TLS in this client): https://127.0.0.1/"},
        {"HTTPS://127.0.0.1:8443/x", "https addresses are not supported"},
        {"ftp://127.0.0.1/", "not an http: address"},
        {"http://", "no host in address"},
        {"http://127.0.0.1:0/", "bad port in address"},
        {"http://127.0.0.1:65536/", "bad port in address"},
        {"http://127.0.0.1:80x/", "bad port in address"},
        {"http://[::1/", "bad address"},
        {"http://user@127.0.0.1/", "user names in addresses are not supported"},
        {"http://127.0.0.1/a b", "bad path in address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(PostError(client, c.url).rfind(c.error, 0), 0u) << PostError(client, c.url);
    }

    net::TKvHTTPURL url;
    // An empty result means success. The scheme is matched without regard to case, the brackets
    // are taken off the host, a missing path becomes "/" before the query, and the fragment is
    // dropped.
    ASSERT_EQ(net::ParseHTTPURL("Http://[::1]:8080?td=sha256#frag", url), "");
    EXPECT_EQ(url.Host, "::1");
    EXPECT_EQ(url.Port, 8080);
    EXPECT_EQ(url.Target, "/?td=sha256");
    EXPECT_EQ(url.HostHeader(), "[::1]:8080");
    // Reuses the same url object, so port 8080 from the parse before must not linger: the default
    // port is left out of the Host header.
    ASSERT_EQ(net::ParseHTTPURL("http://timestamp.example/", url), "");
    EXPECT_EQ(url.HostHeader(), "timestamp.example");
}

TEST(HttpClient, TransportFailuresEndInBoundedTime) {
    uint16_t closedPort = 0;
    {
        // Port 0 lets the system pick a free port. The listener closes at the end of the block,
        // which leaves a port number that refuses connections.
        auto listener = platform::TQoTCPListener::Listen("127.0.0.1", 0);
        closedPort = listener->Port();
    }
    TQoHTTPSClient client;
    EXPECT_EQ(PostError(client, "http://127.0.0.1:" + std::to_string(closedPort) + "/"),
              "cannot connect to 127.0.0.1: connection refused");

    // A server that takes the request and never answers: the exchange limit ends the wait.
    ScriptedHttpServer silent({{"", true}});
    // Stays set on this client, so it bounds the stalled exchange below as well.
    client.SetExchangeTimeoutMs(300);
    EXPECT_EQ(PostError(client, silent.Url()), "receiving failed: timed out");

    // Headers and part of the body, then silence.
    ScriptedHttpServer stalled({{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc", true}});
    EXPECT_EQ(PostError(client, stalled.Url()), "receiving failed: timed out");

    // A handshake that never completes ends at the connect limit, or at the end of the whole
    // exchange when that comes first: the connection is asked for with that deadline, and its
    // timeout is what the post reports.
    struct LimitCase {
        int ConnectMs;
        int ExchangeMs;
        int ExpectedMs;
    };
    // The expected limit is the smaller of the two: 300 of 300 and 60000, then 200 of 5000 and
    // 200.
    for (const LimitCase& c : {LimitCase{300, 60000, 300}, LimitCase{5000, 200, 200}}) {
        SCOPED_TRACE(std::to_string(c.ConnectMs) + " / " + std::to_string(c.ExchangeMs));
        TQoHTTPSClient patient;
        patient.SetConnectTimeoutMs(c.ConnectMs);
        patient.SetExchangeTimeoutMs(c.ExchangeMs);
        std::vector<net::TKvDeadline> asked;
        // Stands in for the real connect: it notes the deadline it was given and fails at once, so
        // the test needs neither an unreachable host nor any waiting.
        patient.SetConnector(
            [&asked](const platform::TKvSocketAddress& address,
                     net::TKvDeadline deadline) -> std::unique_ptr<platform::TQoTCPSocket> {
                asked.push_back(deadline);
                throw platform::EQoNetworkError("cannot connect to " + address.Text +
                                                ": timed out");
            });
        const auto before = std::chrono::steady_clock::now();
        EXPECT_EQ(PostError(patient, "http://127.0.0.1:9/"),
                  "cannot connect to 127.0.0.1: timed out");
        const auto after = std::chrono::steady_clock::now();
        // Must stop the test on failure, since asked[0] is read next. It also shows that the
        // timeout was not followed by another attempt.
        ASSERT_EQ(asked.size(), 1u);
        // The client computes the deadline at some moment between before and after, so these two
        // bounds hold however slow the machine is, with no tolerance to tune.
        EXPECT_GE(asked[0], before + std::chrono::milliseconds(c.ExpectedMs));
        EXPECT_LE(asked[0], after + std::chrono::milliseconds(c.ExpectedMs));
    }
}

TEST(HttpClient, ResolvesNamesAndTalksIPv6) {
    ScriptedHttpServer v4({{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nv4"}});
    TQoHTTPSClient client;
    // localhost may resolve to ::1 first; the client then goes on to 127.0.0.1.
    EXPECT_EQ(client.Post("http://localhost:" + std::to_string(v4.Port()) + "/", Bytes("q")), 200);
    EXPECT_EQ(Text(client.ResponseBody()), "v4");

    // A pointer, because the server has to be built inside the try block and used after it.
    std::unique_ptr<ScriptedHttpServer> v6;
    try {
        v6 = std::make_unique<ScriptedHttpServer>(
            std::vector<ScriptedReply>{{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nv6"}}, "::1");
    } catch (const platform::EQoNetworkError&) {
        // The IPv4 half has already run by now; only the rest of the test is skipped.
        GTEST_SKIP() << test::kNotOnThisMachine << "no IPv6 loopback here";
    }
    EXPECT_EQ(client.Post(v6->Url("/x"), Bytes("q")), 200);
    EXPECT_EQ(Text(client.ResponseBody()), "v6");
    // An IPv6 address goes into the Host header in brackets, which keep its colons apart from the
    // one before the port.
    EXPECT_NE(v6->Requests().at(0).find("\r\nHost: [::1]:" + std::to_string(v6->Port()) + "\r\n"),
              std::string::npos);
}

TEST(HttpClient, TellsWhoWatchesItThatItGoesAway) {
    // The callbacks add 1, 10 and 100, so the sum tells which of them ran: 100 means that neither
    // the replaced nor the removed one did, and that the remaining one ran exactly once.
    int calls = 0;
    {
        TQoHTTPSClient client;
        // Only the addresses of these two matter, as keys; their values are not used.
        int key1 = 0, key2 = 0;
        client.AddFreeNotification(&key1, [&] { calls += 1; });
        client.AddFreeNotification(&key2, [&] { calls += 10; });
        client.AddFreeNotification(&key1, [&] { calls += 100; });  // replaces the first
        client.RemoveFreeNotification(&key2);
    }
    EXPECT_EQ(calls, 100);
}

}  // namespace
}  // namespace tessary
