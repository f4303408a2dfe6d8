// A PFX that holds the signer's intermediate as well: TessaryCMD puts the chain into the
// signature without being told (/ac), so that a verifier given only the root builds the path;
// the certificates in the signature are those osslsigncode puts there for the same PFX, but for
// a self-signed root, which is left out here as /ac leaves it out.
#include <gtest/gtest.h>

#include <algorithm>

#include "signing_run_fixture.h"

namespace tessary {
namespace {

using test::ShellQuote;

const std::string& TrustFixtures() {
    static const std::string path = [] {
        const std::string dir = test::BinaryDir() + "/trust-fixtures";
        test::RunOk(ShellQuote(test::SourceDir() + "/tests/tools/make_trust_fixtures.sh") + " " +
                    ShellQuote(dir));
        return dir;
    }();
    return path;
}
std::string Trust(const std::string& name) { return TrustFixtures() + "/" + name; }

// A PFX (made by OpenSSL) with the good leaf, its key and the given further certificates.
std::string MakePfx(const test::TempDir& dir, const std::string& name,
                    const std::vector<std::string>& chain) {
    std::string joined;
    for (const std::string& c : chain) {
        const ByteArray bytes = test::ReadFile(Trust(c));
        joined.append(bytes.begin(), bytes.end());
    }
    const std::string chainFile = dir / (name + "-chain.pem");
    test::WriteFile(chainFile, ByteArray(joined.begin(), joined.end()));
    const std::string pfx = dir / (name + ".pfx");
    test::RunOk("OPENSSL_CONF=/dev/null openssl pkcs12 -export -inkey " +
                ShellQuote(Trust("leaf.key")) + " -in " + ShellQuote(Trust("good.crt")) +
                " -certfile " + ShellQuote(chainFile) + " -passout pass:chain -out " +
                ShellQuote(pfx));
    return pfx;
}

// The subjects of the certificates in the file's signature, sorted.
std::vector<std::string> SignatureCertificates(const test::TempDir& dir, const std::string& file) {
    const std::string der = dir / "signature.der";
    test::RunOk(ShellQuote(test::TessaryInspectPath()) + " extract " + ShellQuote(file) + " " +
                ShellQuote(der));
    const std::string text =
        test::RunOk("openssl pkcs7 -inform DER -print_certs -noout -in " + ShellQuote(der));
    std::vector<std::string> subjects;
    for (size_t at = text.find("subject="); at != std::string::npos;
         at = text.find("subject=", at + 1))
        subjects.push_back(text.substr(at, text.find('\n', at) - at));
    std::sort(subjects.begin(), subjects.end());
    return subjects;
}

TEST(PfxChainSign, TheChainOfThePfxGoesIntoTheSignature) {
    test::TempDir dir;
    test::TsaServerProcess tsa;
    const std::string tsaCa = tsa.FixtureDir() + "/ca.crt";
    const std::string leaf = "subject=O = Tessary Trust Test, CN = Good Signer";
    const std::string inter = "subject=O = Tessary Trust Test, CN = Code Signing CA";
    const std::string root = "subject=O = Tessary Trust Test, CN = Trust Root";
    struct Case {
        const char* Name;
        std::vector<std::string> Chain;         // in the PFX beside the leaf
        std::vector<std::string> Ours;          // in our signature
        std::vector<std::string> Osslsigncode;  // in osslsigncode's
    } cases[] = {
        {"leaf and intermediate", {"inter.crt"}, {inter, leaf}, {inter, leaf}},
        // osslsigncode adds every certificate of the PFX; the root is of no use in a signature
        // (a verifier trusts it or not by its own store), and /ac leaves it out too.
        {"leaf, intermediate and root",
         {"inter.crt", "root.crt"},
         {inter, leaf},
         {inter, leaf, root}},
        // A certificate of the PFX that issues nothing on the signer's path stays out.
        {"leaf and an unrelated CA",
         {"inter.crt", "notca.crt"},
         {inter, leaf},
         {inter, leaf, "subject=O = Tessary Trust Test, CN = Not A CA"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string pfx = MakePfx(dir, "signer", c.Chain);
        const std::string ours = test::CopyPeFixture(dir, "hello64.exe", "ours.exe");
        const test::CommandResult signedRun = test::RunTessaryCmd(
            {"/f", pfx, "/p", "chain", "/d", "chain", "/tr", tsa.Url("/"), ours});
        ASSERT_EQ(signedRun.ExitCode, 0) << signedRun.Out;
        const test::CommandResult verified =
            test::Run(ShellQuote(test::TessaryInspectPath()) + " verify " + ShellQuote(ours) +
                      " --ca " + ShellQuote(Trust("root.crt")) + " --tsa-ca " + ShellQuote(tsaCa));
        EXPECT_EQ(verified.ExitCode, 0) << verified.Out;
        EXPECT_NE(verified.Out.find("\ntrust: ok\n"), std::string::npos) << verified.Out;
        const test::CommandResult ossl =
            test::Run("osslsigncode verify -CAfile " + ShellQuote(Trust("root.crt")) +
                      " -TSA-CAfile " + ShellQuote(tsaCa) + " -in " + ShellQuote(ours) + " 2>&1");
        EXPECT_EQ(ossl.ExitCode, 0) << ossl.Out;
        EXPECT_EQ(SignatureCertificates(dir, ours), c.Ours);

        const std::string theirs = dir / "theirs.exe";
        test::RunOk("osslsigncode sign -pkcs12 " + ShellQuote(pfx) + " -pass chain -h sha256 -in " +
                    ShellQuote(test::BuiltFixture("pe/hello64.exe")) + " -out " +
                    ShellQuote(theirs) + " >/dev/null");
        EXPECT_EQ(SignatureCertificates(dir, theirs), c.Osslsigncode);
        std::filesystem::remove(theirs);
    }
}

}  // namespace
}  // namespace tessary
