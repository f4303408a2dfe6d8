#include "cli/timestamp_connection.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <string>

#include "support/test_support.h"

namespace tessary {
namespace {

// Where the proxy comes from: /tp over the variables, the lower-case variable over the
// upper-case one, no_proxy for every source, /tpf for the password.
TEST(TimestampConnection, ProxyFromTheOptionThenTheVariables) {
    test::TempDir dir;
    const std::string passwordFile = dir / "pw.txt";
    test::WriteTextFile(passwordFile, "from file\n");
    struct Case {
        const char* Name;
        std::map<std::string, std::string> Environment;
        TKvConnectionOptions Options;
        const char* Proxy;  // Display() of the proxy, "" for direct
        const char* Password;
        const char* DirectHost;  // a host no_proxy covers, or nullptr
    } cases[] = {
        {"nothing set", {}, {}, "", "", nullptr},
        {"http_proxy", {{"http_proxy", "http://a:1"}}, {}, "a:1", "", nullptr},
        {"HTTP_PROXY", {{"HTTP_PROXY", "http://b:2"}}, {}, "b:2", "", nullptr},
        {"lower case first",
         {{"http_proxy", "a:1"}, {"HTTP_PROXY", "b:2"}},
         {},
         "a:1",
         "",
         nullptr},
        {"an empty variable is no proxy",
         {{"http_proxy", ""}, {"HTTP_PROXY", "b:2"}},
         {},
         "",
         "",
         nullptr},
        {"/tp over the variables",
         {{"http_proxy", "a:1"}},
         {std::nullopt, SecureString("http://u:p@c:3"), std::nullopt},
         "c:3",
         "p",
         nullptr},
        {"/tp \"\" goes direct",
         {{"http_proxy", "a:1"}},
         {std::nullopt, SecureString(), std::nullopt},
         "",
         "",
         nullptr},
        {"no_proxy with /tp",
         {{"no_proxy", "tsa.example"}},
         {std::nullopt, SecureString("c:3"), std::nullopt},
         "c:3",
         "",
         "www.tsa.example"},
        {"NO_PROXY",
         {{"http_proxy", "a:1"}, {"NO_PROXY", "10.0.0.0/8"}},
         {},
         "a:1",
         "",
         "10.1.2.3"},
        {"/tpf replaces the password",
         {},
         {std::nullopt, SecureString("http://u:p@c:3"), passwordFile},
         "c:3",
         "from file",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        for (const char* name : {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY"})
            unsetenv(name);
        for (const auto& [name, value] : c.Environment) setenv(name.c_str(), value.c_str(), 1);
        TKvTimestampConnection connection;
        ASSERT_EQ(ChooseTimestampConnection(c.Options, connection), "");
        const auto& proxy = connection.Proxy.Proxy;
        EXPECT_EQ(proxy ? proxy->Display() : "", c.Proxy);
        if (proxy) {
            EXPECT_EQ(std::string(proxy->Password), c.Password);
        }
        if (c.DirectHost) {
            net::TKvHTTPURL url;
            url.Host = c.DirectHost;
            EXPECT_EQ(connection.Proxy.For(url), nullptr);
            url.Host = "elsewhere.test";
            EXPECT_NE(connection.Proxy.For(url), nullptr);
        }
    }
    for (const char* name : {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY"}) unsetenv(name);
}

TEST(TimestampConnection, TtSetsTheExchangeAndBoundsTheConnection) {
    const std::pair<const char*, int> cases[] = {
        {"1", 1000}, {"5", 5000}, {"60", 60000}, {"3600", 3600000}};
    for (const auto& [text, ms] : cases) {
        SCOPED_TRACE(text);
        TKvConnectionOptions options;
        options.ExchangeSeconds = text;
        TKvTimestampConnection connection;
        ASSERT_EQ(ChooseTimestampConnection(options, connection), "");
        EXPECT_EQ(connection.ExchangeTimeoutMs, ms);
        EXPECT_EQ(connection.ConnectTimeoutMs, std::min(ms, 10000));
    }
    for (const char* bad : {"0", "3601", "", "-1", "1.5", "99999", " 5"}) {
        TKvConnectionOptions options;
        options.ExchangeSeconds = bad;
        TKvTimestampConnection connection;
        EXPECT_NE(ChooseTimestampConnection(options, connection), "") << bad;
    }
}

}  // namespace
}  // namespace tessary
