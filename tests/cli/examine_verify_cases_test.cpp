// TessaryInspect verify on the files a user meets: unsigned, not PE, missing, changed in the
// image, in the signature value or in the timestamp, signed under a root not given, signed by an
// expired certificate. Each row holds the line in words, the exit code and what the JSON report
// says (validated against docs/examine-report.schema.json); the digests of a mismatch are
// osslsigncode's. The signed files are osslsigncode's, with its built-in time-stamping authority.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "../authenticode/authenticode_fixtures.h"
#include "support/der_edit.h"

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

// hello32.exe signed by osslsigncode with the leaf and certificates given, timestamped now by
// its built-in authority when stamped.
std::string OsslSign(const test::TempDir& dir, const std::string& name, const std::string& leaf,
                     bool stamped) {
    const std::string chain = dir / (name + ".pem");
    ByteArray joined = test::ReadFile(Trust(leaf));
    const ByteArray inter = test::ReadFile(Trust("inter.crt"));
    joined.insert(joined.end(), inter.begin(), inter.end());
    test::WriteFile(chain, joined);
    const std::string out = dir / (name + ".exe");
    std::string command = "osslsigncode sign -h sha256 -certs " + ShellQuote(chain) + " -key " +
                          ShellQuote(Trust("leaf.key")) + " -in " +
                          ShellQuote(test::PeFixture("hello32.exe")) + " -out " + ShellQuote(out);
    if (stamped)
        command += " -TSA-certs " + ShellQuote(Trust("tsa-chain.pem")) + " -TSA-key " +
                   ShellQuote(Trust("tsa.key"));
    test::RunOk(command + " >/dev/null");
    return out;
}

// The signature values of the signer and of its timestamp token's signer, found with the test's
// own DER reading of the extracted signature.
struct TKvSignatureValues {
    ByteArray Signer, Timestamp;
};

const test::TDerNode* LastOctetString(const test::TDerNode& signerInfo) {
    const test::TDerNode* found = nullptr;
    for (const test::TDerNode& child : signerInfo.Children)
        if (child.Identifier == ByteArray{0x04}) found = &child;
    return found;
}

TKvSignatureValues SignatureValues(const test::TempDir& dir, const std::string& file) {
    const std::string der = dir / "signature.der";
    test::RunOk(ShellQuote(test::TessaryInspectPath()) + " extract " + ShellQuote(file) + " " +
                ShellQuote(der) + " >/dev/null");
    const test::TDerNode content = test::TDerNode::Parse(test::ReadFile(der));
    // ContentInfo { type, [0] SignedData { ..., signerInfos } }
    const auto signerOf = [](const test::TDerNode& contentInfo) -> const test::TDerNode& {
        return contentInfo.Children.at(1).Children.at(0).Children.back().Children.at(0);
    };
    const test::TDerNode& signer = signerOf(content);
    TKvSignatureValues values;
    values.Signer = LastOctetString(signer)->Content;
    const test::TDerNode& unsignedAttributes = signer.Children.back();
    EXPECT_EQ(unsignedAttributes.Identifier, ByteArray{0xA1});
    const test::TDerNode& token = unsignedAttributes.Children.at(0).Children.at(1).Children.at(0);
    values.Timestamp = LastOctetString(signerOf(token))->Content;
    return values;
}

// A copy of file with one byte flipped in the middle of the octets given.
std::string FlipWithin(const test::TempDir& dir, const std::string& file, const ByteArray& part,
                       const std::string& name) {
    ByteArray bytes = test::ReadFile(file);
    const auto at = std::search(bytes.begin(), bytes.end(), part.begin(), part.end());
    EXPECT_NE(at, bytes.end());
    *(at + static_cast<std::ptrdiff_t>(part.size() / 2)) ^= 0x01;
    const std::string out = dir / name;
    test::WriteFile(out, bytes);
    return out;
}

