// Trust in a signature, judged by TessaryInspect verify --ca and by osslsigncode verify with the
// same roots: a table of files signed by osslsigncode with the hierarchies of
// make_trust_fixtures.sh and the faulty certificates of make_trust_fault_fixtures.sh
// (timestamps from its built-in authority, at chosen times), each of which both tools must
// accept or both refuse, but for the rows that say why osslsigncode judges otherwise. Also the
// chain builder on its own for what osslsigncode cannot be asked (certificates given as
// untrusted).
#include <gtest/gtest.h>

#include <sstream>

#include "authenticode/authenticode_trust.h"
#include "authenticode_fixtures.h"
#include "pki/x509/certificate_bundle.h"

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
// The faulty certificates under the same hierarchy (tests/tools/make_trust_fault_fixtures.sh).
const std::string& FaultFixtures() {
    static const std::string path = [] {
        const std::string dir = test::BinaryDir() + "/trust-fault-fixtures";
        test::RunOk(ShellQuote(test::SourceDir() + "/tests/tools/make_trust_fault_fixtures.sh") +
                    " " + ShellQuote(TrustFixtures()) + " " + ShellQuote(dir));
        return dir;
    }();
    return path;
}
// A fixture by name; "fault/NAME" names one of the faulty certificates.
std::string Trust(const std::string& name) {
    if (name.rfind("fault/", 0) == 0) return FaultFixtures() + "/" + name.substr(6);
    return TrustFixtures() + "/" + name;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Signs hello32.exe with osslsigncode: the leaf and the certificates to add, a timestamp from
// the built-in authority at tsaTime (Unix seconds; none when 0, now when -1).
std::string OsslSign(const test::TempDir& dir, const std::string& name,
                     const std::vector<std::string>& certificates, long long tsaTime) {
    const std::string chain = dir / (name + ".pem");
    std::string joined;
    for (const std::string& c : certificates) {
        const ByteArray bytes = test::ReadFile(Trust(c));
        joined.append(bytes.begin(), bytes.end());
    }
    test::WriteFile(chain, ByteArray(joined.begin(), joined.end()));
    const std::string out = dir / (name + ".exe");
    std::string command = "osslsigncode sign -h sha256 -certs " + ShellQuote(chain) + " -key " +
                          ShellQuote(Trust("leaf.key")) + " -in " +
                          ShellQuote(test::PeFixture("hello32.exe")) + " -out " + ShellQuote(out);
    if (tsaTime != 0)
        command += " -TSA-certs " + ShellQuote(Trust("tsa-chain.pem")) + " -TSA-key " +
                   ShellQuote(Trust("tsa.key")) +
                   (tsaTime > 0 ? " -TSA-time " + std::to_string(tsaTime) : "");
    test::RunOk(command + " >/dev/null");
    return out;
}

TEST(TrustVerdict, AgreesWithOsslsigncode) {
    test::TempDir dir;
    const long long in2015 = 1433116800;  // 2015-06-01, inside the expired leaf's validity
    const long long in2016 = 1464739200;  // 2016-06-01, before the late leaf's validity
    const long long in2090 = 3800000000;  // 2090-06-01, inside the future leaf's validity
    const std::string good = OsslSign(dir, "good", {"good.crt", "inter.crt"}, -1);
    const std::string tampered = dir / "tampered.exe";
    {
        ByteArray bytes = test::ReadFile(good);
        bytes[0x400] ^= 1;  // in the first section
        test::WriteFile(tampered, bytes);
    }
    const std::string kOurs = "--ca root.crt --tsa-ca tsa-root.crt";
    struct Case {
        const char* Name;
        std::string File;
        std::string Roots, TsaRoots;  // osslsigncode's -CAfile (joined) and -TSA-CAfile
        std::string OurArgs;          // ours, fixture names for file names
        bool Trusted;
        const char* Trust;           // our trust line
        const char* TimestampTrust;  // the start of our timestamp-trust line
        // osslsigncode's verdict where it differs from ours (-1: the same); see the note at the
        // row.
        int OsslTrusted = -1;
    } cases[] = {
        {"chain to the root", good, "root.crt", "tsa-root.crt", kOurs, true, "trust: ok",
         "timestamp-trust: ok"},
        {"wrong root", good, "other-root.crt", "tsa-root.crt",
         "--ca other-root.crt --tsa-ca tsa-root.crt", false,
         "trust: untrusted (the issuer of \"Code Signing CA\" is not at hand)",
         "timestamp-trust: ok"},
        {"intermediate missing", OsslSign(dir, "nointer", {"good.crt"}, -1), "root.crt",
         "tsa-root.crt", kOurs, false,
         "trust: untrusted (the issuer of \"Good Signer\" is not at hand)", "timestamp-trust: ok"},
        // osslsigncode knows no untrusted certificates: it is given the intermediate beside
        // the root, and finds the same chain.
        {"intermediate given", OsslSign(dir, "given", {"good.crt"}, -1), "root.crt inter.crt",
         "tsa-root.crt", kOurs + " --untrusted inter.crt", true, "trust: ok",
         "timestamp-trust: ok"},
        {"leaf without code signing", OsslSign(dir, "noeku", {"noeku.crt", "inter.crt"}, -1),
         "root.crt", "tsa-root.crt", kOurs, false,
         "trust: untrusted (the certificate \"Server Only\" lacks the code-signing extended key "
         "usage)",
         "timestamp-trust: ok"},
        {"intermediate with CA:FALSE", OsslSign(dir, "notca", {"undernotca.crt", "notca.crt"}, -1),
         "root.crt", "tsa-root.crt", kOurs, false,
         "trust: untrusted (the certificate \"Not A CA\" is not a CA)", "timestamp-trust: ok"},
        {"path length exceeded",
         OsslSign(dir, "pathlen", {"undersub.crt", "sub.crt", "pathlen0.crt"}, -1), "root.crt",
         "tsa-root.crt", kOurs, false,
         "trust: untrusted (the path length constraint of \"Path Length 0 CA\" is exceeded)",
         "timestamp-trust: ok"},
        {"expired leaf, timestamp in its validity",
         OsslSign(dir, "expired-ts", {"expired.crt", "inter.crt"}, in2015), "root.crt",
         "tsa-root.crt", kOurs, true, "trust: ok", "timestamp-trust: ok"},
        {"expired leaf, no timestamp", OsslSign(dir, "expired", {"expired.crt", "inter.crt"}, 0),
         "root.crt", "tsa-root.crt", kOurs, false,
         "trust: untrusted (the certificate \"Expired Signer\" has expired)",
         "timestamp-trust: none"},
        {"leaf not yet valid at the timestamp",
         OsslSign(dir, "late", {"late.crt", "inter.crt"}, in2016), "root.crt", "tsa-root.crt",
         kOurs, false, "trust: untrusted (the certificate \"Late Signer\" is not yet valid)",
         "timestamp-trust: ok"},
        // The timestamp is not trusted, so the expired leaf is judged now.
        {"authority not under the time-stamping roots", dir / "expired-ts.exe", "root.crt",
         "other-root.crt", "--ca root.crt --tsa-ca other-root.crt", false,
         "trust: untrusted (the certificate \"Expired Signer\" has expired)",
         "timestamp-trust: untrusted (the root \"TSA Root\" is not trusted)"},
        {"tampered file", tampered, "root.crt", "tsa-root.crt", kOurs, false, "trust: ok",
         "timestamp-trust: ok"},
        {"unknown critical extension in the leaf",
         OsslSign(dir, "critleaf", {"fault/critleaf.crt", "inter.crt"}, -1), "root.crt",
         "tsa-root.crt", kOurs, false,
         "trust: untrusted (the certificate \"Critical Leaf\" has an unknown critical extension "
         "(1.3.6.1.4.1.55555.1))",
         "timestamp-trust: ok"},
        {"unknown critical extension in the intermediate",
         OsslSign(dir, "critinter", {"fault/undercritinter.crt", "fault/critinter.crt"}, -1),
         "root.crt", "tsa-root.crt", kOurs, false,
         "trust: untrusted (the certificate \"Critical CA\" has an unknown critical extension "
         "(1.3.6.1.4.1.55555.1))",
         "timestamp-trust: ok"},
        // osslsigncode verifies at OpenSSL's default authentication level, which lets MD5
        // pass (openssl verify -auth_level 1 refuses it: "CA signature digest algorithm too
        // weak"); MD5 collisions have served to forge a CA certificate, so here it is refused.
        {"leaf signed over MD5", OsslSign(dir, "md5leaf", {"fault/md5leaf.crt", "inter.crt"}, -1),
         "root.crt", "tsa-root.crt", kOurs, false,
         "trust: untrusted (the certificate \"MD5 Signer\" is signed with a digest weaker than "
         "SHA-1 (1.2.840.113549.1.1.4))",
         "timestamp-trust: ok", 1},
        {"inner and outer signature algorithms differ",
         OsslSign(dir, "mismatch", {"fault/mismatch.crt", "inter.crt"}, -1), "root.crt",
         "tsa-root.crt", kOurs, false,
         // The certificate is refused as it is read, so the signature carries no signer's
         // certificate; the line says which certificate went and why.
         "trust: untrusted (the signer's certificate is missing; certificate 2 of the signature "
         "is refused: its two signature algorithm identifiers differ)",
         "timestamp-trust: ok"},
        // A timestamp dated 2090 would make the leaf, valid from 2090 on, pass today. osslsigncode
        // judges the leaf at the timestamp's time and trusts it; the time has not come, so here
        // the timestamp is refused and the leaf judged now.
        {"timestamp dated in the future",
         OsslSign(dir, "future", {"fault/future.crt", "inter.crt"}, in2090), "root.crt",
         "tsa-root.crt", kOurs, false,
         "trust: untrusted (the certificate \"Future Signer\" is not yet valid)",
         "timestamp-trust: untrusted (the time of the timestamp is later than this machine's "
         "clock)",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // osslsigncode takes one CA file: the roots joined.
        std::string roots;
        std::istringstream names(c.Roots);
        for (std::string name; names >> name;) {
            const ByteArray bytes = test::ReadFile(Trust(name));
            roots.append(bytes.begin(), bytes.end());
        }
        const std::string caFile = dir / "ca.pem";
        test::WriteFile(caFile, ByteArray(roots.begin(), roots.end()));
        const test::CommandResult ossl =
            test::Run("osslsigncode verify -CAfile " + ShellQuote(caFile) + " -TSA-CAfile " +
                      ShellQuote(Trust(c.TsaRoots)) + " -in " + ShellQuote(c.File) + " 2>&1");
        // osslsigncode reports a timestamp it cannot trust but lets the signature pass when
        // the signer is valid now; both count as a refusal here, as they do for us.
        const bool osslTrusted =
            ossl.ExitCode == 0 &&
            !Contains(ossl.Out, "Timestamp Server Signature verification: failed");
        EXPECT_EQ(osslTrusted, c.OsslTrusted < 0 ? c.Trusted : c.OsslTrusted == 1) << ossl.Out;

        std::string ours = ShellQuote(test::TessaryInspectPath()) + " verify " + ShellQuote(c.File);
        std::istringstream words(c.OurArgs);
        for (std::string word; words >> word;)
            ours += " " + (word.rfind("--", 0) == 0 ? word : ShellQuote(Trust(word)));
        const test::CommandResult inspect = test::Run(ours);
        EXPECT_EQ(inspect.ExitCode == 0, c.Trusted) << inspect.Out;
        EXPECT_TRUE(Contains(inspect.Out, std::string(c.Trust) + "\n")) << inspect.Out;
        EXPECT_TRUE(Contains(inspect.Out, c.TimestampTrust)) << inspect.Out;
    }
}

// The system's root store: Linux keeps none for code signing and says so; under Wine the
// machine's ROOT store holds the test CA and the TSA's CA once WinVerifyTrust's check has put
// them there, and roots outside it stay untrusted.
TEST(TrustVerdict, SystemRoots) {
    test::TempDir dir;
    const std::string ours = dir / "ours.exe";
    test::WriteFile(ours, test::ReadFile(test::PeFixture("hello32.exe")));
    ASSERT_EQ(test::SignPath(ours), 0);
    const test::CommandResult native = test::Run(ShellQuote(test::TessaryInspectPath()) +
                                                 " verify " + ShellQuote(ours) + " --system-roots");
    EXPECT_EQ(native.ExitCode, 1);
    EXPECT_EQ(native.Out,
              "error: this system keeps no root store for code signing; name the roots with "
              "--ca\n");

    if (std::string missing = test::WineMissing("TessaryInspect.exe"); !missing.empty())
        GTEST_SKIP() << missing;
    test::PrepareWine();
    ASSERT_EQ(test::WinVerifyTrust(ours).ExitCode, 0);
    const std::string other = OsslSign(dir, "other", {"good.crt", "inter.crt"}, -1);
    for (const auto& [file, trusted] : {std::pair{ours, true}, std::pair{other, false}}) {
        SCOPED_TRACE(file);
        const test::CommandResult r = test::RunUnderWine(
            "TessaryInspect.exe",
            "TessaryInspect.exe verify \"" + test::WinePath(file) + "\" --system-roots");
        EXPECT_EQ(r.ExitCode, trusted ? 0 : 1) << r.Out;
        EXPECT_EQ(Contains(r.Out, "\ntrust: ok\r\n"), trusted) << r.Out;
        EXPECT_TRUE(
            Contains(r.Out, "\ntimestamp-trust: " + std::string(trusted ? "ok" : "untrusted")))
            << r.Out;
    }
}

}  // namespace
}  // namespace tessary
