#include "tsp/http_tsp_client.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "crypto/provider/algorithm_constants.h"
#include "support/scripted_http_server.h"
#include "support/test_support.h"
#include "support/tsa_server_process.h"

namespace tessary {
namespace {

using net::EQoHTTPError;
using net::TQoHTTPSClient;
using test::ScriptedHttpServer;

// A TimeStampResp with status rejection and failInfo badAlg: processing it gives a fixed,
// recognisable answer (not granted, failure info 128) without any token to verify.
const std::string kRejection = std::string("\x30\x09\x30\x07\x02\x01\x02\x03\x02\x07\x80", 11);

ByteArray Digest() {
    ByteArray d(32);
    for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<uint8_t>(0xA0 + i);
    return d;
}

// The outcome of one Timestamp call, with the events it raised in order.
struct Outcome {
    int Code = -100;
    TKvPKIStatus Status = psGranted;
    int32_t FailureInfo = -1;
    ByteArray Token;
    std::vector<std::string> Events;
};

// A timestamp client for SHA-256 that records its events.
struct Client {
    TQoHTTPSClient Http;
    TQoHTTPTSPClient Tsp;
    std::vector<std::string> Events;

    explicit Client(const std::string& url) {
        Tsp.SetHashAlgorithm(algSHA256);
        Tsp.SetURL(url);
        Tsp.SetHTTPClient(&Http);
        Tsp.OnHTTPError = [this](TQoHTTPTSPClient&, int status) {
            Events.push_back("http " + std::to_string(status));
        };
        Tsp.OnTSPError = [this](TQoCustomTSPClient&, int code) {
            Events.push_back("tsp " + std::to_string(code));
        };
    }