// osslsigncode verify with the roots of these files.
test::CommandResult OsslVerify(const std::string& file) {
    return test::Run("osslsigncode verify -CAfile " + ShellQuote(Trust("root.crt")) +
                     " -TSA-CAfile " + ShellQuote(Trust("tsa-root.crt")) + " -in " +
                     ShellQuote(file) + " 2>&1");
}

// osslsigncode's "Current message digest" (the signed one) and "Calculated message digest", in
// lower case.
std::pair<std::string, std::string> OsslDigests(const std::string& file) {
    const test::CommandResult r = OsslVerify(file);
    const auto value = [&](const std::string& label) {
        const size_t at = r.Out.find(label);
        if (at == std::string::npos) return std::string("(none)");
        std::string hex = r.Out.substr(r.Out.find(':', at) + 2);
        hex = hex.substr(0, hex.find_first_not_of("0123456789ABCDEF"));
        std::transform(hex.begin(), hex.end(), hex.begin(), ::tolower);
        return hex;
    };
    return {value("Current message digest"), value("Calculated message digest")};
}

// Runs the schema check and prints the values a row compares, one "path=value" a line.
std::string JsonFacts(const test::TempDir& dir, const std::string& json) {
    const std::string script =
        "import json,sys,jsonschema\n"
        "schema=json.load(open(sys.argv[1]))\n"
        "o=json.loads(open(sys.argv[2]).read())\n"
        "jsonschema.Draft202012Validator(schema).validate(o)\n"
        "print('ok=%s' % o['ok'])\n"
        "if 'error' in o: print('error=%s %s' % (o['error']['code'], o['error']['message']))\n"
        "else:\n"
        "  print('failed=%s' % ','.join(o['failed']))\n"
        "  s=o['signatures'][0]\n"
        "  for k in ('digest','signature','timestamp','trust'):\n"
        "    if k in s and not s[k]['ok']:\n"
        "      print('%s=%s %s' % (k, s[k]['code'], s[k]['reason']))\n"
        "  if not s['digest']['ok']:\n"
        "    print('digests=%s %s' % (s['digest']['expected'], s['digest']['computed']))\n";
    const std::string scriptPath = dir / "facts.py";
    test::WriteFile(scriptPath, ByteArray(script.begin(), script.end()));
    const std::string input = dir / "report.json";
    test::WriteFile(input, ByteArray(json.begin(), json.end()));
    const test::CommandResult r =
        test::Run(test::Python() + " " + ShellQuote(scriptPath) + " " +
                  ShellQuote(test::SourceDir() + "/docs/examine-report.schema.json") + " " +
                  ShellQuote(input));
    EXPECT_EQ(r.ExitCode, 0) << r.Err << json;
    return r.Out;
}

