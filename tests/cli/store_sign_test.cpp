// Signing with keys of the Windows certificate store and of a named CSP key container: the
// Windows build under Wine, in a Wine prefix of the test's own whose stores a fixture tool fills
// from PFX files; the signed files judged by osslsigncode, TessaryInspect and WinVerifyTrust.
// On this system the same options get their line.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli/signing_run_fixture.h"
#include "support/test_support.h"
#include "support/tsa_server_process.h"
#include "support/wine_runner.h"
#include "tsp/tsa_fixtures.h"

namespace tessary {
namespace {

using test::CommandResult;
using test::ReadFile;
using test::ShellQuote;

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A copy of the shared Wine prefix for one test, made the prefix of every Wine run of the
// process while the object lives; its server is stopped and the copy removed at the end.
class OwnWinePrefix {
  public:
    OwnWinePrefix() {
        test::PrepareWine();
        const char* shared = std::getenv("WINEPREFIX");
        const char* home = std::getenv("HOME");
        const std::string from = shared && *shared
                                     ? std::string(shared)
                                     : std::string(home ? home : "/tmp") + "/.wine-tessary";
        FPath = FDir / "prefix";
        test::RunOk("cp -a " + ShellQuote(from) + " " + ShellQuote(FPath));
        if (shared) FOld = shared;
        ::setenv("WINEPREFIX", FPath.c_str(), 1);
    }
    ~OwnWinePrefix() {
        test::Run("env WINEPREFIX=" + ShellQuote(FPath) + " wineserver -k 2>/dev/null");
        if (FOld.empty())
            ::unsetenv("WINEPREFIX");
        else
            ::setenv("WINEPREFIX", FOld.c_str(), 1);
    }
    OwnWinePrefix(const OwnWinePrefix&) = delete;
    OwnWinePrefix& operator=(const OwnWinePrefix&) = delete;

    // The store fixture tool with these arguments; standard output in Out.
    CommandResult Fixture(const std::string& arguments) const {
        return test::Run("env WINEDEBUG=-all WINEPREFIX=" + ShellQuote(FPath) + " wine " +
                         ShellQuote(test::FixtureDir() + "/wine/cert_store_fixture.exe") + " " +
                         arguments);
    }

