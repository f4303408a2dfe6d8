// The other signing tool's options as TessaryCMD takes them, and the signers it refuses, through
// the binary: certificates from OpenSSL (dated with faketime) that cannot sign usefully, the
// digests /fd and /td choose as osslsigncode, OpenSSL and WinVerifyTrust read them, the signer
// picked from a PFX of two, the /v and batch lines, and failures said in words.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/signing_run_fixture.h"
#include "support/der_edit.h"
#include "support/oracle_tools.h"
#include "support/test_support.h"
#include "support/tsa_server_process.h"
#include "support/wine_runner.h"

namespace tessary {
namespace {

using test::CommandResult;
using test::ShellQuote;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A self-signed RSA certificate and its PFX made by OpenSSL: the extensions named by
// `purpose` (codesign or tls), valid for `days` from the moment OpenSSL believes it is (a
// time given to faketime, or now when empty).
struct OpensslSigner {
    std::string Pfx, Certificate, Der, Key, Pkcs8;
};

OpensslSigner MakeOpensslSigner(const test::TempDir& dir, const std::string& name,
                                const std::string& purpose, int days,
                                const std::string& fakeTime = "") {
    static const char* kConfig =
        "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = x\n"
        "[codesign]\nkeyUsage = critical, digitalSignature\nextendedKeyUsage = codeSigning\n"
        "[tls]\nkeyUsage = critical, digitalSignature\nextendedKeyUsage = serverAuth\n";
    test::WriteTextFile(dir / "req.cnf", kConfig);
    const std::string base = dir / name;
    OpensslSigner s{base + ".pfx", base + ".crt", base + ".der", base + ".key", base + ".p8"};
    const std::string clock = fakeTime.empty() ? "" : "faketime -f " + ShellQuote(fakeTime) + " ";
    test::RunOk(clock + "openssl req -x509 -config " + ShellQuote(dir / "req.cnf") +
                " -extensions " + purpose + " -newkey rsa:2048 -nodes -keyout " +
                ShellQuote(s.Key) + " -out " + ShellQuote(s.Certificate) + " -days " +
                std::to_string(days) + " -subj " + ShellQuote("/CN=" + name + "/O=Tessary Tests") +
                " 2>/dev/null");
    test::RunOk("openssl pkcs12 -export -inkey " + ShellQuote(s.Key) + " -in " +
                ShellQuote(s.Certificate) + " -out " + ShellQuote(s.Pfx) + " -passout pass:pw");
    test::RunOk("openssl x509 -in " + ShellQuote(s.Certificate) + " -outform DER -out " +
                ShellQuote(s.Der));
    test::RunOk("openssl pkcs8 -topk8 -nocrypt -in " + ShellQuote(s.Key) + " -outform DER -out " +
                ShellQuote(s.Pkcs8));
    return s;
}

std::string Thumbprint(const std::string& certificatePem) {
    std::string out = test::RunOk("openssl x509 -in " + ShellQuote(certificatePem) +
                                  " -noout -fingerprint -sha1");
    out = out.substr(out.find('=') + 1);
    std::erase_if(out, [](char c) { return c == ':' || c == '\n'; });
    return out;
}

// The signed data of the file as osslsigncode extracts it.
test::TDerNode ExtractedSignature(const std::string& file) {
    test::TempDir dir;
    test::RunOk("osslsigncode extract-signature -in " + ShellQuote(file) + " -out " +
                ShellQuote(dir / "sig.der"));
    return test::TDerNode::Parse(test::ReadFile(dir / "sig.der"));
}

// Every value of the attributes with that OID (content octets) anywhere below node, in order.
void FindAttributeValues(const test::TDerNode& node, const ByteArray& oid,
                         std::vector<test::TDerNode>& found) {
    const auto& c = node.Children;
    if (c.size() == 2 && c[0].Identifier == ByteArray{0x06} && c[0].Content == oid &&
        c[1].Identifier == ByteArray{0x31}) {
        for (const auto& value : c[1].Children) found.push_back(value);
    }
    for (const auto& child : c) FindAttributeValues(child, oid, found);
}

const ByteArray kTimestampAttribute = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x03, 0x03, 0x01};
const ByteArray kNestedSignature = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x04, 0x01};

