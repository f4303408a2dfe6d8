// The whole signing run through the TessaryCMD binary: a local RFC 3161 server, PFX files from an
// independent writer, and the independent verifiers over the result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/sign_file.h"
#include "cli/signing_run_fixture.h"
#include "support/der_edit.h"
#include "support/scripted_http_server.h"
#include "support/test_support.h"
#include "support/tsa_server_process.h"
#include "support/wine_runner.h"

namespace tessary {
namespace {

using test::CommandResult;
using test::ReadFile;

const std::string kBadPfx = "Error, cannot open PFX file (check your password!)\n";
const std::string kExpiry = "*************** Your certificate will expire in less than 30 days!\n";
const std::string kNotPe =
    " is not a PE file (an .exe, .dll or .sys image): it cannot carry a signature\n";

// Every verifier we have accepts the file as signed by id, with the local TSA's timestamp.
void ExpectVerifiedSignature(const std::string& file, const test::SigningIdentity& id,
                             const std::string& tsaCa, const std::string& description,
                             const std::string& url) {
    CommandResult ossl = test::OsslsigncodeVerify(file, id, tsaCa);
    EXPECT_EQ(ossl.ExitCode, 0) << ossl.Out;
    EXPECT_NE(ossl.Out.find("Timestamp"), std::string::npos) << ossl.Out;
    EXPECT_NE(ossl.Out.find("Succeeded"), std::string::npos) << ossl.Out;

    test::InspectVerdict v = test::InspectVerify(file);
    EXPECT_EQ(v.ExitCode, 0) << v.Out;
    EXPECT_EQ(v.Fields["signatures"], "1") << v.Out;
    EXPECT_EQ(v.Fields["digest"], "ok");
    EXPECT_EQ(v.Fields["signature"], "ok");
    EXPECT_EQ(v.Fields["description"], description);
    EXPECT_EQ(v.Fields["url"], url);
    EXPECT_NE(v.Fields["timestamp"], "none");
    EXPECT_EQ(v.Fields["checksum"], "ok");

    CommandResult sb = test::Run("sbverify --cert " + test::ShellQuote(id.Certificate) + " " +
                                 test::ShellQuote(file) + " 2>&1");
    EXPECT_EQ(sb.ExitCode, 0) << sb.Out;
    CommandResult pesign = test::Run("pesign -S -i " + test::ShellQuote(file) + " 2>&1");
    EXPECT_EQ(pesign.ExitCode, 0) << pesign.Out;
    EXPECT_NE(pesign.Out.find("certificate address"), std::string::npos) << pesign.Out;
    EXPECT_TRUE(test::PefileChecksumAgrees(file));
}

TEST(SignRun, SignsTimestampsAndResignsWithOneSignature) {
    test::TempDir dir;
    test::TsaServerProcess tsa;
    const test::SigningIdentity id = test::MakeIdentity("secret pw");
    const std::string tsaCa = tsa.FixtureDir() + "/ca.crt";
    for (const char* fixture : {"hello64.exe", "hello32.exe", "library64.dll"}) {
        SCOPED_TRACE(fixture);
        const std::string file = test::CopyPeFixture(dir, fixture);
        CommandResult r = test::RunTessaryCmd(
            test::SignArgs(id, tsa.Url("/?td=sha256"), file, "Tessary ütest", "https://e.com/x"));
        EXPECT_EQ(r.ExitCode, 0) << r.Out;
        EXPECT_EQ(r.Out, "");
        ExpectVerifiedSignature(file, id, tsaCa, "Tessary ütest", "https://e.com/x");

        // Signed again: the old signature is replaced, not added to.
        r = test::RunTessaryCmd(test::SignArgs(id, tsa.Url("/"), file, "", ""));
        EXPECT_EQ(r.ExitCode, 0) << r.Out;
        ExpectVerifiedSignature(file, id, tsaCa, "", "");
    }
    // Every request reached the server as an RFC 3161 query.
    const auto log = tsa.LogLines();
    ASSERT_EQ(log.size(), 6u);
    for (const auto& line : log) {
        ASSERT_GE(line.size(), 5u);
        EXPECT_EQ(line[1], "POST");
        EXPECT_EQ(line[3], "application/timestamp-query");
    }
    EXPECT_EQ(log[0][2], "/?td=sha256");
}

TEST(SignRun, TriesTimestampServersInOrder) {
    test::TempDir dir;
    test::TsaServerProcess good;
    const test::SigningIdentity id = test::MakeIdentity("pw");
    const std::string file = test::CopyPeFixture(dir, "hello64.exe");
    const std::string refused = test::RefusingUrl();

    CommandResult r = test::RunTessaryCmd(
        {"/f", id.Pfx, "/p", id.Password, "/tr", refused, "/tr", good.Url("/"), file});
    EXPECT_EQ(r.ExitCode, 0) << r.Out;
    size_t failures = 0;
    for (size_t at = 0;
         (at = r.Out.find("Timestamp server " + refused + " failed: ", at)) != std::string::npos;
         ++at)
        ++failures;
    EXPECT_EQ(failures, 3u) << r.Out;
    EXPECT_EQ(test::OsslsigncodeVerify(file, id, good.FixtureDir() + "/ca.crt").ExitCode, 0);

    // Every server failing: the timestamp error line, and the file as it was.
    test::TsaServerProcess broken({"--mode", "http404"});
    const ByteArray before = ReadFile(file);
    r = test::RunTessaryCmd(
        {"/f", id.Pfx, "/p", id.Password, "/tr", broken.Url("/"), "/tr", refused, file});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Out.find("Timestamp server " + broken.Url("/") + " failed: HTTP status 404"),
              std::string::npos)
        << r.Out;
    const std::string last = "Error : " + file + " 00002418\n";
    ASSERT_GE(r.Out.size(), last.size());
    EXPECT_EQ(r.Out.substr(r.Out.size() - last.size()), last) << r.Out;
    EXPECT_EQ(ReadFile(file), before);
}

// Each failed attempt is one line, whatever raised it; an answer that cannot be used moves on
// to the next server at once.
TEST(SignRun, EachFailedTimestampAttemptIsOneLine) {
    test::TempDir dir;
    const test::SigningIdentity id = test::MakeIdentity("pw");
    const std::string file = test::CopyPeFixture(dir, "hello64.exe");
    test::ScriptedHttpServer secure(
        {{"HTTP/1.1 301 Moved\r\nLocation: https://127.0.0.1/\r\nContent-Length: 0\r\n\r\n"}});
    test::TsaServerProcess garbage({"--mode", "garbage"});
    CommandResult r = test::RunTessaryCmd(
        {"/f", id.Pfx, "/p", id.Password, "/tr", secure.Url("/"), "/tr", garbage.Url("/"), file});
    EXPECT_EQ(r.ExitCode, 1);
    std::vector<std::string> lines;
    for (size_t at = 0; at < r.Out.size();) {
        const size_t end = r.Out.find('\n', at);
        lines.push_back(r.Out.substr(at, end - at));
        at = end == std::string::npos ? r.Out.size() : end + 1;
    }
    ASSERT_EQ(lines.size(), 3u) << r.Out;
    EXPECT_EQ(
        lines[0].rfind("Timestamp server " + secure.Url("/") + " failed: HTTP redirect refused", 0),
        0u);
    EXPECT_EQ(lines[1].rfind("Timestamp server " + garbage.Url("/") + " failed: ", 0), 0u);
    EXPECT_EQ(lines[2], "Error : " + file + " 00002418");
    EXPECT_EQ(secure.Requests().size(), 1u);
    EXPECT_EQ(garbage.LogLines().size(), 1u);
}

TEST(SignRun, FailuresPrintTheirLineAndChangeNothing) {
    test::TempDir dir;
    test::TsaServerProcess tsa;
    const test::SigningIdentity id = test::MakeIdentity("right");
    const test::SigningIdentity keyless = test::MakeIdentity("right", 365, false);
    const std::string pe = test::CopyPeFixture(dir, "hello64.exe", "target.exe");
    std::string text;
    while (text.size() < 4096) text += "this is not a program\n";
    test::WriteTextFile(dir / "text.exe", text);
    ByteArray mzOnly = ReadFile(pe);
    mzOnly.resize(512);
    mzOnly[0x3C] = 0x00;
    mzOnly[0x3D] = 0x01;  // e_lfanew 0x100, where no PE signature is
    test::WriteFile(dir / "mz.exe", mzOnly);
    const std::string url = tsa.Url("/");

    struct Case {
        const char* Name;
        std::vector<std::string> Args;
        std::string Expected;  // whole output; empty: only the exit code and file are checked
        std::string Prefix = "";
    } cases[] = {
        {"PFX file missing", {"/f", dir / "none.pfx", "/p", "x", "/tr", url, pe}, ""},
        {"wrong password",
         {"/f", id.Pfx, "/p", "wrong", "/tr", url, pe},
         kBadPfx + "Error, the password is wrong for " + id.Pfx + "\n"},
        {"empty password for a protected PFX",
         {"/f", id.Pfx, "/tr", url, pe},
         kBadPfx + "Error, the password is wrong for " + id.Pfx +
             " (no password was given; give it with /p, /pf or TESSARY_PASSWORD)\n"},
        {"not a PE file",
         {"/f", id.Pfx, "/p", "right", "/tr", url, dir / "text.exe"},
         "Error : " + (dir / "text.exe") +
             " cannot open file for signing. Is it locked? - 00002406\n" +
             "Error : " + (dir / "text.exe") + kNotPe},
        {"MZ without PE header",
         {"/f", id.Pfx, "/p", "right", "/tr", url, dir / "mz.exe"},
         "Error : " + (dir / "mz.exe") +
             " cannot open file for signing. Is it locked? - 00002407\n" +
             "Error : " + (dir / "mz.exe") + kNotPe},
        {"certificate without private key",
         {"/f", keyless.Pfx, "/p", "right", "/tr", url, pe},
         "Error : " + pe + " 0000240F\n" + "Error : " + pe + " " + keyless.Pfx +
             " holds no private key for the certificate \"Tessary Test Signer\": export the PFX "
             "again with its private key\n"},
        {"timestamp failure", {"/f", id.Pfx, "/p", "right", "/tr", test::RefusingUrl(), pe}, ""},
        {"file locked by another process",
         {"/f", id.Pfx, "/p", "right", "/tr", url, pe},
         "Error : " + pe + " cannot open file for signing. Is it locked? - 00002402\n" +
             "Error : " + pe + " cannot be opened for writing: Cannot open file \"" + pe +
             "\". Resource temporarily unavailable\n",
         // A writer holding an exclusive lock on the whole file while we run.
         test::Python() +
             " -c 'import fcntl,os,subprocess,sys; f=open(sys.argv[1],\"r+b\"); "
             "fcntl.lockf(f, fcntl.LOCK_EX); "
             "sys.exit(subprocess.call(sys.argv[2:]))' " +
             test::ShellQuote(pe) + " "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string target = c.Args.back();
        const ByteArray before = ReadFile(target);
        CommandResult r = test::RunTessaryCmd(c.Args, c.Prefix);
        EXPECT_EQ(r.ExitCode, 1) << r.Out;
        if (!c.Expected.empty()) {
            EXPECT_EQ(r.Out, c.Expected);
        }
        EXPECT_EQ(r.Err, "");
        EXPECT_EQ(ReadFile(target), before);
    }
}

TEST(SignRun, MissingPfxAndTimestampFailureMessages) {
    test::TempDir dir;
    const test::SigningIdentity id = test::MakeIdentity("pw");
    const std::string pe = test::CopyPeFixture(dir, "hello64.exe");
    CommandResult r = test::RunTessaryCmd({"/f", dir / "none.pfx", "/p", "pw", pe});
    EXPECT_EQ(r.ExitCode, 1);
    // One line, the platform's message naming the file.
    EXPECT_NE(r.Out.find("none.pfx"), std::string::npos) << r.Out;
    EXPECT_EQ(r.Out.find('\n'), r.Out.size() - 1) << r.Out;

    r = test::RunTessaryCmd({"/f", id.Pfx, "/p", "pw", "/tr", test::RefusingUrl(), pe});
    EXPECT_EQ(r.ExitCode, 1);
    const std::string last = "Error : " + pe + " 00002418\n";
    ASSERT_GE(r.Out.size(), last.size());
    EXPECT_EQ(r.Out.substr(r.Out.size() - last.size()), last) << r.Out;
}

// A PFX whose MAC names more iterations than a load spends is refused with a line that says so
// after the usual one: the password was never tried.
TEST(SignRun, APfxWithTooManyIterationsSaysSo) {
    test::TempDir dir;
    const test::SigningIdentity id = test::MakeIdentity("pw");
    const std::string pe = test::CopyPeFixture(dir, "hello64.exe");
    test::TDerNode pfx = test::TDerNode::Parse(test::ReadFile(id.Pfx));
    test::TDerNode& macData = pfx.At({2});
    test::TDerNode count;
    count.Identifier = {0x02};
    count.Content = {0x7F, 0xFF, 0xFF, 0xFF};
    if (macData.Children.size() == 3)
        macData.Children[2] = count;
    else
        macData.Children.push_back(count);
    const std::string heavy = dir / "heavy.pfx";
    test::WriteFile(heavy, pfx.Encode());
    const CommandResult r = test::RunTessaryCmd({"/f", heavy, "/p", "pw", pe});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Out, "Error, cannot open PFX file (check your password!)\nError, " + heavy +
                         " asks for more key derivation iterations than this tool spends "
                         "(10000000 per derivation), so the password was not tried\n");
}

// A certificate that is still valid signs with the warning when it ends within 30 days (one
// that has ended is refused before any file is touched: see the signer refusals).
TEST(SignRun, WarnsAboutExpiryAndSignsAllTheSame) {
    test::TempDir dir;
    test::TsaServerProcess tsa;
    struct Case {
        const char* Name;
        double ValidDays;
        bool Warning;
    } cases[] = {
        {"31 more days", 31, false},
        {"29 more days", 29, true},
        {"10 more days", 10, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const test::SigningIdentity id = test::MakeIdentity("pw", c.ValidDays);
        const std::string file = test::CopyPeFixture(dir, "hello64.exe");
        CommandResult r = test::RunTessaryCmd(test::SignArgs(id, tsa.Url("/"), file));
        EXPECT_EQ(r.ExitCode, 0) << r.Out;
        EXPECT_EQ(r.Out, c.Warning ? kExpiry : "");
        EXPECT_EQ(test::InspectVerify(file).ExitCode, 0);
        const CommandResult verdict =
            test::OsslsigncodeVerify(file, id, tsa.FixtureDir() + "/ca.crt");
        EXPECT_EQ(verdict.ExitCode, 0) << verdict.Out;
    }
}

TEST(SignRun, ExpiryWarningComparesCalendarDays) {
    const TDateTime now = 46372.5;  // noon
    EXPECT_FALSE(CertificateExpiresSoon(now, now + 31));
    EXPECT_TRUE(CertificateExpiresSoon(now, now + 29));
    EXPECT_TRUE(CertificateExpiresSoon(now, now - 1));
    // Less than 720 hours away but on the same calendar day as now + 720 hours: no warning.
    EXPECT_FALSE(CertificateExpiresSoon(now, now + 30 - 0.25));
    EXPECT_TRUE(CertificateExpiresSoon(now, now + 30 - 0.75));
}

TEST(SignRun, WindowsBuildSignsUnderWine) {
    const std::string missing = test::WineMissing("TessaryCMD.exe");
    if (!missing.empty()) GTEST_SKIP() << missing;
    test::PrepareWine();
    test::TempDir dir;
    test::TsaServerProcess tsa;
    const test::SigningIdentity id = test::MakeIdentity("wine pw");
    std::filesystem::create_directories(dir.Path() / "Release Builds ñ");
    const std::string file = test::CopyPeFixture(dir, "hello64.exe", "Release Builds ñ/Äpp 1.exe");
    const std::string line = "TessaryCMD.exe /f \"" + test::WinePath(id.Pfx) +
                             "\" /p \"wine pw\" " + "/d \"Wine run\" /du https://e.com/w /tr " +
                             tsa.Url("/") + " \"" + test::WinePath(file) + "\"";
    CommandResult r = test::RunUnderWine("TessaryCMD.exe", line);
    EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    ExpectVerifiedSignature(file, id, tsa.FixtureDir() + "/ca.crt", "Wine run", "https://e.com/w");
}

}  // namespace
}  // namespace tessary