  private:
    test::TempDir FDir;
    std::string FPath;
    std::string FOld;
};

// A code-signing certificate (self-signed) with its PFX, its DER form, its key as a
// PRIVATEKEYBLOB (written by openssl) and its thumbprint.
struct StoreIdentity {
    test::SigningIdentity Id;
    std::string Der;
    std::string Thumbprint;
    std::string KeyBlob;
};

StoreIdentity MakeStoreIdentity(const test::TempDir& dir, const std::string& name,
                                const std::string& commonName, int validDays) {
    const std::string prefix = dir / name;
    test::RunOk(test::Python() + " " +
                ShellQuote(test::SourceDir() + "/tests/tools/make_codesign_pfx.py") + " " +
                ShellQuote(prefix) + " pw --valid-days " + std::to_string(validDays) + " --cn " +
                ShellQuote(commonName));
    StoreIdentity identity{
        {prefix + ".pfx", prefix + ".crt", "pw"}, prefix + ".der", "", prefix + ".blob"};
    test::RunOk("openssl pkcs12 -in " + ShellQuote(identity.Id.Pfx) +
                " -passin pass:pw -nodes -nocerts | openssl rsa -outform MSBLOB -out " +
                ShellQuote(identity.KeyBlob) + " 2>/dev/null");
    test::RunOk("openssl x509 -in " + ShellQuote(identity.Id.Certificate) + " -outform DER -out " +
                ShellQuote(identity.Der));
    std::string fingerprint = test::RunOk("openssl x509 -noout -fingerprint -sha1 -in " +
                                          ShellQuote(identity.Id.Certificate));
    for (const char c : fingerprint.substr(fingerprint.find('=') + 1))
        if (std::isxdigit(static_cast<unsigned char>(c))) identity.Thumbprint += c;
    return identity;
}

// Every verifier we have accepts the file as signed by the identity, timestamped.
// WinVerifyTrust is asked for RSA signers only: Wine cannot check ECDSA (it answers
// TRUST_E_CERT_SIGNATURE for any ECDSA signer's file).
void ExpectSignedBy(const std::string& file, const StoreIdentity& signer,
                    const test::TsaServerProcess& tsa, bool askWinVerifyTrust = true) {
    CommandResult ossl = test::OsslsigncodeVerify(file, signer.Id, tsa.FixtureDir() + "/ca.crt");
    EXPECT_EQ(ossl.ExitCode, 0) << ossl.Out;
    EXPECT_TRUE(Contains(ossl.Out, "Succeeded")) << ossl.Out;
    test::InspectVerdict v = test::InspectVerify(file);
    EXPECT_EQ(v.ExitCode, 0) << v.Out;
    EXPECT_EQ(v.Fields["signature"], "ok") << v.Out;
    EXPECT_NE(v.Fields["timestamp"], "none") << v.Out;
    const std::string tsaRoot = tsa.FixtureDir() + "/ca.der";
    test::RunOk("openssl x509 -in " + ShellQuote(tsa.FixtureDir() + "/ca.crt") +
                " -outform DER -out " + ShellQuote(tsaRoot));
    if (!askWinVerifyTrust) return;
    CommandResult wvt = test::WinVerifyTrust(file, {signer.Der, tsaRoot});
    EXPECT_EQ(wvt.ExitCode, 0) << wvt.Out;
}

class StoreSigningUnderWine : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const std::string missing = test::WineMissing("TessaryCMD.exe"); !missing.empty())
            GTEST_SKIP() << missing;
        if (!std::filesystem::exists(test::FixtureDir() + "/wine/cert_store_fixture.exe"))
            GTEST_SKIP() << test::kMissingOracle << "the certificate store fixture tool was not "
                         << "built (mingw-w64 was not found when the build was configured)";
        FPrefix = std::make_unique<OwnWinePrefix>();
    }

    // A TessaryCMD.exe run with the options, the local TSA and the file.
    CommandResult Sign(const std::string& options, const std::string& file) {
        return test::RunUnderWine("TessaryCMD.exe", "TessaryCMD.exe " + options + " /tr " +
                                                        FTsa.Url("/") + " \"" +
                                                        test::WinePath(file) + "\"");
    }

    // The run fails with a line holding each of parts, and leaves the file as it was.
    void ExpectRefused(const std::string& options, const std::vector<std::string>& parts) {
        SCOPED_TRACE(options);
        const std::string file = test::CopyPeFixture(FDir, "hello64.exe", "refused.exe");
        const auto before = ReadFile(file);
        const CommandResult r = Sign(options, file);
        EXPECT_EQ(r.ExitCode, 1) << r.Out << r.Err;
        for (const auto& part : parts) EXPECT_TRUE(Contains(r.Out, part)) << r.Out;
        EXPECT_EQ(ReadFile(file), before);
    }

    test::TempDir FDir;
    test::TsaServerProcess FTsa;
    std::unique_ptr<OwnWinePrefix> FPrefix;
};

