#include "net/http_proxy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/http_client.h"
#include "support/scripted_http_server.h"

namespace tessary {
namespace {

using net::ParseProxyURL;
using net::TKvHTTPProxy;
using net::TKvProxyBypass;
using test::ScriptedHttpServer;

TEST(HttpProxy, ReadsProxyAddressesAndRefusesOthersWithTheirReason) {
    struct Case {
        const char* Text;
        const char* Host;  // nullptr: refused, with Error in the message
        uint16_t Port;
        const char* User;
        const char* Password;
        const char* Error;
    } cases[] = {
        {"http://proxy.corp:3128", "proxy.corp", 3128, "", "", nullptr},
        {"HTTP://proxy.corp:3128/", "proxy.corp", 3128, "", "", nullptr},
        {"proxy.corp:8080", "proxy.corp", 8080, "", "", nullptr},
        {"proxy.corp", "proxy.corp", 1080, "", "", nullptr},
        {"http://[::1]:3128", "::1", 3128, "", "", nullptr},
        {"http://user:p%40ss%3Aw@10.0.0.1:8000", "10.0.0.1", 8000, "user", "p@ss:w", nullptr},
        {"http://us%20er@proxy:1", "proxy", 1, "us er", "", nullptr},
        {"http://a:b@c@proxy:2", "proxy", 2, "a", "b@c", nullptr},
        {"https://proxy:443", nullptr, 0, "", "", "https: proxies are not supported"},
        {"socks5://proxy:1080", nullptr, 0, "", "", "SOCKS proxies are not supported"},
        {"ftp://proxy", nullptr, 0, "", "", "must be an http: address"},
        {"http://proxy:0", nullptr, 0, "", "", "bad port"},
        {"http://proxy:65536", nullptr, 0, "", "", "bad port"},
        {"http://proxy:", nullptr, 0, "", "", "bad port"},
        {"http://proxy:80x", nullptr, 0, "", "", "bad port"},
        {"http://", nullptr, 0, "", "", "no host"},
        {"http://[::1", nullptr, 0, "", "", "bad proxy address"},
        {"http://[zz]:1", nullptr, 0, "", "", "bad IPv6 address"},
        {"http://u:secret%zz@proxy", nullptr, 0, "", "", "bad %-escape"},
        {"http://:secret@proxy", nullptr, 0, "", "", "no user name"},
        {"http://pro xy:1", nullptr, 0, "", "", "bad host"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        TKvHTTPProxy proxy;
        const std::string error = ParseProxyURL(c.Text, proxy);
        if (c.Host == nullptr) {
            EXPECT_NE(error.find(c.Error), std::string::npos) << error;
            // A refused address is shown without its secret.
            EXPECT_EQ(error.find("secret"), std::string::npos) << error;
            continue;
        }
        ASSERT_EQ(error, "");
        EXPECT_EQ(proxy.Host, c.Host);
        EXPECT_EQ(proxy.Port, c.Port);
        EXPECT_EQ(std::string(proxy.User), c.User);
        EXPECT_EQ(std::string(proxy.Password), c.Password);
        EXPECT_EQ(proxy.Display().find('@'), std::string::npos);
    }
    EXPECT_EQ(net::RedactedProxyURL("http://u:secret@host:1/x"), "http://***@host:1/x");
}

TEST(HttpProxy, NoProxyCoversNamesDomainsAddressesAndPorts) {
    struct Case {
        const char* List;
        const char* Host;
        uint16_t Port;
        bool Covered;
    } cases[] = {
        {"", "tsa.example", 80, false},
        {"*", "tsa.example", 80, true},
        {"localhost, *", "anything", 1, true},
        {"example.com", "example.com", 80, true},
        {"example.com", "tsa.example.com", 80, true},
        {"example.com", "badexample.com", 80, false},
        {".example.com", "example.com", 80, true},
        {".example.com", "a.b.example.com", 80, true},
        {"*.example.com", "a.example.com", 80, true},
        {"EXAMPLE.com.", "Tsa.Example.COM.", 80, true},
        {"example.com:8080", "tsa.example.com", 8080, true},
        {"example.com:8080", "tsa.example.com", 80, false},
        {"a.test,b.test c.test;d.test", "c.test", 80, true},
        {"a.test,,  ,b.test", "b.test", 80, true},
        {"127.0.0.1", "127.0.0.1", 80, true},
        {"127.0.0.1", "127.0.0.2", 80, false},
        {"127.0.0.0/8", "127.200.3.4", 80, true},
        {"10.0.0.0/8", "11.0.0.1", 80, false},
        {"192.168.1.1:3000", "192.168.1.1", 3000, true},
        {"192.168.1.1:3000", "192.168.1.1", 3001, false},
        {"::1", "::1", 80, true},
        {"[::1]", "0:0:0:0:0:0:0:1", 80, true},
        {"[::1]:8080", "::1", 8080, true},
        {"[::1]:8080", "::1", 80, false},
        {"fe80::/10", "fe80::1234", 80, true},
        {"[2001:db8::]/32", "2001:db8:1::5", 80, true},
        {"2001:db8::/32", "2001:db9::5", 80, false},
        {"::ffff:10.1.2.3", "::ffff:10.1.2.3", 80, true},
        {"127.0.0.1", "::1", 80, false},
        {"<local>", "intranet", 80, true},
        {"<local>", "intranet.corp", 80, false},
        {"10.0.0.0/33, bad/prefix, :99999", "10.0.0.1", 80, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.List) + " / " + c.Host + ":" + std::to_string(c.Port));
        EXPECT_EQ(TKvProxyBypass::Parse(c.List).Covers(c.Host, c.Port), c.Covered);
    }
}

// The fake proxy answers like the server would: the request it got shows the form a proxy
// needs (absolute target, the server's Host, the credentials); a host it covers goes direct.
TEST(HttpProxy, RequestsGoToTheProxyInAbsoluteFormWithBasicCredentials) {
    ScriptedHttpServer proxyServer({{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
                                    {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}});
    ScriptedHttpServer direct({{"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\ndirect"}});
    net::TKvProxySetting setting;
    TKvHTTPProxy proxy;
    ASSERT_EQ(ParseProxyURL(
                  "http://user:p%40ss%3Aw@127.0.0.1:" + std::to_string(proxyServer.Port()), proxy),
              "");
    setting.Proxy = proxy;
    setting.Bypass = TKvProxyBypass::Parse("localhost, 127.0.0.1");
    net::TQoHTTPSClient client;
    client.SetProxy(setting);
    client.SetRequestContentType("application/timestamp-query");
    const ByteArray body = {'q'};

    EXPECT_EQ(client.Post("http://tsa.invalid:8080/path?td=sha256", body), 200);
    ASSERT_NE(client.ResponseProxy(), nullptr);
    EXPECT_EQ(client.ResponseProxy()->Display(), "127.0.0.1:" + std::to_string(proxyServer.Port()));
    EXPECT_EQ(client.Post("http://[2001:db8::1]/", body), 200);
    const std::vector<std::string> requests = proxyServer.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].rfind("POST http://tsa.invalid:8080/path?td=sha256 HTTP/1.1\r\n", 0), 0u)
        << requests[0];
    EXPECT_NE(requests[0].find("\r\nHost: tsa.invalid:8080\r\n"), std::string::npos);
    // A refusal can come before the body is sent.
    EXPECT_NE(requests[0].find("\r\nExpect: 100-continue\r\n"), std::string::npos);
    EXPECT_NE(requests[0].find("\r\nProxy-Authorization: Basic dXNlcjpwQHNzOnc=\r\n"),
              std::string::npos)
        << requests[0];
    EXPECT_EQ(requests[1].rfind("POST http://[2001:db8::1]/ HTTP/1.1\r\n", 0), 0u) << requests[1];