    Outcome Stamp(const ByteArray& digest = Digest()) {
        Outcome o;
        Events.clear();
        o.Code = Tsp.Timestamp(digest, o.Status, o.FailureInfo, o.Token);
        o.Events = Events;
        return o;
    }
};

std::string Answer(const std::string& contentTypeLine, const std::string& body) {
    return "HTTP/1.1 200 OK\r\n" + contentTypeLine +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(HttpTspClient, AcceptsOnlyTheTimestampReplyTypes) {
    struct Case {
        const char* header;  // the whole header line, or "" for none
        bool accepted;
    } cases[] = {
        {"Content-Type: application/timestamp-reply\r\n", true},
        {"Content-Type: application/timestamp-reply; charset=binary\r\n", true},
        {"content-type: Application/TimeStamp-Reply\r\n", true},
        {"Content-Type: APPLICATION/TIMESTAMP-RESPONSE\r\n", true},
        {"Content-Type: application/timestamp-query\r\n", true},
        {"Content-Type: application/timestamp-result;x=y\r\n", true},
        {"Content-Type: application/octet-stream\r\n", true},
        {"Content-Type: application/timestamp-reply ; charset=binary\r\n", false},
        {"Content-Type: application/timestamp-reply \r\n", false},
        {"Content-Type: text/html\r\n", false},
        {"Content-Type: application/timestamp-replyx\r\n", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        ScriptedHttpServer server({{Answer(c.header, kRejection)}});
        Client client(server.Url("/?td=sha256"));
        Outcome o = client.Stamp();
        if (c.accepted) {
            // Processed: the server's rejection comes through.
            EXPECT_EQ(o.Code, TSP_ERROR_NOT_GRANTED);
            EXPECT_EQ(o.Status, psRejection);
            EXPECT_EQ(o.FailureInfo, 128);
        } else {
            EXPECT_EQ(o.Code, TSP_ERROR_BAD_REPLY);
            EXPECT_EQ(o.Status, psRejection);
            EXPECT_EQ(o.FailureInfo, 25);
        }
        EXPECT_EQ(o.Events, std::vector<std::string>{"tsp " + std::to_string(o.Code)});
        EXPECT_EQ(client.Http.OutputStream(), nullptr);
    }
}

TEST(HttpTspClient, StatusOtherThan200AndEmptyAnswers) {
    struct Case {
        std::string reply;
        int code;
        std::vector<std::string> events;
    } cases[] = {
        {"HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nno",
         TSP_ERROR_HTTP_STATUS,
         {"http 404", "tsp 83970"}},
        {"HTTP/1.1 503 Busy\r\nContent-Type: application/timestamp-reply\r\nContent-Length: " +
             std::to_string(kRejection.size()) + "\r\n\r\n" + kRejection,
         TSP_ERROR_HTTP_STATUS,
         {"http 503", "tsp 83970"}},
        {Answer("Content-Type: application/timestamp-reply\r\n", ""),
         TSP_ERROR_BAD_REPLY,
         {"tsp 83973"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        ScriptedHttpServer server({{c.reply}});
        Client client(server.Url());
        Outcome o = client.Stamp();
        EXPECT_EQ(o.Code, c.code);
        EXPECT_EQ(o.Events, c.events);
        EXPECT_EQ(o.Status, psRejection);
        EXPECT_EQ(o.FailureInfo, 25);
        EXPECT_TRUE(o.Token.empty());
    }
}

TEST(HttpTspClient, RefusesToRunUnconfigured) {
    ScriptedHttpServer server({});
    for (int missing = 0; missing < 3; ++missing) {
        SCOPED_TRACE(missing);
        Client client(server.Url());
        if (missing == 0) client.Tsp.SetURL("");
        if (missing == 1) client.Tsp.SetHTTPClient(nullptr);
        if (missing == 2) client.Tsp.SetHashAlgorithm(0);
        Outcome o = client.Stamp();
        EXPECT_EQ(o.Code, TSP_ERROR_NOT_CONFIGURED);
        EXPECT_EQ(o.Events, std::vector<std::string>{"tsp 83971"});
    }
    EXPECT_TRUE(server.Requests().empty());
}

TEST(HttpTspClient, ForgetsAnHttpClientThatGoesAway) {
    TQoHTTPTSPClient tsp;
    tsp.SetURL("http://127.0.0.1:1/");
    tsp.SetHashAlgorithm(algSHA256);
    {
        TQoHTTPSClient http;
        tsp.SetHTTPClient(&http);
        tsp.SetHTTPClient(&http);  // the same again changes nothing
        EXPECT_EQ(tsp.HTTPClient(), &http);
    }
    EXPECT_EQ(tsp.HTTPClient(), nullptr);
    TKvPKIStatus status;
    int32_t failureInfo = 0;
    ByteArray token;
    EXPECT_EQ(tsp.Timestamp(Digest(), status, failureInfo, token), TSP_ERROR_NOT_CONFIGURED);

    // And the other way round: an HTTP client outliving the timestamp client calls nobody.
    TQoHTTPSClient http;
    {
        TQoHTTPTSPClient shortLived;
        shortLived.SetHTTPClient(&http);
    }
}

TEST(HttpTspClient, TransportFailuresReachTheCaller) {
    ScriptedHttpServer silent({{"", true}});
    Client client(silent.Url());
    client.Http.SetExchangeTimeoutMs(300);
    EXPECT_THROW(client.Stamp(), EQoHTTPError);
    EXPECT_TRUE(client.Events.empty());
    EXPECT_EQ(client.Http.OutputStream(), nullptr);

    client.Tsp.SetURL("https://127.0.0.1/");
    try {
        client.Stamp();
        ADD_FAILURE() << "an https address was posted to";
    } catch (const EQoHTTPError& e) {
        EXPECT_NE(std::string(e.what()).find("https addresses are not supported"),
                  std::string::npos);
    }
}

// Against the local RFC 3161 server, whose answers come from openssl ts -reply.
class HttpTspClientWithServer : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { Server = new test::TsaServerProcess({"--mode", "ok"}); }
    static void TearDownTestSuite() {
        delete Server;
        Server = nullptr;
    }
    static test::TsaServerProcess* Server;
};
test::TsaServerProcess* HttpTspClientWithServer::Server = nullptr;

TEST_F(HttpTspClientWithServer, GetsATokenThatOpensslVerifies) {
    Client client(Server->Url("/?td=sha256"));
    const ByteArray digest = Digest();
    const size_t before = Server->LogLines().size();
    Outcome o = client.Stamp(digest);
    ASSERT_EQ(o.Code, 0) << testing::PrintToString(o.Events);
    EXPECT_EQ(o.Status, psGranted);
    EXPECT_EQ(o.FailureInfo, 0);
    EXPECT_TRUE(o.Events.empty());
    EXPECT_EQ(client.Tsp.TSPInfo().HashedData(), digest);

    auto log = Server->LogLines();
    ASSERT_EQ(log.size(), before + 1);
    const auto& request = log.back();
    ASSERT_EQ(request.size(), 6u);
    EXPECT_EQ(request[1], "POST");
    EXPECT_EQ(request[2], "/?td=sha256");
    EXPECT_EQ(request[3], "application/timestamp-query");
    EXPECT_EQ(request[4], std::to_string(client.Tsp.CreateRequest(digest).size()));

    test::TempDir dir;
    test::WriteFile(dir / "token.der", o.Token);
    test::CommandResult r =
        test::Run("OPENSSL_CONF=/dev/null openssl ts -verify -token_in -in " +
                  test::ShellQuote(dir / "token.der") + " -digest " + test::ToHex(digest) +
                  " -CAfile " + test::ShellQuote(Server->FixtureDir() + "/ca.crt") +
                  " -untrusted " + test::ShellQuote(Server->FixtureDir() + "/tsa.crt"));
    EXPECT_NE(r.Out.find("Verification: OK"), std::string::npos) << r.Out << r.Err;
}

TEST_F(HttpTspClientWithServer, EveryFaultModeGivesItsCode) {
    struct Case {
        const char* mode;
        int code;
        TKvPKIStatus status;
    } cases[] = {
        {"ok", 0, psGranted},
        {"granted-with-mods", 0, psGrantedWithMods},
        {"base64", 0, psGranted},
        {"chunked", 0, psGranted},
        {"close", 0, psGranted},
        {"octet-stream", 0, psGranted},
        {"redirect", 0, psGranted},
        {"content-type", TSP_ERROR_BAD_REPLY, psRejection},
        {"http500", TSP_ERROR_HTTP_STATUS, psRejection},
        {"http404", TSP_ERROR_HTTP_STATUS, psRejection},
        {"http503", TSP_ERROR_HTTP_STATUS, psRejection},
        {"empty", TSP_ERROR_BAD_REPLY, psRejection},
        {"garbage", TSP_ERROR_BAD_REPLY, psGranted},
        {"reject", TSP_ERROR_NOT_GRANTED, psRejection},
        {"granted-no-token", TSP_ERROR_NONCE_MISMATCH, psGranted},
        {"wrong-digest", TSP_ERROR_IMPRINT_MISMATCH, psGranted},
        {"wrong-nonce", TSP_ERROR_NONCE_MISMATCH, psGranted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Client client(Server->Url("/?td=sha256&mode=" + std::string(c.mode)));
        Outcome o = client.Stamp();
        EXPECT_EQ(o.Code, c.code) << testing::PrintToString(o.Events);
        EXPECT_EQ(o.Status, c.status);
        EXPECT_EQ(o.Token.empty(), c.code != 0 && std::string(c.mode) != "wrong-digest" &&
                                       std::string(c.mode) != "wrong-nonce");
        EXPECT_EQ(Server->LogLines().back()[5], std::string(c.mode) == "redirect" ? "ok" : c.mode);
    }
    for (const char* mode : {"huge-body", "drop-mid-body", "reset", "no-answer"}) {
        SCOPED_TRACE(mode);
        Client client(Server->Url("/?mode=" + std::string(mode)));
        client.Http.SetExchangeTimeoutMs(1000);
        EXPECT_THROW(client.Stamp(), EQoHTTPError);
    }
}

// Whether this machine has an IPv6 loopback to listen on.
bool HaveIPv6Loopback() {
    try {
        platform::TQoTCPListener::Listen("::1", 0);
        return true;
    } catch (const platform::EQoNetworkError&) {
        return false;
    }
}

TEST(HttpTspClientSequence, FailsTheFirstRequestsThenAnswers) {
    const std::string host = HaveIPv6Loopback() ? "::1" : "127.0.0.1";
    test::TsaServerProcess server(
        {"--host", host, "--sequence", "http500*2,reject", "--mode", "ok"});
    std::vector<int> codes;
    for (int i = 0; i < 4; ++i) {
        Client client(server.Url());
        codes.push_back(client.Stamp().Code);
    }
    EXPECT_EQ(codes, (std::vector<int>{TSP_ERROR_HTTP_STATUS, TSP_ERROR_HTTP_STATUS,
                                       TSP_ERROR_NOT_GRANTED, 0}));
}

TEST(HttpTspClientSequence, RefusedServerRaises) {
    test::TsaServerProcess server({"--mode", "refuse"});
    Client client(server.Url());
    try {
        client.Stamp();
        ADD_FAILURE() << "no exception";
    } catch (const EQoHTTPError& e) {
        EXPECT_NE(std::string(e.what()).find("connection refused"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace tessary
