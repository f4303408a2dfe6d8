// Signing with EC keys on a SoftHSM2 token through the TessaryCMD binary: P-256 and P-384 keys
// sign through CKM_ECDSA over the digest, the token's r||s goes out as DER, and the files pass
// osslsigncode, sbverify and TessaryInspect; a certificate of another EC key is refused at the
// first signature, leaving the file as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/signing_run_fixture.h"
#include "support/test_support.h"
#include "support/token_fixtures.h"
#include "support/tsa_server_process.h"
#include "tsp/tsa_fixtures.h"

namespace tessary {
namespace {

using test::CommandResult;
using test::ShellQuote;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

CommandResult SignWithKey(const test::SoftHsmStore& store, const std::string& label,
                          const test::TsaServerProcess& tsa, const std::string& file) {
    return test::RunTessaryCmd(
        {"/k", "pkcs11:token=Release;object=" + label, "/km", test::SoftHsmStore::Module(), "/p",
         "1234", "/d", "EC token", "/tr", tsa.Url("/"), file},
        store.Env());
}

TEST(EcTokenSign, P256AndP384KeysSignThroughCkmEcdsa) {
    if (const std::string missing = test::SoftHsmStore::Missing(); !missing.empty())
        GTEST_SKIP() << missing;
    test::TempDir dir;
    test::TsaServerProcess tsa({"--dir", test::EcFixtures(), "--section", "ec"});
    test::SoftHsmStore store;
    store.InitToken("Release");
    const struct {
        const char* Name;
        const char* Id;
        const char* Key;
    } keys[] = {{"p256", "01", "EC P-256"}, {"p384", "02", "EC P-384"}};
    for (const auto& k : keys) {
        store.ImportKey("Release", test::EcFixture(std::string(k.Name) + ".key"), k.Name, k.Id);
        store.WriteCertificate("Release", test::EcFixture(std::string(k.Name) + ".der"), k.Name,
                               k.Id);
    }
    for (const auto& k : keys) {
        SCOPED_TRACE(k.Name);
        const std::string file =
            test::CopyPeFixture(dir, "hello64.exe", k.Name + std::string(".exe"));
        const CommandResult r = SignWithKey(store, k.Name, tsa, file);
        EXPECT_EQ(r.ExitCode, 0) << r.Out;
        EXPECT_EQ(r.Out, "");
        const test::SigningIdentity id{"", test::EcFixture(std::string(k.Name) + ".crt"), ""};
        const CommandResult ossl = test::OsslsigncodeVerify(file, id, test::EcFixture("ecca.crt"));
        EXPECT_EQ(ossl.ExitCode, 0) << ossl.Out;
        EXPECT_TRUE(Contains(ossl.Out, "Timestamp Server Signature verification: ok")) << ossl.Out;
        const CommandResult sb = test::Run("sbverify --cert " + ShellQuote(id.Certificate) + " " +
                                           ShellQuote(file) + " 2>&1");
        EXPECT_EQ(sb.ExitCode, 0) << sb.Out;
        test::InspectVerdict v = test::InspectVerify(file);
        EXPECT_EQ(v.ExitCode, 0) << v.Out;
        EXPECT_EQ(v.Fields["signature"], "ok") << v.Out;
        EXPECT_EQ(v.Fields["key"], k.Key) << v.Out;
        EXPECT_EQ(v.Fields["description"], "EC token");
        EXPECT_TRUE(test::PefileChecksumAgrees(file));
    }
}

// A P-256 key beside the certificate of another key, of another curve or of the same one: the
// first signature shows it, and the file stays as it was.
TEST(EcTokenSign, CertificateOfAnotherEcKeyIsRefused) {
    if (const std::string missing = test::SoftHsmStore::Missing(); !missing.empty())
        GTEST_SKIP() << missing;
    test::TempDir dir;
    test::TsaServerProcess tsa({"--dir", test::EcFixtures(), "--section", "ec"});
    test::RunOk(
        "OPENSSL_CONF=/dev/null openssl req -x509 -newkey ec -pkeyopt "
        "ec_paramgen_curve:P-256 -nodes -keyout " +
        ShellQuote(dir / "other.pem") + " -subj /CN=other -days 2 -outform DER -out " +
        ShellQuote(dir / "other.der") + " 2>/dev/null");
    test::SoftHsmStore store;
    store.InitToken("Release");
    const struct {
        const char* Label;
        const char* Id;
        std::string Certificate;
        const char* Why;
    } cases[] = {
        {"curve", "05", test::EcFixture("p521.der"), "is 64 bytes long, where the P-521 key"},
        {"point", "06", dir / "other.der", "does not verify with the certificate's public key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        store.ImportKey("Release", test::EcFixture("p256.key"), c.Label, c.Id);
        store.WriteCertificate("Release", c.Certificate, c.Label, c.Id);
        const std::string file = test::CopyPeFixture(dir, "hello64.exe");
        const ByteArray before = test::ReadFile(file);
        const CommandResult r = SignWithKey(store, c.Label, tsa, file);
        EXPECT_EQ(r.ExitCode, 1) << r.Out;
        EXPECT_TRUE(Contains(
            r.Out, "the certificate does not belong to the key \"" + std::string(c.Label) + "\": "))
            << r.Out;
        EXPECT_TRUE(Contains(r.Out, c.Why)) << r.Out;
        EXPECT_EQ(test::ReadFile(file), before);
    }
}

}  // namespace
}  // namespace tessary