TEST_F(StoreSigningUnderWine, UserStoreBySha1SubjectAndLongestValid) {
    const StoreIdentity shorter = MakeStoreIdentity(FDir, "short", "Store Signer Short", 200);
    const StoreIdentity longer = MakeStoreIdentity(FDir, "long", "Store Signer Long", 700);
    for (const auto* identity : {&shorter, &longer}) {
        const CommandResult imported =
            FPrefix->Fixture("import " + ShellQuote(test::WinePath(identity->Id.Pfx)) +
                             " pw user " + ShellQuote(test::WinePath(identity->KeyBlob)));
        ASSERT_EQ(imported.ExitCode, 0) << imported.Out;
        ASSERT_TRUE(Contains(imported.Out, identity->Thumbprint)) << imported.Out;
    }
    const struct {
        std::string Options;
        const StoreIdentity* Signer;
    } cases[] = {
        {"/sha1 " + shorter.Thumbprint, &shorter},
        {"/sha1 \"" + Lower(longer.Thumbprint) + "\"", &longer},
        {"/n \"signer short\"", &shorter},
        {"/a", &longer},
        {"/n \"Store Signer\" /a /s My", &longer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Options);
        const std::string file = test::CopyPeFixture(FDir, "hello64.exe", "signed.exe");
        const CommandResult r = Sign(c.Options, file);
        EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
        ExpectSignedBy(file, *c.Signer, FTsa);
    }
    // Several files in one run: one key, each file signed.
    const std::string first = test::CopyPeFixture(FDir, "hello64.exe", "first.exe");
    const std::string second = test::CopyPeFixture(FDir, "hello32.exe", "second.exe");
    const CommandResult batch = test::RunUnderWine(
        "TessaryCMD.exe", "TessaryCMD.exe /a /tr " + FTsa.Url("/") + " \"" + test::WinePath(first) +
                              "\" \"" + test::WinePath(second) + "\"");
    EXPECT_EQ(batch.ExitCode, 0) << batch.Out << batch.Err;
    for (const std::string& file : {first, second}) ExpectSignedBy(file, longer, FTsa);
    // TessaryInspect lists what the options choose among.
    const CommandResult listed =
        test::RunUnderWine("TessaryInspect.exe", "TessaryInspect.exe store");
    EXPECT_EQ(listed.ExitCode, 0) << listed.Out;
    for (const auto* identity : {&shorter, &longer})
        EXPECT_TRUE(Contains(listed.Out, "thumbprint: " + identity->Thumbprint)) << listed.Out;
    EXPECT_TRUE(Contains(listed.Out, "subject: CN=Store Signer Long, O=Tessary Tests"))
        << listed.Out;
    EXPECT_TRUE(Contains(listed.Out, "provider: Microsoft Enhanced Cryptographic Provider v1.0"))
        << listed.Out;
    const CommandResult json =
        test::RunUnderWine("TessaryInspect.exe", "TessaryInspect.exe store --json");
    EXPECT_EQ(json.ExitCode, 0) << json.Out;
    EXPECT_TRUE(Contains(json.Out, "\"thumbprint\": \"" + longer.Thumbprint + "\"")) << json.Out;
    // Two match and none is named: both are listed.
    ExpectRefused("/n \"Store Signer\"", {"2 certificates", shorter.Thumbprint, longer.Thumbprint,
                                          "CN=Store Signer Short", "/a"});
    ExpectRefused("/sha1 0000000000000000000000000000000000000000",
                  {"no certificate with a private key", "matches", shorter.Thumbprint});
    ExpectRefused("/sha1 12345", {"40 hexadecimal digits"});
    ExpectRefused("/n Nobody", {"no certificate", longer.Thumbprint});
    // The user's store is not the machine's.
    ExpectRefused("/sm /a", {"machine's \"My\""});
}