    EXPECT_EQ(client.Post(direct.Url("/x"), body), 200);
    EXPECT_EQ(client.ResponseProxy(), nullptr);
    EXPECT_EQ(direct.Requests().at(0).rfind("POST /x HTTP/1.1\r\n", 0), 0u);
    EXPECT_EQ(direct.Requests().at(0).find("Proxy-Authorization"), std::string::npos);
}

TEST(HttpProxy, AProxyThatCannotBeReachedIsNamed) {
    std::unique_ptr<platform::TQoTCPListener> closed =
        platform::TQoTCPListener::Listen("127.0.0.1", 0);
    const uint16_t port = closed->Port();
    closed.reset();
    net::TKvProxySetting setting;
    setting.Proxy.emplace();
    ASSERT_EQ(ParseProxyURL("http://u:secret@127.0.0.1:" + std::to_string(port), *setting.Proxy),
              "");
    net::TQoHTTPSClient client;
    client.SetProxy(setting);
    try {
        client.Post("http://tsa.invalid/", ByteArray{'q'});
        ADD_FAILURE() << "no error";
    } catch (const net::EQoHTTPError& e) {
        const std::string message = e.what();
        EXPECT_EQ(message.rfind("proxy 127.0.0.1:" + std::to_string(port) + ": cannot connect", 0),
                  0u)
            << message;
        EXPECT_EQ(message.find("secret"), std::string::npos);
    }
}

}  // namespace
}  // namespace tessary
