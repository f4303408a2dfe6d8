// Signing through HTTP proxies of the system (tinyproxy and squid), each the only way to the
// local timestamp server: the server is named tsa.invalid, which only the proxy maps to
// 127.0.0.1. The proxy is chosen by the variables, /tp or /tpf, no_proxy goes direct, a proxy
// that refuses the credentials says so, and the Windows build does the same under Wine.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/tcp_socket.h"
#include "signing_run_fixture.h"
#include "support/child_process.h"
#include "support/wine_runner.h"

namespace tessary {
namespace {

using test::CommandResult;
using test::ShellQuote;

uint16_t FreePort() { return platform::TQoTCPListener::Listen("127.0.0.1", 0)->Port(); }

bool Listening(uint16_t port) {
    try {
        platform::TKvSocketAddress address = *platform::NumericHostAddress("127.0.0.1", port);
        platform::TQoTCPSocket::Connect(
            address, std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
        return true;
    } catch (const platform::EQoNetworkError&) {
        return false;
    }
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// tinyproxy or squid on a free loopback port with a configuration, log and Basic credentials of
// its own, mapping tsa.invalid to 127.0.0.1: squid through its hosts file, tinyproxy in a mount
// namespace of its own with a hosts file bound over /etc/hosts. Stopped on destruction.
class LocalProxy {
  public:
    LocalProxy(const std::string& kind, const std::string& user, const std::string& password)
        : FKind(kind), FPort(FreePort()) {
        // The proxies drop root for their own user, which must reach these files.
        std::filesystem::permissions(FDir.Path(), std::filesystem::perms::all);
        const std::string program = kind == "squid" ? "/usr/sbin/squid" : "/usr/bin/tinyproxy";
        if (!std::filesystem::exists(program)) {
            FMissing = program + " is not installed (scripts/setup.sh installs it)";
            return;
        }
        test::WriteTextFile(FDir / "hosts", ReadText("/etc/hosts") + "\n127.0.0.1 tsa.invalid\n");
        std::vector<std::string> argv;
        if (kind == "squid") {
            const std::string hash = test::RunOk("openssl passwd -1 " + ShellQuote(password));
            test::WriteTextFile(FDir / "passwd", user + ":" + hash);
            test::WriteTextFile(
                FDir / "squid.conf",
                "http_port 127.0.0.1:" + std::to_string(FPort) + "\nhosts_file " + FDir / "hosts" +
                    "\ndns_nameservers 127.0.0.1\npinger_enable off\n" +
                    "auth_param basic program /usr/lib/squid/basic_ncsa_auth " + FDir / "passwd" +
                    "\nauth_param basic realm tessary\nacl signers proxy_auth REQUIRED\n"
                    "http_access allow localhost signers\nhttp_access deny all\n"
                    "cache deny all\naccess_log stdio:" +
                    FDir / "access.log" + "\ncache_log " + FDir / "cache.log" + "\npid_filename " +
                    FDir / "squid.pid" + "\ncoredump_dir " + FDir.Path().string() +
                    "\nvisible_hostname localhost\nshutdown_lifetime 0 seconds\n");
            FLog = FDir / "access.log";
            argv = {
                program, "-N", "-n", "tessary" + std::to_string(FPort), "-f", FDir / "squid.conf"};
        } else {
            test::WriteTextFile(FDir / "tinyproxy.conf",
                                "Port " + std::to_string(FPort) +
                                    "\nListen 127.0.0.1\nTimeout 30\nLogFile \"" + FDir / "tp.log" +
                                    "\"\nLogLevel Info\nMaxClients 20\nAllow 127.0.0.1\n" +
                                    "BasicAuth " + user + " " + password + "\n");
            FLog = FDir / "tp.log";
            const CommandResult probe = test::Run("unshare -m true 2>&1");
            if (probe.ExitCode != 0) {
                FMissing = "no mount namespace for tinyproxy's hosts file: " + probe.Out;
                return;
            }
            argv = {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
                    "mount --bind " + ShellQuote(FDir / "hosts") + " /etc/hosts && exec " +
                        program + " -d -c " + ShellQuote(FDir / "tinyproxy.conf")};
        }
        FProcess = std::make_unique<test::ChildProcess>(argv);
        if (!FProcess->WaitUntil([this] { return Listening(FPort); }))
            FMissing = kind + " did not start: " + FProcess->Output();
    }

    // Asked to stop, so that squid takes its helpers and shared memory with it.
    ~LocalProxy() {
        if (!FProcess) return;
        FProcess->Signal(SIGTERM);
        FProcess->WaitUntil([] { return false; });
    }
    LocalProxy(const LocalProxy&) = delete;
    LocalProxy& operator=(const LocalProxy&) = delete;

    const std::string& Missing() const { return FMissing; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(FPort); }
    std::string Log() const { return ReadText(FLog); }

  private:
    test::TempDir FDir;
    std::string FKind;
    uint16_t FPort;
    std::string FLog;
    std::string FMissing;
    std::unique_ptr<test::ChildProcess> FProcess;
};

constexpr const char* kUser = "signer";
// tinyproxy takes letters, digits and "-._" only in its passwords; squid any, so its password
// shows the escapes of the proxy address too.
struct Password {
    const char* Plain;
    const char* InAddress;
};
Password PasswordFor(const std::string& kind) {
    if (kind == "squid") return {"p@ss:word", "p%40ss%3Aword"};
    return {"pass-word.1", "pass-word.1"};
}

TEST(ProxySign, ThroughTinyproxyAndSquidTheOnlyWayToTheServer) {
    test::TempDir dir;
    test::TsaServerProcess tsa;
    const test::SigningIdentity id = test::MakeIdentity("proxy pw");
    const std::string server = "http://tsa.invalid:" + std::to_string(tsa.Port()) + "/";
    for (const std::string kind : {"tinyproxy", "squid"}) {
        SCOPED_TRACE(kind);
        const Password password = PasswordFor(kind);
        LocalProxy proxy(kind, kUser, password.Plain);
        if (!proxy.Missing().empty()) GTEST_SKIP() << proxy.Missing();
        const std::string passwordFile = dir / (kind + "-password.txt");
        test::WriteTextFile(passwordFile, std::string(password.Plain) + "\n");
        const std::string credentials =
            "http://" + std::string(kUser) + ":" + password.InAddress + "@" + proxy.Address();
        struct Way {
            const char* Name;
            std::string Prefix;
            std::vector<std::string> Options;
        } ways[] = {
            {"http_proxy", "env http_proxy=" + ShellQuote(credentials) + " ", {}},
            {"HTTP_PROXY", "env HTTP_PROXY=" + ShellQuote(credentials) + " ", {}},
            {"/tp over a variable", "env http_proxy=http://127.0.0.1:9 ", {"/tp", credentials}},
            {"/tpf", "", {"/tp", "http://signer@" + proxy.Address(), "/tpf", passwordFile}},
        };
        const size_t before = tsa.LogLines().size();
        for (const Way& way : ways) {
            SCOPED_TRACE(way.Name);
            const std::string file = test::CopyPeFixture(dir, "hello64.exe", kind + ".exe");
            std::vector<std::string> args = way.Options;
            for (const auto& a : test::SignArgs(id, server, file)) args.push_back(a);
            const CommandResult r = test::RunTessaryCmd(args, way.Prefix);
            EXPECT_EQ(r.ExitCode, 0) << r.Out;
            EXPECT_EQ(test::OsslsigncodeVerify(file, id, tsa.FixtureDir() + "/ca.crt").ExitCode, 0);
        }
        EXPECT_EQ(tsa.LogLines().size(), before + 4);
        EXPECT_NE(proxy.Log().find("http://tsa.invalid:" + std::to_string(tsa.Port()) + "/"),
                  std::string::npos)
            << proxy.Log();

        // A wrong password: the proxy's refusal in words, the password nowhere, the file as it
        // was.
        const std::string file = test::CopyPeFixture(dir, "hello64.exe", kind + "-refused.exe");
        const ByteArray original = test::ReadFile(file);
        std::vector<std::string> args = {"/tp", "http://signer:not%20it@" + proxy.Address()};
        for (const auto& a : test::SignArgs(id, server, file)) args.push_back(a);
        const CommandResult r = test::RunTessaryCmd(args);
        EXPECT_EQ(r.ExitCode, 1);
        EXPECT_NE(r.Out.find("failed: the proxy " + proxy.Address() +
                             " refused the credentials (HTTP status 40"),
                  std::string::npos)
            << r.Out;
        EXPECT_EQ(r.Out.find("not it"), std::string::npos);
        EXPECT_EQ(r.Out.find("not%20it"), std::string::npos);
        EXPECT_EQ(test::ReadFile(file), original);
        EXPECT_EQ(tsa.LogLines().size(), before + 4);
    }
}

// no_proxy and /tp "" go direct past a proxy that is not there; addresses that cannot be used
// stop the run before any file is touched, without repeating a password.
TEST(ProxySign, NoProxyGoesDirectAndBadSettingsStopTheRun) {
    test::TempDir dir;
    test::TsaServerProcess tsa;
    const test::SigningIdentity id = test::MakeIdentity("proxy pw");
    const std::string deadProxy = test::RefusingUrl();
    const std::string deadAddress = deadProxy.substr(7, deadProxy.size() - 8);
    const std::string viaDead = "env http_proxy=" + ShellQuote(deadProxy) + " ";
    struct Case {
        const char* Name;
        std::string Prefix;
        std::vector<std::string> Options;
        int ExitCode;
        std::string Line;
    } cases[] = {
        {"no_proxy names the host", viaDead + "no_proxy=127.0.0.1 ", {}, 0, ""},
        {"NO_PROXY covers the address", viaDead + "NO_PROXY=localhost,127.0.0.0/8 ", {}, 0, ""},
        {"no_proxy *", viaDead + "no_proxy='*' ", {}, 0, ""},
        {"/tp \"\" goes direct", viaDead, {"/tp", ""}, 0, ""},
        {"the proxy is used otherwise",
         viaDead,
         {},
         1,
         "failed: proxy " + deadAddress + ": cannot connect"},
        {"no_proxy for another port",
         viaDead + "no_proxy=127.0.0.1:1 ",
         {},
         1,
         "failed: proxy " + deadAddress},
        {"https proxy",
         "",
         {"/tp", "https://u:secret@127.0.0.1:3128"},
         1,
         "Error, the proxy address of /tp cannot be used: https: proxies are not supported (no "
         "TLS in this client): https://***@127.0.0.1:3128"},
        {"socks proxy in the variable",
         "env HTTP_PROXY=socks5://u:secret@127.0.0.1:1080 ",
         {},
         1,
         "Error, the proxy address of HTTP_PROXY cannot be used: SOCKS proxies are not supported: "
         "socks5://***@127.0.0.1:1080"},
        {"bad port", "", {"/tp", "http://127.0.0.1:99999"}, 1, "bad port in the proxy address"},
        {"/tpf without a user",
         "",
         {"/tp", "http://127.0.0.1:3128", "/tpf", "-"},
         1,
         "Error, /tpf needs a user name in the proxy address"},
        {"/tt zero",
         "",
         {"/tt", "0"},
         1,
         "Error, /tt takes the seconds one timestamp exchange may last, from 1 to 3600"},
        {"/tt not a number", "", {"/tt", "ten"}, 1, "Error, /tt takes the seconds"},
        {"/tt within range", "", {"/tt", "3600"}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = test::CopyPeFixture(dir, "hello64.exe", "direct.exe");
        const ByteArray original = test::ReadFile(file);
        std::vector<std::string> args = c.Options;
        for (const auto& a : test::SignArgs(id, tsa.Url("/"), file)) args.push_back(a);
        const CommandResult r = test::RunTessaryCmd(args, c.Prefix);
        EXPECT_EQ(r.ExitCode, c.ExitCode) << r.Out;
        EXPECT_NE(r.Out.find(c.Line), std::string::npos) << r.Out;
        EXPECT_EQ(r.Out.find("secret"), std::string::npos) << r.Out;
        if (c.ExitCode == 0)
            EXPECT_EQ(test::OsslsigncodeVerify(file, id, tsa.FixtureDir() + "/ca.crt").ExitCode, 0);
        else
            EXPECT_EQ(test::ReadFile(file), original);
    }
}

TEST(ProxySign, WindowsBuildThroughSquidUnderWine) {
    TESSARY_SKIP_WITHOUT_WINE("TessaryCMD.exe");
    test::TempDir dir;
    test::TsaServerProcess tsa;
    const Password password = PasswordFor("squid");
    LocalProxy proxy("squid", kUser, password.Plain);
    if (!proxy.Missing().empty()) GTEST_SKIP() << proxy.Missing();
    const test::SigningIdentity id = test::MakeIdentity("wine pw");
    const std::string file = test::CopyPeFixture(dir, "hello64.exe", "wine.exe");
    const std::string line = "TessaryCMD.exe /f \"" + test::WinePath(id.Pfx) +
                             "\" /p \"wine pw\" /tp http://" + kUser + ":" + password.InAddress +
                             "@" + proxy.Address() +
                             " /tr http://tsa.invalid:" + std::to_string(tsa.Port()) + "/ \"" +
                             test::WinePath(file) + "\"";
    const CommandResult r = test::RunUnderWine("TessaryCMD.exe", line);
    EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    EXPECT_EQ(test::OsslsigncodeVerify(file, id, tsa.FixtureDir() + "/ca.crt").ExitCode, 0);
    EXPECT_NE(proxy.Log().find("http://tsa.invalid:"), std::string::npos) << proxy.Log();
}

}  // namespace
}  // namespace tessary