// A signer whose issuer is in the CA store: the issuer goes into the signature, the root of the
// Root store does not, and /ac replaces what the stores give.
TEST_F(StoreSigningUnderWine, ChainFromTheCaAndRootStores) {
    const std::string trust = test::BinaryDir() + "/trust-fixtures";
    test::RunOk(ShellQuote(test::SourceDir() + "/tests/tools/make_trust_fixtures.sh") + " " +
                ShellQuote(trust));
    const std::string pfx = FDir / "good.pfx", blob = FDir / "good.blob";
    test::RunOk("OPENSSL_CONF=/dev/null openssl pkcs12 -export -inkey " +
                ShellQuote(trust + "/leaf.key") + " -in " + ShellQuote(trust + "/good.crt") +
                " -passout pass:pw -out " + ShellQuote(pfx) + " && openssl rsa -in " +
                ShellQuote(trust + "/leaf.key") + " -outform MSBLOB -out " + ShellQuote(blob) +
                " 2>/dev/null");
    ASSERT_EQ(FPrefix
                  ->Fixture("import " + ShellQuote(test::WinePath(pfx)) + " pw user " +
                            ShellQuote(test::WinePath(blob)))
                  .ExitCode,
              0);
    for (const auto& [store, name] : {std::pair{"CA", "inter"}, {"Root", "root"}}) {
        const std::string der = FDir / (std::string(name) + ".der");
        test::RunOk("openssl x509 -in " + ShellQuote(trust + "/" + name + ".crt") +
                    " -outform DER -out " + ShellQuote(der));
        const CommandResult added = FPrefix->Fixture(std::string("add-der user ") + store + " " +
                                                     ShellQuote(test::WinePath(der)));
        ASSERT_EQ(added.ExitCode, 0) << added.Out;
    }
    const auto subjects = [&](const std::string& file) {
        const std::string der = file + ".p7";
        test::RunOk(ShellQuote(test::TessaryInspectPath()) + " extract " + ShellQuote(file) + " " +
                    ShellQuote(der));
        return test::RunOk("openssl pkcs7 -inform DER -print_certs -noout -in " + ShellQuote(der));
    };
    const std::string file = test::CopyPeFixture(FDir, "hello64.exe", "chained.exe");
    CommandResult r = Sign("/n \"Good Signer\"", file);
    ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    std::string certificates = subjects(file);
    EXPECT_TRUE(Contains(certificates, "subject=O = Tessary Trust Test, CN = Good Signer"))
        << certificates;
    EXPECT_TRUE(Contains(certificates, "subject=O = Tessary Trust Test, CN = Code Signing CA"))
        << certificates;
    EXPECT_FALSE(Contains(certificates, "subject=O = Tessary Trust Test, CN = Trust Root"))
        << certificates;
    // osslsigncode builds the chain to the root from what the signature holds.
    test::SigningIdentity anchor{"", trust + "/root.crt", ""};
    const CommandResult ossl =
        test::OsslsigncodeVerify(file, anchor, FTsa.FixtureDir() + "/ca.crt");
    EXPECT_EQ(ossl.ExitCode, 0) << ossl.Out;

    const std::string other = test::CopyPeFixture(FDir, "hello64.exe", "given.exe");
    r = Sign("/n \"Good Signer\" /ac \"" + test::WinePath(trust + "/other-root.crt") + "\"", other);
    ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    certificates = subjects(other);
    EXPECT_FALSE(Contains(certificates, "subject=O = Tessary Trust Test, CN = Code Signing CA"))
        << certificates;
}

TEST_F(StoreSigningUnderWine, MachineStoreWithSm) {
    const StoreIdentity signer = MakeStoreIdentity(FDir, "machine", "Store Machine Signer", 365);
    const CommandResult imported =
        FPrefix->Fixture("import " + ShellQuote(test::WinePath(signer.Id.Pfx)) + " pw machine " +
                         ShellQuote(test::WinePath(signer.KeyBlob)));
    ASSERT_EQ(imported.ExitCode, 0) << imported.Out;
    const std::string file = test::CopyPeFixture(FDir, "hello64.exe", "machine.exe");
    const CommandResult r = Sign("/sm /sha1 " + signer.Thumbprint, file);
    EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    ExpectSignedBy(file, signer, FTsa);
    ExpectRefused("/sm /n Nobody", {"machine's \"My\"", signer.Thumbprint});
}

TEST_F(StoreSigningUnderWine, CspAndKeyContainerWithTheCertificateFile) {
    const StoreIdentity signer = MakeStoreIdentity(FDir, "csp", "Store Container Signer", 365);
    const std::string provider = "Microsoft Enhanced Cryptographic Provider v1.0";
    const CommandResult made = FPrefix->Fixture(
        "container " + ShellQuote(test::WinePath(signer.Id.Pfx)) + " pw " + ShellQuote(provider) +
        " TessaryTestContainer " + ShellQuote(test::WinePath(FDir / "csp-from-wine.der")) + " " +
        ShellQuote(test::WinePath(signer.KeyBlob)));
    ASSERT_EQ(made.ExitCode, 0) << made.Out;
    const std::string file = test::CopyPeFixture(FDir, "hello64.exe", "csp.exe");
    const std::string certificate = " /f \"" + test::WinePath(signer.Der) + "\"";
    const CommandResult r =
        Sign("/csp \"" + provider + "\" /kc TessaryTestContainer" + certificate, file);
    EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    ExpectSignedBy(file, signer, FTsa);

    ExpectRefused("/csp \"" + provider + "\" /kc NoSuchContainer" + certificate,
                  {"has no key container \"NoSuchContainer\"", provider});
    ExpectRefused("/csp \"" + provider + "\" /kc TessaryTestContainer",
                  {"need the signer's certificate file"});
    // A certificate that is not the container key's: its signature is refused before use.
    const StoreIdentity other = MakeStoreIdentity(FDir, "other", "Someone Else", 365);
    ExpectRefused("/csp \"" + provider + "\" /kc TessaryTestContainer /f \"" +
                      test::WinePath(other.Der) + "\"",
                  {"does not belong to", "TessaryTestContainer"});
}