// The hash algorithm of the first timestamp's imprint, as OpenSSL prints the token.
std::string TimestampImprintAlgorithm(const std::string& file) {
    std::vector<test::TDerNode> tokens;
    FindAttributeValues(ExtractedSignature(file), kTimestampAttribute, tokens);
    if (tokens.empty()) return "no timestamp";
    test::TempDir dir;
    test::WriteFile(dir / "token.der", tokens.front().Encode());
    const std::string text = test::RunOk("OPENSSL_CONF=/dev/null openssl ts -reply -token_in -in " +
                                         ShellQuote(dir / "token.der") + " -text");
    const size_t at = text.find("Hash Algorithm: ");
    return at == std::string::npos ? text : text.substr(at + 16, text.find('\n', at) - at - 16);
}

// Certificates that can only make a signature every verifier refuses are refused before any
// file is touched, with a line that says which and when; nothing is asked of the server.
TEST(SignerRefusal, CertificatesThatCannotSignUsefullyAreRefused) {
    test::RequireTools({"openssl", "faketime"});
    test::TempDir dir;
    test::TsaServerProcess tsa;
    struct Case {
        const char* Name;
        std::string Purpose;
        int Days;
        std::string FakeTime;
        std::string Line;  // the whole output; "..." at the end: the line starts so
    } cases[] = {
        {"expired three years ago", "codesign", 30, "@2024-01-01 00:00:00",
         "Error, the certificate \"expired three years ago\" expired on 2024-01-31 00:00:00 UTC: a "
         "signature "
         "made with it is refused by every verifier; renew the certificate"},
        {"not yet valid", "codesign", 365, "+10d",
         "Error, the certificate \"not yet valid\" is not valid before ..."},
        {"for TLS servers only", "tls", 365, "",
         "Error, the certificate \"for TLS servers only\" is not for code signing (its extended "
         "key usage lacks code signing, 1.3.6.1.5.5.7.3.3): verifiers refuse its signatures; use "
         "a code-signing certificate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const OpensslSigner signer = MakeOpensslSigner(dir, c.Name, c.Purpose, c.Days, c.FakeTime);
        const std::string file = test::CopyPeFixture(dir, "hello64.exe");
        const ByteArray before = test::ReadFile(file);
        for (const bool batch : {false, true}) {
            std::vector<std::string> args = {"/f",  signer.Pfx,   "/p", "pw",
                                             "/tr", tsa.Url("/"), file};
            if (batch) args.push_back(test::CopyPeFixture(dir, "hello32.exe"));
            const CommandResult r = test::RunTessaryCmd(args);
            EXPECT_EQ(r.ExitCode, 1);
            if (c.Line.ends_with("...")) {
                EXPECT_EQ(r.Out.rfind(c.Line.substr(0, c.Line.size() - 3), 0), 0u) << r.Out;
            } else {
                EXPECT_EQ(r.Out, c.Line + "\n");
            }
            EXPECT_EQ(test::ReadFile(file), before);
        }
    }
    EXPECT_TRUE(tsa.LogLines().empty());
}

// A signer whose issuer is nowhere at hand signs with a warning that verifiers will need it;
// given with /ac, or in the PFX file, it goes unsaid.
TEST(SignerRefusal, AMissingIssuerIsAWarning) {
    test::TempDir dir;
    test::TsaServerProcess tsa;
    test::WriteTextFile(dir / "ca.cnf",
                        "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = x\n"
                        "[ca]\nbasicConstraints = critical, CA:true\nkeyUsage = critical, "
                        "keyCertSign\n[leaf]\nkeyUsage = critical, digitalSignature\n"
                        "extendedKeyUsage = codeSigning\n");
    const auto q = [&](const char* name) { return ShellQuote(dir / name); };
    test::RunOk("openssl req -x509 -config " + q("ca.cnf") +
                " -extensions ca -newkey rsa:2048 "
                "-nodes -keyout " +
                q("ca.key") + " -out " + q("ca.crt") +
                " -days 30 -subj '/CN=Tessary Issuing CA' 2>/dev/null");
    test::RunOk("openssl req -new -config " + q("ca.cnf") + " -newkey rsa:2048 -nodes -keyout " +
                q("leaf.key") + " -out " + q("leaf.csr") +
                " -subj '/CN=Issued Signer' 2>/dev/null");
    test::RunOk("openssl x509 -req -in " + q("leaf.csr") + " -CA " + q("ca.crt") + " -CAkey " +
                q("ca.key") + " -CAcreateserial -days 20 -extfile " + q("ca.cnf") +
                " -extensions leaf -out " + q("leaf.crt") + " 2>/dev/null");
    test::RunOk("openssl pkcs12 -export -inkey " + q("leaf.key") + " -in " + q("leaf.crt") +
                " -out " + q("alone.pfx") + " -passout pass:pw");
    test::RunOk("openssl pkcs12 -export -inkey " + q("leaf.key") + " -in " + q("leaf.crt") +
                " -certfile " + q("ca.crt") + " -out " + q("chain.pfx") + " -passout pass:pw");
    const std::string warning =
        "Warning, the issuer of the certificate (\"Tessary Issuing CA\") is neither in the PFX "
        "file, on the token, nor given with /ac: verifiers will need it to check the signature\n";
    struct Case {
        const char* Name;
        std::vector<std::string> Options;
        std::string Out;
    } cases[] = {
        {"issuer nowhere", {"/f", dir / "alone.pfx"}, warning},
        {"issuer with /ac", {"/f", dir / "alone.pfx", "/ac", dir / "ca.crt"}, ""},
        {"issuer in the PFX", {"/f", dir / "chain.pfx"}, ""},
        {"quiet", {"/q", "/f", dir / "alone.pfx"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = test::CopyPeFixture(dir, "hello64.exe");
        std::vector<std::string> args = c.Options;
        args.insert(args.end(), {"/p", "pw", "/tr", tsa.Url("/"), file});
        const CommandResult r = test::RunTessaryCmd(args);
        EXPECT_EQ(r.ExitCode, 0) << r.Out;
        // Valid for 20 days: the expiry warning comes first.
        EXPECT_EQ(r.Out,
                  "*************** Your certificate will expire in less than 30 days!\n" + c.Out);
        const CommandResult ossl =
            test::Run("osslsigncode verify -in " + ShellQuote(file) + " -CAfile " + q("ca.crt") +
                      " -TSA-CAfile " + ShellQuote(tsa.FixtureDir() + "/ca.crt") + " 2>&1");
        EXPECT_TRUE(Contains(ossl.Out, "Subject: /CN=Issued Signer")) << ossl.Out;
    }
}

// /fd and /td choose the file digest and the timestamp's imprint; every verifier reads them.
TEST(SignToolOptions, DigestChoicesReachTheSignatureAndTheTimestamp) {
    test::TempDir dir;
    test::TsaServerProcess tsa;
    const test::SigningIdentity id = test::MakeIdentity("pw");
    test::RunOk("openssl x509 -in " + ShellQuote(id.Certificate) + " -outform DER -out " +
                ShellQuote(dir / "signer.der"));
    struct Case {
        std::vector<std::string> Options;
        std::string FileDigest, TimestampDigest;
    } cases[] = {
        {{}, "sha256", "sha256"},
        {{"/fd", "sha384"}, "sha384", "sha256"},
        {{"/fd", "sha512", "/td", "sha384"}, "sha512", "sha384"},
        {{"/fd", "SHA384", "/td", "sha512"}, "sha384", "sha512"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.FileDigest + "/" + c.TimestampDigest);
        const std::string file = test::CopyPeFixture(dir, "hello64.exe");
        std::vector<std::string> args = c.Options;
        for (const auto& a : test::SignArgs(id, tsa.Url("/"), file)) args.push_back(a);
        const CommandResult r = test::RunTessaryCmd(args);
        ASSERT_EQ(r.ExitCode, 0) << r.Out;
        EXPECT_EQ(r.Out, "");

        const CommandResult ossl = test::OsslsigncodeVerify(file, id, tsa.FixtureDir() + "/ca.crt");
        EXPECT_EQ(ossl.ExitCode, 0) << ossl.Out;
        std::string upper = c.FileDigest;
        std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
        EXPECT_TRUE(Contains(ossl.Out, "Message digest algorithm  : " + upper)) << ossl.Out;
        EXPECT_EQ(test::InspectVerify(file).Fields["digest-algorithm"], c.FileDigest);
        EXPECT_EQ(test::InspectVerify(file).ExitCode, 0);
        EXPECT_EQ(TimestampImprintAlgorithm(file), c.TimestampDigest);

        const CommandResult wvt =
            test::WinVerifyTrust(file, {dir / "signer.der", tsa.FixtureDir() + "/ca.der"});
        if (wvt.ExitCode != -1) {
            EXPECT_TRUE(Contains(wvt.Out, "WinVerifyTrust: 0x00000000")) << wvt.Out;
        }
    }
}

// /sha1 and /n pick the signer from a PFX that holds two; no match or two matches is a line.
TEST(SignToolOptions, ThumbprintOrSubjectPicksTheSignerFromAPfxOfTwo) {
    test::TempDir dir;
    test::TsaServerProcess tsa;
    const OpensslSigner alpha = MakeOpensslSigner(dir, "Alpha Signer", "codesign", 365);
    const OpensslSigner beta = MakeOpensslSigner(dir, "Beta Signer", "codesign", 365);
    const std::string pfx = dir / "two.pfx";
    test::RunOk(test::Python() + " " + ShellQuote(test::SourceDir() + "/tests/tools/make_pfx.py") +
                " " + ShellQuote(pfx) + " pw --key " + ShellQuote(alpha.Pkcs8) + " --cert " +
                ShellQuote(alpha.Der) + " --key " + ShellQuote(beta.Pkcs8) + " --cert " +
                ShellQuote(beta.Der));
    const std::string alphaPrint = Thumbprint(alpha.Certificate);
    const std::string betaPrint = Thumbprint(beta.Certificate);
    std::string spaced;  // as the certificate dialog shows it: pairs apart, lower case
    for (size_t i = 0; i < betaPrint.size(); i += 2)
        spaced += (i ? " " : "") + std::string(1, static_cast<char>(::tolower(betaPrint[i]))) +
                  static_cast<char>(::tolower(betaPrint[i + 1]));
    struct Case {
        const char* Name;
        std::vector<std::string> Choice;
        std::string Signer;  // the subject that signs; empty: refused with Line
        std::string Line = "";
    } cases[] = {
        {"thumbprint", {"/sha1", alphaPrint}, "Alpha Signer"},
        {"thumbprint with blanks in lower case", {"/sha1", spaced}, "Beta Signer"},
        {"subject", {"/n", "beta"}, "Beta Signer"},
        {"subject and thumbprint", {"/n", "Alpha", "/sha1", alphaPrint}, "Alpha Signer"},
        {"no such subject",
         {"/n", "Gamma"},
         "",
         "Error, no certificate in " + pfx +
             " has a subject containing \"Gamma\" (it holds \"Alpha Signer\" " + alphaPrint +
             ", \"Beta Signer\" " + betaPrint + ")"},
        {"two match",
         {"/n", "Signer"},
         "",
         "Error, 2 certificates in " + pfx +
             " have a subject containing \"Signer\": name one with /sha1 (\"Alpha Signer\" " +
             alphaPrint + ", \"Beta Signer\" " + betaPrint + ")"},
        {"thumbprint and subject of two certificates",
         {"/n", "Beta", "/sha1", alphaPrint},
         "",
         "..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = test::CopyPeFixture(dir, "hello64.exe");
        const ByteArray before = test::ReadFile(file);
        std::vector<std::string> args = c.Choice;
        args.insert(args.end(), {"/f", pfx, "/p", "pw", "/tr", tsa.Url("/"), file});
        const CommandResult r = test::RunTessaryCmd(args);
        if (c.Signer.empty()) {
            EXPECT_EQ(r.ExitCode, 1);
            if (c.Line == "...") {
                EXPECT_EQ(r.Out.rfind("Error, no certificate in " + pfx + " has the thumbprint", 0),
                          0u)
                    << r.Out;
            } else {
                EXPECT_EQ(r.Out, c.Line + "\n");
            }
            EXPECT_EQ(test::ReadFile(file), before);
            continue;
        }
        ASSERT_EQ(r.ExitCode, 0) << r.Out;
        const std::string& crt = c.Signer == "Alpha Signer" ? alpha.Certificate : beta.Certificate;
        const CommandResult ossl = test::Run("osslsigncode verify -in " + ShellQuote(file) +
                                             " -CAfile " + ShellQuote(crt) + " -TSA-CAfile " +
                                             ShellQuote(tsa.FixtureDir() + "/ca.crt") + " 2>&1");
        EXPECT_EQ(ossl.ExitCode, 0) << ossl.Out;
        EXPECT_TRUE(Contains(ossl.Out, "Subject: /CN=" + c.Signer + "/O=Tessary Tests"))
            << ossl.Out;
    }
}

// /as nests the new signature in the file's first one, as osslsigncode's -nest does: every
// signature stays and every verifier checks them; without a signature /as signs as usual, and a
// signature that cannot take a nested one is a line with the file left as it was.
TEST(SignToolOptions, AppendNestsTheNewSignature) {
    test::TempDir dir;
    test::TsaServerProcess tsa;
    const test::SigningIdentity id = test::MakeIdentity("pw");
    test::RunOk("openssl x509 -in " + ShellQuote(id.Certificate) + " -outform DER -out " +
                ShellQuote(dir / "signer.der"));
    const std::string plain = test::CopyPeFixture(dir, "hello64.exe", "plain.exe");
    const std::string file = dir / "app.exe";
    test::RunOk("osslsigncode sign -pkcs12 " + ShellQuote(id.Pfx) + " -pass pw -h sha1 -in " +
                ShellQuote(plain) + " -out " + ShellQuote(file));
    const auto sign = [&](const std::string& target, std::vector<std::string> options) {
        for (const auto& a : test::SignArgs(id, tsa.Url("/"), target)) options.push_back(a);
        return test::RunTessaryCmd(options);
    };
    CommandResult r = sign(file, {"/as", "/fd", "sha384"});
    ASSERT_EQ(r.ExitCode, 0) << r.Out;
    const auto expectSignatures = [&](const std::vector<std::string>& digests) {
        const CommandResult ossl = test::OsslsigncodeVerify(file, id, tsa.FixtureDir() + "/ca.crt");
        EXPECT_EQ(ossl.ExitCode, 0) << ossl.Out;
        for (size_t i = 0; i < digests.size(); ++i)
            EXPECT_TRUE(Contains(ossl.Out, "Signature Index: " + std::to_string(i))) << ossl.Out;
        EXPECT_FALSE(Contains(ossl.Out, "Signature Index: " + std::to_string(digests.size())))
            << ossl.Out;
        test::InspectVerdict v = test::InspectVerify(file);
        EXPECT_EQ(v.ExitCode, 0) << v.Out;
        EXPECT_EQ(v.Fields.at("signatures"), std::to_string(digests.size()));
        EXPECT_EQ(v.Fields.at("digest-algorithm"), digests[0]);
        // The nested ones in the order of their encodings, as a DER set keeps them.
        std::vector<std::string> nestedDigests;
        for (size_t i = 1; i < digests.size(); ++i) {
            const std::string n = "signature-" + std::to_string(i + 1) + "-";
            EXPECT_EQ(v.Fields[n + "origin"], "nested in 1") << v.Out;
            nestedDigests.push_back(v.Fields[n + "digest-algorithm"]);
            EXPECT_EQ(v.Fields[n + "signature"], "ok") << v.Out;
            EXPECT_NE(v.Fields[n + "timestamp"], "none") << v.Out;
        }
        std::sort(nestedDigests.begin(), nestedDigests.end());
        std::vector<std::string> expected(digests.begin() + 1, digests.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(nestedDigests, expected);
        std::vector<test::TDerNode> nested;
        FindAttributeValues(ExtractedSignature(file), kNestedSignature, nested);
        EXPECT_EQ(nested.size(), digests.size() - 1);
        const CommandResult wvt =
            test::WinVerifyTrust(file, {dir / "signer.der", tsa.FixtureDir() + "/ca.der"});
        if (wvt.ExitCode != -1) {
            EXPECT_TRUE(Contains(wvt.Out, "WinVerifyTrust: 0x00000000")) << wvt.Out;
        }
    };
    expectSignatures({"sha1", "sha384"});
    // A second one joins the first nested one.
    r = sign(file, {"/as"});
    ASSERT_EQ(r.ExitCode, 0) << r.Out;
    expectSignatures({"sha1", "sha384", "sha256"});

    // No signature yet: signed as without /as.
    const std::string fresh = test::CopyPeFixture(dir, "hello32.exe", "fresh.exe");
    r = sign(fresh, {"/as"});
    EXPECT_EQ(r.ExitCode, 0) << r.Out;
    EXPECT_EQ(test::InspectVerify(fresh).Fields["signatures"], "1");

    // A table whose signed data does not read: the identifier of its first element is changed.
    ByteArray broken = test::ReadFile(file);
    const std::string where =
        test::RunOk(test::Python() +
                    " -c 'import pefile,sys; p=pefile.PE(sys.argv[1], fast_load=True); "
                    "print(p.OPTIONAL_HEADER.DATA_DIRECTORY[4].VirtualAddress)' " +
                    ShellQuote(file));
    broken.at(std::stoul(where) + 8) = 0x31;
    test::WriteFile(file, broken);
    r = sign(file, {"/as"});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Out, "Error : " + file + " 00002409\nError : " + file +
                         " carries a signature that cannot take a nested one (it does not read as "
                         "DER signed data); sign it without /as to replace it\n");
    EXPECT_EQ(test::ReadFile(file), broken);
}

// /v says what was signed with what; /q says nothing on success; a batch names each file.
TEST(SignToolOptions, VerboseQuietAndBatchLines) {
    test::TempDir dir;
    test::TsaServerProcess tsa;
    const test::SigningIdentity id = test::MakeIdentity("pw");
    const std::string print = Thumbprint(id.Certificate);
    const std::string a = test::CopyPeFixture(dir, "hello64.exe");
    const std::string b = test::CopyPeFixture(dir, "hello32.exe");
    const auto run = [&](std::vector<std::string> options, std::vector<std::string> files) {
        options.insert(options.end(), {"/f", id.Pfx, "/p", "pw", "/tr", tsa.Url("/")});
        options.insert(options.end(), files.begin(), files.end());
        const CommandResult r = test::RunTessaryCmd(options);
        EXPECT_EQ(r.ExitCode, 0) << r.Out;
        return r.Out;
    };
    const std::string verbose = run({"/v", "/fd", "sha512"}, {a});
    // The server is named before it is asked, then the file with what signed it.
    const std::string expected = "Asking timestamp server " + tsa.Url("/") + "\nSigned: " + a +
                                 " (SHA-512, certificate \"Tessary Test Signer\" " + print +
                                 ", timestamp from " + tsa.Url("/") + " (SHA-256), ";
    EXPECT_EQ(verbose.rfind(expected, 0), 0u) << verbose;
    EXPECT_TRUE(verbose.ends_with(" s)\n")) << verbose;
    EXPECT_EQ(run({"/q"}, {a}), "");
    EXPECT_EQ(run({}, {a}), "");
    const std::string batch = run({}, {a, b});
    EXPECT_TRUE(batch == "Signed: " + a + "\nSigned: " + b + "\nSigned 2 of 2 files; 0 failed.\n" ||
                batch == "Signed: " + b + "\nSigned: " + a + "\nSigned 2 of 2 files; 0 failed.\n")
        << batch;
    EXPECT_EQ(run({"/q"}, {a, b}), "Signed 2 of 2 files; 0 failed.\n");
    EXPECT_EQ(test::InspectVerify(a).ExitCode, 0);
}

// Each failure says in words what is wrong, after the line with its code where there is one;
// the file is left as it was.
TEST(SignFailureWords, EachFailureSaysWhatIsWrong) {
    test::TempDir dir;
    test::TsaServerProcess tsa;
    const test::SigningIdentity id = test::MakeIdentity("pw");
    const OpensslSigner rsa = MakeOpensslSigner(dir, "Pem Signer", "codesign", 365);
    // Keys of an algorithm, and of a curve, that cannot sign here.
    test::RunOk("openssl genpkey -algorithm ed25519 -out " + ShellQuote(dir / "ed.key"));
    test::RunOk("openssl ecparam -name secp256k1 -genkey -noout -out " +
                ShellQuote(dir / "k1.key"));
    for (const std::string key : {"ed", "k1"}) {
        test::RunOk("openssl req -x509 -config " + ShellQuote(dir / "req.cnf") +
                    " -extensions codesign -key " + ShellQuote(dir / (key + ".key")) + " -out " +
                    ShellQuote(dir / (key + ".crt")) + " -days 30 -subj /CN=" + key);
        test::RunOk("openssl pkcs12 -export -inkey " + ShellQuote(dir / (key + ".key")) + " -in " +
                    ShellQuote(dir / (key + ".crt")) + " -out " + ShellQuote(dir / (key + ".pfx")) +
                    " -passout pass:pw");
    }
    const std::string pe = test::CopyPeFixture(dir, "hello64.exe", "app.exe");
    test::WriteTextFile(dir / "notes.exe", std::string(4096, 'x'));
    const std::string bad = "Error, cannot open PFX file (check your password!)\n";
    struct Case {
        const char* Name;
        std::vector<std::string> Args;
        std::string Expected;
        std::string Prefix = "";
    } cases[] = {
        {"PEM given as the PFX",
         {"/f", rsa.Certificate, "/p", "pw", pe},
         bad + "Error, " + rsa.Certificate +
             " is PEM text, not a PFX (PKCS#12) file: make one with openssl pkcs12 -export -in "
             "certificate.pem -inkey key.pem -out signer.pfx\n"},
        {"Ed25519 key",
         {"/f", dir / "ed.pfx", "/p", "pw", pe},
         "Unknown algorithm identifier\nError, " + (dir / "ed.pfx") +
             " holds a certificate whose key is of an algorithm that cannot sign here (RSA, and "
             "ECDSA on P-256, P-384 and P-521, can)\n"},
        {"key on an unsupported curve",
         {"/f", dir / "k1.pfx", "/p", "pw", pe},
         "Error : " + pe + " 0000240F\nError : " + pe + " the private key in " + (dir / "k1.pfx") +
             " is of an algorithm or curve that cannot sign here (RSA, and ECDSA on P-256, P-384 "
             "and P-521, can)\n"},
        {"password from the environment refused",
         {"/f", id.Pfx, pe},
         bad + "Error, the password is wrong for " + id.Pfx +
             " (it came from the environment variable TESSARY_PASSWORD; give the right one there "
             "or with /p)\n",
         "TESSARY_PASSWORD=wrong "},
        {"not a PE file",
         {"/f", id.Pfx, "/p", "pw", dir / "notes.exe"},
         "Error : " + (dir / "notes.exe") +
             " cannot open file for signing. Is it locked? - 00002406\nError : " +
             (dir / "notes.exe") +
             " is not a PE file (an .exe, .dll or .sys image): it cannot carry a signature\n"},
        {"file that does not exist",
         {"/f", id.Pfx, "/p", "pw", dir / "gone.exe"},
         "No file to sign specified\nError : " + (dir / "gone.exe") + " does not exist\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> args = c.Args;
        args.insert(args.end() - 1, {"/tr", tsa.Url("/")});
        const ByteArray before =
            std::filesystem::exists(args.back()) ? test::ReadFile(args.back()) : ByteArray{};
        const CommandResult r = test::RunTessaryCmd(args, c.Prefix);
        EXPECT_EQ(r.ExitCode, 1);
        EXPECT_EQ(r.Out, c.Expected);
        if (std::filesystem::exists(args.back())) {
            EXPECT_EQ(test::ReadFile(args.back()), before);
        }
    }
    EXPECT_TRUE(tsa.LogLines().empty());
}

}  // namespace
}  // namespace tessary
