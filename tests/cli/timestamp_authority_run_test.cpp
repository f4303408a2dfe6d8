// The signing run against local servers whose tokens come from signers that are no proper
// time-stamping authority (openssl ts -reply with an expired signer, a self-signed one, or the
// real signer beside a CA that did not issue it): each such server fails with the reason in its
// line, the next server is asked, and with no good server the run ends in 00002418 with the
// file as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cli/signing_run_fixture.h"
#include "support/test_support.h"
#include "support/tsa_server_process.h"
#include "tsp/tsa_fixtures.h"

namespace tessary {
namespace {

using test::CommandResult;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(TimestampAuthorityRun, TokensOfWrongSignersFailWithTheirReason) {
    test::TempDir dir;
    const test::SigningIdentity id = test::MakeIdentity("pw");
    const std::string file = test::CopyPeFixture(dir, "hello64.exe");
    const ByteArray before = test::ReadFile(file);
    const struct {
        const char* Section;
        const char* Reason;
    } cases[] = {
        {"expired", "the timestamp signer's certificate is not valid at the time of the timestamp"},
        {"selfsigned", "the timestamp signer's certificate is self-signed"},
        {"fakechain", "the certificate chain of the timestamp signer does not verify"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Section);
        test::TsaServerProcess wrong({"--dir", test::TsaSignerFixtures(), "--section", c.Section});
        const CommandResult r =
            test::RunTessaryCmd({"/f", id.Pfx, "/p", id.Password, "/tr", wrong.Url("/"), file});
        EXPECT_EQ(r.ExitCode, 1) << r.Out;
        EXPECT_TRUE(Contains(r.Out, "Timestamp server " + wrong.Url("/") + " failed: " + c.Reason))
            << r.Out;
        EXPECT_TRUE(Contains(r.Out, "Error : " + file + " 00002418\n")) << r.Out;
        EXPECT_EQ(test::ReadFile(file), before);
    }

    // A wrong server first, then the real one: signed, with the real TSA's token.
    test::TsaServerProcess wrong({"--dir", test::TsaSignerFixtures(), "--section", "selfsigned"});
    test::TsaServerProcess good;
    const CommandResult r = test::RunTessaryCmd(
        {"/f", id.Pfx, "/p", id.Password, "/tr", wrong.Url("/"), "/tr", good.Url("/"), file});
    EXPECT_EQ(r.ExitCode, 0) << r.Out;
    EXPECT_TRUE(Contains(r.Out, "Timestamp server " + wrong.Url("/") + " failed: ")) << r.Out;
    const CommandResult ossl = test::OsslsigncodeVerify(file, id, good.FixtureDir() + "/ca.crt");
    EXPECT_EQ(ossl.ExitCode, 0) << ossl.Out;
    EXPECT_TRUE(Contains(ossl.Out, "Timestamp Server Signature verification: ok")) << ossl.Out;
    const test::InspectVerdict verdict = test::InspectVerify(file);
    EXPECT_EQ(verdict.ExitCode, 0) << verdict.Out;
}

// A TSA folder whose sections answer through the real TSA's key with a weak digest over the
// signed attributes: what openssl ts -reply makes with signer_digest sha1 or md5.
std::string WeakDigestTsaFolder(const test::TempDir& dir) {
    const std::string folder = dir / "weak-tsa";
    std::filesystem::create_directories(folder);
    test::WriteFile(folder + "/done", ByteArray());
    test::WriteFile(folder + "/tsaserial", ByteArray{'0', '1', '\n'});
    std::string config = "[tsa]\ndefault_tsa = sha1\n";
    for (const char* digest : {"sha1", "md5"})
        config +=
            std::string("[") + digest + "]\ndir = " + folder + "\nserial = " + folder +
            "/tsaserial\ncrypto_device = builtin\nsigner_cert = " + test::TsaFixture("tsa.crt") +
            "\ncerts = " + test::TsaFixture("ca.crt") +
            "\nsigner_key = " + test::TsaFixture("tsa.key") + "\nsigner_digest = " + digest +
            "\ndefault_policy = 1.2.3.4.1\ndigests = sha256\naccuracy = secs:1\n"
            "ordering = no\ntsa_name = no\ness_cert_id_chain = no\n"
            "ess_cert_id_alg = sha256\n";
    test::WriteFile(folder + "/tsa.cnf", ByteArray(config.begin(), config.end()));
    return folder;
}

// Tokens whose signed attributes are digested with SHA-1 or MD5 are refused with their reason,
// and the run goes on to the next server.
TEST(TimestampAuthorityRun, TokensWithWeakDigestsFailAndTheNextServerIsAsked) {
    test::TempDir dir;
    const test::SigningIdentity id = test::MakeIdentity("pw");
    const std::string file = test::CopyPeFixture(dir, "hello64.exe");
    const std::string folder = WeakDigestTsaFolder(dir);
    test::TsaServerProcess sha1({"--dir", folder, "--section", "sha1"});
    test::TsaServerProcess md5({"--dir", folder, "--section", "md5"});
    test::TsaServerProcess good;
    const CommandResult r =
        test::RunTessaryCmd({"/f", id.Pfx, "/p", id.Password, "/tr", sha1.Url("/"), "/tr",
                             md5.Url("/"), "/tr", good.Url("/"), file});
    EXPECT_EQ(r.ExitCode, 0) << r.Out;
    for (const auto& [server, name] : {std::pair{&sha1, "SHA-1"}, std::pair{&md5, "MD5"}})
        EXPECT_TRUE(Contains(r.Out, "Timestamp server " + server->Url("/") +
                                        " failed: the signed attributes of the timestamp token "
                                        "are digested with " +
                                        name + ", which is too weak\n"))
            << r.Out;
    const CommandResult ossl = test::OsslsigncodeVerify(file, id, good.FixtureDir() + "/ca.crt");
    EXPECT_EQ(ossl.ExitCode, 0) << ossl.Out;
}

}  // namespace
}  // namespace tessary