// The key storage provider road (NCryptOpenKey, the PIN property, NCryptSignHash with PKCS#1
// padding or ECDSA's r||s) with a provider of the test tool standing in for the system's:
// Wine keeps no persisted keys. The files it signs are judged here.
TEST(StoreSigning, KeyStorageProviderRoadWithAStandIn) {
    if (const std::string missing = test::WineMissing("TessaryStoreCheck.exe"); !missing.empty())
        GTEST_SKIP() << missing;
    test::PrepareWine();
    test::TempDir dir;
    test::TsaServerProcess tsa;
    const StoreIdentity rsa = MakeStoreIdentity(dir, "rsa", "Stand-in RSA Signer", 365);
    const StoreIdentity other = MakeStoreIdentity(dir, "other", "Someone Else", 365);
    test::RunOk("openssl pkcs12 -in " + ShellQuote(rsa.Id.Pfx) + " -passin pass:pw -nodes " +
                "-out " + ShellQuote(dir / "rsa.pem") + " && openssl pkcs12 -export -in " +
                ShellQuote(dir / "rsa.pem") + " -passout 'pass:ec pw' -out " +
                ShellQuote(dir / "rsa-ec-pw.pfx"));
    const std::string rsaFile = test::CopyPeFixture(dir, "hello64.exe", "rsa.exe");
    const std::string ecFile = test::CopyPeFixture(dir, "hello64.exe", "ec.exe");
    std::string line = "TessaryStoreCheck.exe";
    for (const std::string& word :
         {test::WinePath(dir / "rsa-ec-pw.pfx"), test::WinePath(test::EcFixture("p256.pfx")),
          std::string("ec pw"), test::WinePath(rsa.Der),
          test::WinePath(test::EcFixture("p256.der")), test::WinePath(rsaFile),
          test::WinePath(ecFile), tsa.Url("/"), test::WinePath(other.Der)})
        line += " \"" + word + "\"";
    const CommandResult r = test::RunUnderWine("TessaryStoreCheck.exe", line);
    EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    EXPECT_FALSE(Contains(r.Out, "FAIL")) << r.Out;
    EXPECT_TRUE(Contains(r.Out, "the certificate does not belong to the key \"rsa-key\"")) << r.Out;
    ExpectSignedBy(rsaFile, rsa, tsa);
    const StoreIdentity ec{
        {"", test::EcFixture("p256.crt"), ""}, test::EcFixture("p256.der"), "", ""};
    ExpectSignedBy(ecFile, ec, tsa, false);
}

// On this system the store options get their line before anything is read or asked.
TEST(StoreSigning, OptionsAreWindowsOnlyHere) {
    test::TempDir dir;
    test::TsaServerProcess tsa;
    const std::string file = test::CopyPeFixture(dir, "hello64.exe");
    const auto before = ReadFile(file);
    const std::vector<std::vector<std::string>> cases = {
        {"/sha1", "0123456789012345678901234567890123456789"},
        {"/n", "Someone"},
        {"/a"},
        {"/s", "My"},
        {"/sm"},
        {"/csp", "Some Provider", "/kc", "container", "/f", file},
        {"/kc", "container"},
    };
    for (std::vector<std::string> args : cases) {
        SCOPED_TRACE(args.front());
        for (const std::string& tail : {std::string("/tr"), tsa.Url("/"), file})
            args.push_back(tail);
        const CommandResult r = test::RunTessaryCmd(args);
        EXPECT_EQ(r.ExitCode, 1) << r.Out;
        EXPECT_TRUE(Contains(r.Out, "are Windows-only")) << r.Out;
        EXPECT_EQ(ReadFile(file), before);
    }
    EXPECT_TRUE(tsa.LogLines().empty());
}

}  // namespace
}  // namespace tessary