TEST(InspectVerifyCases, EachSaysWhatFailedInWordsAndInJson) {
    test::TempDir dir;
    const std::string good = OsslSign(dir, "good", "good.crt", true);
    const std::string expired = OsslSign(dir, "expired", "expired.crt", false);
    const TKvSignatureValues values = SignatureValues(dir, good);
    std::string image = dir / "image.exe";
    {
        ByteArray bytes = test::ReadFile(good);
        bytes[0x400] ^= 1;  // in the first section
        test::WriteFile(image, bytes);
    }
    const std::string signature = FlipWithin(dir, good, values.Signer, "signature.exe");
    const std::string timestamp = FlipWithin(dir, good, values.Timestamp, "timestamp.exe");
    const std::string text = dir / "notes.txt";
    test::WriteFile(text, ByteArray(100, 'x'));
    const auto [signedDigest, computedDigest] = OsslDigests(image);
    const std::string roots =
        " --ca " + ShellQuote(Trust("root.crt")) + " --tsa-ca " + ShellQuote(Trust("tsa-root.crt"));
    // A changed byte anywhere also changes the PE checksum, which is reported too; a changed
    // signature value also fails the timestamp, which stamps that value.
    const struct {
        const char* Name;
        std::string Arguments;
        std::string Line;                // a line of the text output
        std::vector<std::string> Facts;  // lines of JsonFacts
    } cases[] = {
        {"signed and trusted", ShellQuote(good) + roots, "result: ok", {"ok=True", "failed="}},
        {"unsigned",
         ShellQuote(test::PeFixture("hello32.exe")),
         "error: the file is not signed: it has no certificate table (code 00002408)",
         {"ok=False", "error=9224 the file is not signed: it has no certificate table"}},
        {"not PE",
         ShellQuote(text),
         "error: the file is not a PE image: it has no MZ header (code 00002406)",
         {"ok=False", "error=9222 the file is not a PE image: it has no MZ header"}},
        {"missing",
         ShellQuote(dir / "missing.exe"),
         "error: the file cannot be opened: it is missing, a folder or not readable (code "
         "00002402)",
         {"error=9218 the file cannot be opened: it is missing, a folder or not readable"}},
        {"changed in the image",
         ShellQuote(image) + roots,
         "digest: mismatch (signed " + signedDigest + ", computed " + computedDigest +
             "; code 00002409)",
         {"ok=False", "failed=image digest,checksum",
          "digest=9225 signed " + signedDigest + ", computed " + computedDigest,
          "signature=9225 the image digest does not match: the file was changed after it was "
          "signed",
          "digests=" + signedDigest + " " + computedDigest}},
        {"changed in the signature value",
         ShellQuote(signature) + roots,
         "signature: invalid (the signature value is malformed or does not open under the signer's "
         "key (not of the key's length, not DER, or changed); code 0000240E)",
         {"ok=False", "failed=signer signature,timestamp,timestamp chain,checksum",
          "signature=9230 the signature value is malformed or does not open under the signer's key "
          "(not of the key's length, not DER, or changed)",
          "timestamp=83974 the timestamp is for another signature"}},
        {"changed in the timestamp",
         ShellQuote(timestamp) + roots,
         "timestamp: invalid (the timestamp token does not verify (error 0x200C); code 0000200C)",
         {"ok=False", "failed=timestamp,timestamp chain,checksum",
          "timestamp=8204 the timestamp token does not verify (error 0x200C)"}},
        {"root not given",
         ShellQuote(good) + " --ca " + ShellQuote(Trust("other-root.crt")) + " --tsa-ca " +
             ShellQuote(Trust("tsa-root.crt")),
         "trust: untrusted (the issuer of \"Code Signing CA\" is not at hand)",
         {"ok=False", "failed=certificate chain",
          "trust=None the issuer of \"Code Signing CA\" is not at hand"}},
        {"expired signer",
         ShellQuote(expired) + roots,
         "trust: untrusted (the certificate \"Expired Signer\" has expired)",
         {"ok=False", "failed=certificate chain",
          "trust=None the certificate \"Expired Signer\" has expired"}},
    };
    const std::string inspect = ShellQuote(test::TessaryInspectPath()) + " verify ";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const test::CommandResult r = test::Run(inspect + c.Arguments);
        EXPECT_EQ(r.ExitCode, c.Line == "result: ok" ? 0 : 1) << r.Out;
        EXPECT_NE(r.Out.find(c.Line), std::string::npos) << r.Out;
        const test::CommandResult json = test::Run(inspect + c.Arguments + " --json");
        EXPECT_EQ(json.ExitCode, r.ExitCode);
        const std::string facts = JsonFacts(dir, json.Out);
        for (const std::string& fact : c.Facts)
            EXPECT_NE(facts.find(fact + "\n"), std::string::npos) << fact << "\n"
                                                                  << facts << json.Out;
    }
    // osslsigncode accepts the signed file and refuses the changed signature and timestamp.
    EXPECT_EQ(OsslVerify(good).ExitCode, 0) << OsslVerify(good).Out;
    EXPECT_NE(OsslVerify(signature).ExitCode, 0);
    // It exits 0 on a timestamp whose signature fails, but says so.
    EXPECT_NE(OsslVerify(timestamp).Out.find("Timestamp Server Signature verification: failed"),
              std::string::npos);
}

}  // namespace
}  // namespace tessary
