// Signing runs with EC keys: PFX files of openssl pkcs12 -export (default and -legacy protection)
// for P-256, P-384 and P-521 sign PE files through TessaryCMD, timestamped by a local authority
// whose token is signed with ECDSA under an ECDSA-signed chain; osslsigncode, sbverify, pesign,
// pefile, openssl's reading of the SignerInfo and TessaryInspect judge the result. Wine's
// WinVerifyTrust cannot check ECDSA signers (its message verification imports the signer's key
// through the legacy key import, which has no EC keys), which the last test shows on a file
// osslsigncode signed with the same key.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "cli/signing_run_fixture.h"
#include "support/test_support.h"
#include "support/tsa_server_process.h"
#include "support/wine_runner.h"
#include "tsp/tsa_fixtures.h"

namespace tessary {
namespace {

using test::CommandResult;
using test::ShellQuote;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

test::SigningIdentity EcIdentity(const std::string& pfx, const std::string& curve) {
    return {test::EcFixture(pfx + ".pfx"), test::EcFixture(curve + ".crt"), "ec pw"};
}

// The SignerInfo of the file as openssl prints it.
std::string PrintedSignerInfo(const test::TempDir& dir, const std::string& file) {
    const std::string der = dir / "extracted.p7";
    test::RunOk("osslsigncode extract-signature -in " + ShellQuote(file) + " -out " +
                ShellQuote(der) + " >/dev/null 2>&1; true");
    return test::RunOk("openssl pkcs7 -print -inform DER -in " + ShellQuote(der));
}

TEST(EcSignRun, PfxFilesOfEveryCurveSignAndPassTheVerifiers) {
    test::TempDir dir;
    test::TsaServerProcess tsa({"--dir", test::EcFixtures(), "--section", "ec"});
    const struct {
        const char* Pfx;
        const char* Curve;  // fixture name of the certificate
        const char* Key;    // as TessaryInspect names it
        const char* Pe;
    } cases[] = {
        {"p256", "p256", "EC P-256", "hello64.exe"},
        {"p256-legacy", "p256", "EC P-256", "hello32.exe"},
        {"p384", "p384", "EC P-384", "library64.dll"},
        {"p384-legacy", "p384", "EC P-384", "hello64.exe"},
        {"p521", "p521", "EC P-521", "hello64.exe"},
        {"p521-legacy", "p521", "EC P-521", "library32.dll"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Pfx);
        const test::SigningIdentity id = EcIdentity(c.Pfx, c.Curve);
        const std::string file = test::CopyPeFixture(dir, c.Pe, std::string(c.Pfx) + "-" + c.Pe);
        const CommandResult r = test::RunTessaryCmd(
            test::SignArgs(id, tsa.Url("/"), file, "EC signed", "https://e.com/ec"));
        EXPECT_EQ(r.ExitCode, 0) << r.Out;
        EXPECT_EQ(r.Out, "");

        const CommandResult ossl = test::OsslsigncodeVerify(file, id, test::EcFixture("ecca.crt"));
        EXPECT_EQ(ossl.ExitCode, 0) << ossl.Out;
        EXPECT_TRUE(Contains(ossl.Out, "Signature verification: ok")) << ossl.Out;
        EXPECT_TRUE(Contains(ossl.Out, "Timestamp Server Signature verification: ok")) << ossl.Out;
        EXPECT_TRUE(Contains(ossl.Out, "Issuer: /C=DE/O=Tessary Test/CN=Tessary EC TSA Root"))
            << ossl.Out;

        // The signature is named by its digest, without parameters.
        const std::string printed = PrintedSignerInfo(dir, file);
        EXPECT_TRUE(Contains(printed,
                             "digest_enc_alg: \n"
                             "          algorithm: ecdsa-with-SHA256 (1.2.840.10045.4.3.2)\n"
                             "          parameter: <ABSENT>\n"))
            << printed;

        test::InspectVerdict v = test::InspectVerify(file);
        EXPECT_EQ(v.ExitCode, 0) << v.Out;
        EXPECT_EQ(v.Fields["signature"], "ok") << v.Out;
        EXPECT_EQ(v.Fields["key"], c.Key) << v.Out;
        EXPECT_EQ(v.Fields["description"], "EC signed");
        EXPECT_NE(v.Fields["timestamp"], "none") << v.Out;
        EXPECT_EQ(v.Fields["timestamp"].find("invalid"), std::string::npos) << v.Out;
        EXPECT_EQ(v.Fields["checksum"], "ok");

        if (std::string(c.Pe).find("64") != std::string::npos) {
            const CommandResult sb = test::Run("sbverify --cert " + ShellQuote(id.Certificate) +
                                               " " + ShellQuote(file) + " 2>&1");
            EXPECT_EQ(sb.ExitCode, 0) << sb.Out;
        }
        const CommandResult pesign = test::Run("pesign -S -i " + ShellQuote(file) + " 2>&1");
        EXPECT_EQ(pesign.ExitCode, 0) << pesign.Out;
        EXPECT_TRUE(test::PefileChecksumAgrees(file));

        // Another signer's certificate does not verify it.
        const std::string other = std::string(c.Curve) == "p256" ? "p384" : "p256";
        EXPECT_NE(
            test::OsslsigncodeVerify(file, EcIdentity(c.Pfx, other), test::EcFixture("ecca.crt"))
                .ExitCode,
            0);
    }
}

// One changed octet of the ECDSA signature value: every verifier refuses the file.
TEST(EcSignRun, ADamagedEcdsaSignatureIsRefused) {
    test::TempDir dir;
    test::TsaServerProcess tsa({"--dir", test::EcFixtures(), "--section", "ec"});
    const test::SigningIdentity id = EcIdentity("p256", "p256");
    const std::string file = test::CopyPeFixture(dir, "hello64.exe");
    ASSERT_EQ(test::RunTessaryCmd(test::SignArgs(id, tsa.Url("/"), file)).ExitCode, 0);
    // The SignerInfo's signature is the OCTET STRING right after its signature algorithm
    // SEQUENCE { ecdsa-with-SHA256 }.
    ByteArray bytes = test::ReadFile(file);
    const ByteArray algorithm = {0x30, 0x0A, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                 0xCE, 0x3D, 0x04, 0x03, 0x02, 0x04};
    const auto at = std::search(bytes.begin(), bytes.end(), algorithm.begin(), algorithm.end());
    ASSERT_NE(at, bytes.end());
    // The last octet of s, the second INTEGER: the encoding stays DER, the value changes.
    const size_t sequence = static_cast<size_t>(at - bytes.begin()) + algorithm.size() + 1;
    ASSERT_EQ(bytes[sequence], 0x30);
    bytes[sequence + 1 + bytes[sequence + 1]] ^= 0x01;
    const std::string damaged = dir / "damaged.exe";
    test::WriteFile(damaged, bytes);

    EXPECT_NE(test::OsslsigncodeVerify(damaged, id, test::EcFixture("ecca.crt")).ExitCode, 0);
    test::InspectVerdict v = test::InspectVerify(damaged);
    EXPECT_EQ(v.ExitCode, 1) << v.Out;
    EXPECT_EQ(v.Fields["digest"], "ok") << v.Out;
    EXPECT_NE(v.Fields["signature"], "ok") << v.Out;
    EXPECT_NE(test::Run("sbverify --cert " + ShellQuote(id.Certificate) + " " +
                        ShellQuote(damaged) + " 2>&1")
                  .ExitCode,
              0);
}

// The Windows build signs with an EC PFX under Wine as the native one does.
TEST(EcSignRun, WindowsBuildSignsWithAnEcKeyUnderWine) {
    const std::string missing = test::WineMissing("TessaryCMD.exe");
    if (!missing.empty()) GTEST_SKIP() << missing;
    test::PrepareWine();
    test::TempDir dir;
    test::TsaServerProcess tsa({"--dir", test::EcFixtures(), "--section", "ec"});
    const test::SigningIdentity id = EcIdentity("p384-legacy", "p384");
    const std::string file = test::CopyPeFixture(dir, "hello64.exe");
    const std::string line = "TessaryCMD.exe /f \"" + test::WinePath(id.Pfx) + "\" /p \"" +
                             id.Password + "\" /d \"Wine EC\" /tr " + tsa.Url("/") + " \"" +
                             test::WinePath(file) + "\"";
    const CommandResult r = test::RunUnderWine("TessaryCMD.exe", line);
    EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    const CommandResult ossl = test::OsslsigncodeVerify(file, id, test::EcFixture("ecca.crt"));
    EXPECT_EQ(ossl.ExitCode, 0) << ossl.Out;
    test::InspectVerdict v = test::InspectVerify(file);
    EXPECT_EQ(v.ExitCode, 0) << v.Out;
    EXPECT_EQ(v.Fields["key"], "EC P-384") << v.Out;
    EXPECT_EQ(v.Fields["description"], "Wine EC");
}

// WinVerifyTrust under Wine answers TRUST_E_CERT_SIGNATURE for an ECDSA signer, for our file as
// for the one osslsigncode signs with the same key and certificate, while it accepts an RSA
// signer's file (the signing-run tests): Wine cannot check ECDSA, so osslsigncode, sbverify and
// TessaryInspect stand in for it above.
TEST(EcSignRun, WineVerifierCannotCheckEcdsaSigners) {
    test::TempDir dir;
    test::TsaServerProcess tsa({"--dir", test::EcFixtures(), "--section", "ec"});
    const test::SigningIdentity id = EcIdentity("p256", "p256");
    const std::string ours = test::CopyPeFixture(dir, "hello64.exe", "ours.exe");
    ASSERT_EQ(test::RunTessaryCmd(test::SignArgs(id, tsa.Url("/"), ours)).ExitCode, 0);
    const std::string plain = test::CopyPeFixture(dir, "hello64.exe", "plain.exe");
    const std::string theirs = dir / "theirs.exe";
    test::RunOk("osslsigncode sign -pkcs12 " + ShellQuote(id.Pfx) + " -pass " +
                ShellQuote(id.Password) + " -h sha256 -in " + ShellQuote(plain) + " -out " +
                ShellQuote(theirs) + " 2>&1");
    ASSERT_EQ(test::OsslsigncodeVerify(theirs, id, test::EcFixture("ecca.crt")).ExitCode, 0);
    for (const std::string& file : {ours, theirs}) {
        SCOPED_TRACE(file);
        const CommandResult wvt =
            test::WinVerifyTrust(file, {test::EcFixture("p256.der"), test::EcFixture("ecca.der")});
        if (wvt.ExitCode == -1) GTEST_SKIP() << wvt.Err;
        EXPECT_TRUE(Contains(wvt.Out, "WinVerifyTrust: 0x80096004")) << wvt.Out;
    }
}

}  // namespace
}  // namespace tessary
