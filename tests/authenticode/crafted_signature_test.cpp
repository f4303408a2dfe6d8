// Signatures crafted from a valid signed file, each put back into the file with its table,
// padding and checksum made right, and judged by TessaryInspect verify and osslsigncode verify
// side by side: faults of the structure (a truncated element inside the signed attributes,
// bytes after the last field of the SignerInfo, the SignedData, the ContentInfo, the token's
// SignerInfo and the token's TSTInfo) and forms that are not DER (a long-form length where the
// short form fits, an indefinite length), and a token signed anew by a certificate that is no
// time-stamping authority. Every one of them is refused here (exit code 1); the table records
// what osslsigncode makes of each. Mono's chktrust finds the signer of the files signed here.
#include <gtest/gtest.h>

#include <functional>

#include "authenticode/authenticode_signer.h"
#include "authenticode_fixtures.h"
#include "cms/tst_info.h"
#include "crypto/hash/hash_function.h"
#include "crypto/provider/algorithm_constants.h"
#include "platform/platform.h"
#include "support/der_edit.h"
#include "tsp/token_signer.h"

namespace tessary {
namespace {

using test::ReadFile;
using test::TDerNode;
using test::TempDir;
using test::TKvLengthForm;
using test::WriteFile;

using test::DirectoryAt;
using test::LE32;
using test::PutLE32;

// A signed file taken apart at its certificate table.
struct SignedFile {
    ByteArray Bytes;
    size_t TableOffset = 0;
    TDerNode Signature;
};

SignedFile TakeApart(const std::string& path) {
    SignedFile f;
    f.Bytes = ReadFile(path);
    f.TableOffset = LE32(f.Bytes, DirectoryAt(f.Bytes));
    const uint32_t length = LE32(f.Bytes, f.TableOffset);
    f.Signature = TDerNode::Parse(ByteView(f.Bytes).subspan(f.TableOffset + 8, length - 8));
    return f;
}

// The file with signature as its one WIN_CERTIFICATE (padded to eight octets), the directory
// entry following it, and the checksum set by pefile.
void PutTogether(const std::string& path, const SignedFile& f, const ByteArray& signature) {
    ByteArray bytes(f.Bytes.begin(), f.Bytes.begin() + static_cast<ptrdiff_t>(f.TableOffset));
    ByteArray entry(8);
    entry.insert(entry.end(), signature.begin(), signature.end());
    entry.resize((entry.size() + 7) / 8 * 8, 0);
    PutLE32(entry, 0, static_cast<uint32_t>(entry.size()));
    entry[4] = 0x00, entry[5] = 0x02, entry[6] = 0x02, entry[7] = 0x00;
    bytes.insert(bytes.end(), entry.begin(), entry.end());
    PutLE32(bytes, DirectoryAt(bytes) + 4, static_cast<uint32_t>(entry.size()));
    WriteFile(path, bytes);
    test::RunOk(test::Python() +
                " -c 'import pefile,sys; p=pefile.PE(sys.argv[1]); "
                "p.OPTIONAL_HEADER.CheckSum=p.generate_checksum(); p.write(sys.argv[1])' " +
                test::ShellQuote(path));
}

TDerNode& SignerInfoOf(TDerNode& contentInfo) {
    return contentInfo.At({1, 0}).Children.back().Children.at(0);
}

// The RFC 3161 token in the unsigned attributes of the signature's SignerInfo.
TDerNode& TokenOf(TDerNode& contentInfo) {
    const ByteArray type = TextToOid(kRFC3161TimestampAttribute);
    for (TDerNode& attribute : SignerInfoOf(contentInfo).Children.back().Children)
        if (attribute.Children.at(0).Content == type) return attribute.At({1, 0});
    throw std::runtime_error("no timestamp token");
}

// The token signed anew over tstInfo, by the test TSA or by one of the signers that are no
// time-stamping authority (tests/tools/make_tsa_signer_fixtures.sh), with the TSA's chain.
TDerNode ResignedToken(const TempDir& dir, const ByteArray& tstInfo,
                       const std::string& signer = "") {
    const std::string bad = test::TsaSignerFixtures() + "/" + signer;
    return TDerNode::Parse(test::SignTSTInfo(
        dir, tstInfo,
        {signer.empty() ? test::TsaFixture("tsa.crt") : bad + ".crt",
         signer.empty() ? test::TsaFixture("tsa.key") : bad + ".key", test::TsaFixture("ca.crt")}));
}

ByteArray& TSTInfoOf(TDerNode& token) { return token.At({1, 0, 2, 1, 0}).Content; }

const ByteArray kNull = {0x05, 0x00};

// What osslsigncode verify makes of a file: it accepts it, or refuses it (exit code 1), or it
// accepts the signature and says that it refuses the timestamp (it then judges the signer's
// certificate at the present time) or that it cannot decode it (and leaves it aside).
enum TOsslVerdict { ovAccepts, ovRefuses, ovRefusesTimestamp, ovDropsTimestamp };

struct CraftCase {
    const char* Name;
    std::function<void(TDerNode& signature, const TempDir& dir)> Craft;
    TOsslVerdict Osslsigncode;
    bool Refused;  // by TessaryInspect verify
};

const CraftCase kCases[] = {
    {"unchanged", [](TDerNode&, const TempDir&) {}, ovAccepts, false},
    {"the token signed anew by the TSA",
     [](TDerNode& s, const TempDir& dir) {
         TDerNode& token = TokenOf(s);
         token = ResignedToken(dir, TSTInfoOf(token));
     },
     ovAccepts, false},
    {"a truncated element inside the signed attributes",
     [](TDerNode& s, const TempDir&) {
         SignerInfoOf(s).Children.at(3).Extra = {0x30, 0x05, 0x02, 0x01};
     },
     ovRefuses, true},
    {"bytes after the last field of the SignerInfo",
     [](TDerNode& s, const TempDir&) { SignerInfoOf(s).Extra = kNull; }, ovRefuses, true},
    {"bytes after the last field of the SignedData",
     [](TDerNode& s, const TempDir&) {
         s.At({1, 0}).Extra = kNull;
     },
     ovRefuses, true},
    {"bytes after the last field of the ContentInfo",
     [](TDerNode& s, const TempDir&) { s.Extra = kNull; }, ovRefuses, true},
    {"bytes after the last field of the token's SignerInfo",
     [](TDerNode& s, const TempDir&) { SignerInfoOf(TokenOf(s)).Extra = kNull; }, ovDropsTimestamp,
     true},
    {"bytes after the last field of the token's TSTInfo, signed anew by the TSA",
     [](TDerNode& s, const TempDir& dir) {
         TDerNode& token = TokenOf(s);
         TDerNode tstInfo = TDerNode::Parse(TSTInfoOf(token));
         tstInfo.Extra = kNull;
         token = ResignedToken(dir, tstInfo.Encode());
     },
     ovDropsTimestamp, true},
    {"the token signed anew by an expired certificate",
     [](TDerNode& s, const TempDir& dir) {
         TDerNode& token = TokenOf(s);
         token = ResignedToken(dir, TSTInfoOf(token), "expired");
     },
     ovRefusesTimestamp, true},
    {"a long-form length where the short fits, in the signed attributes",
     [](TDerNode& s, const TempDir&) {
         SignerInfoOf(s).Children.at(3).Children.at(0).Form = TKvLengthForm::LongForm;
     },
     ovAccepts, true},
    {"a long-form length where the short fits, of the SignerInfo version",
     [](TDerNode& s, const TempDir&) {
         SignerInfoOf(s).Children.at(0).Form = TKvLengthForm::LongForm;
     },
     ovAccepts, true},
    {"an indefinite length of the SignedData",
     [](TDerNode& s, const TempDir&) {
         s.At({1, 0}).Form = TKvLengthForm::Indefinite;
     },
     ovAccepts, true},
    {"an indefinite length of the token's SignedData",
     [](TDerNode& s, const TempDir&) {
         TokenOf(s).At({1, 0}).Form = TKvLengthForm::Indefinite;
     },
     ovAccepts, true},
};

TEST(CraftedSignature, RefusedWhereverTheStructureIsWrong) {
    TempDir dir;
    const std::string signedPath = dir / "signed.exe";
    std::filesystem::copy_file(test::PeFixture("hello64.exe"), signedPath);
    ASSERT_EQ(test::SignPath(signedPath), 0);
    const SignedFile original = TakeApart(signedPath);

    for (const CraftCase& c : kCases) {
        SCOPED_TRACE(c.Name);
        TDerNode signature = original.Signature;
        c.Craft(signature, dir);
        const std::string path = dir / "crafted.exe";
        PutTogether(path, original, signature.Encode());

        int exitCode = -1;
        const std::string inspect = test::Inspect(path, &exitCode);
        EXPECT_EQ(exitCode, c.Refused ? 1 : 0) << inspect;
        // Refused with a reading error, an invalid signature, or an invalid timestamp.
        if (c.Refused) {
            EXPECT_TRUE(inspect.rfind("error: ", 0) == 0 ||
                        inspect.find("signature: invalid") != std::string::npos ||
                        inspect.find("timestamp: invalid (") != std::string::npos)
                << inspect;
        }

        const test::CommandResult ossl = test::OsslVerify(path);
        EXPECT_EQ(ossl.ExitCode != 0, c.Osslsigncode == ovRefuses) << ossl.Out;
        const bool dropped = ossl.Out.find("Timestamp is not available") != std::string::npos;
        EXPECT_EQ(dropped, c.Osslsigncode == ovDropsTimestamp) << ossl.Out;
        const bool timestampFailed =
            ossl.Out.find("Timestamp Server Signature verification: failed") != std::string::npos;
        EXPECT_EQ(timestampFailed, c.Osslsigncode == ovRefusesTimestamp) << ossl.Out;
    }
}

// ---- the rules of the SignerInfo, on bases signed here and by osslsigncode -------------------

// A signed file to craft from: who signed it, with which key, and the root its signer chains to.
struct AttributeBase {
    std::string Name;
    std::string File;
    std::string Key;  // PEM private key of the signer
    std::string Ca;   // for osslsigncode verify
    bool Ec = false;
};

// Signs a copy of hello64.exe in process with the PFX, without a timestamp.
std::string SignedHere(const TempDir& dir, const std::string& name, const std::string& pfx,
                       const char* password) {
    const std::string path = dir / (name + ".exe");
    std::filesystem::copy_file(test::PeFixture("hello64.exe"), path);
    TQoX509Certificate certificate;
    auto stream = platform::OpenFileStream(pfx, platform::fmOpenRead);
    EXPECT_EQ(certificate.LoadFromStreamPFX(*stream, password, 0), 0);
    TQoAuthenticodeSigner signer;
    EXPECT_EQ(signer.OpenFile(path), 0);
    EXPECT_TRUE(signer.AddAuthenticode(acSHA256));
    EXPECT_EQ(signer.AddSignature("crafted", "https://tessary.example/", acSHA256, &certificate,
                                  true, false, true),
              0);
    EXPECT_EQ(signer.CloseFile(true), 0);
    return path;
}

std::string SignedByOsslsigncode(const TempDir& dir, const std::string& name,
                                 const std::string& crt, const std::string& key) {
    const std::string path = dir / (name + ".exe");
    test::RunOk("osslsigncode sign -h sha256 -certs " + test::ShellQuote(crt) + " -key " +
                test::ShellQuote(key) + " -in " + test::ShellQuote(test::PeFixture("hello64.exe")) +
                " -out " + test::ShellQuote(path) + " >/dev/null");
    return path;
}

TDerNode* AttributeOf(TDerNode& attributes, const ByteArray& type) {
    for (TDerNode& attribute : attributes.Children)
        if (attribute.Children.at(0).Content == type) return &attribute;
    return nullptr;
}

const ByteArray kContentTypeOid = TextToOid("1.2.840.113549.1.9.3");
const ByteArray kMessageDigestOid = TextToOid("1.2.840.113549.1.9.4");

// The SignerInfo's signature value made anew with the key over digest (of the signed attributes,
// or of the content when there are none): openssl pkeyutl, PKCS#1 v1.5 or DER ECDSA.
ByteArray SignDigest(const TempDir& dir, const std::string& key, const ByteArray& digest) {
    const std::string in = dir / "digest.bin", out = dir / "signature.bin";
    WriteFile(in, digest);
    test::RunOk("openssl pkeyutl -sign -inkey " + test::ShellQuote(key) +
                " -pkeyopt digest:sha256 -in " + test::ShellQuote(in) + " -out " +
                test::ShellQuote(out));
    return ReadFile(out);
}

// The SignerInfo signed anew over its signed attributes as they now stand, its unsigned
// attributes dropped (a token would stamp the old signature value).
void Resign(TDerNode& signerInfo, const TempDir& dir, const std::string& key) {
    if (signerInfo.Children.back().Identifier == ByteArray{0xA1}) signerInfo.Children.pop_back();
    TDerNode set = signerInfo.Children.at(3);
    set.Identifier = {0x31};
    signerInfo.Children.at(5).Content =
        SignDigest(dir, key, TQoHashFunction::Hash(algSHA256, set.Encode()));
}

struct RuleCase {
    const char* Name;
    const char* Reason;  // what TessaryInspect verify prints for it
    // Changes the SignerInfo; the signature is made anew afterwards unless Resigned is false.
    std::function<void(TDerNode& signerInfo, const AttributeBase& base, const TempDir& dir)> Craft;
    bool Refused;
    bool OsslRefuses;
    bool Resigned = true;
    int OnlyEc = -1;  // 1: EC bases only, 0: RSA bases only
};

TDerNode Primitive(uint8_t tag, ByteArray content) {
    TDerNode node;
    node.Identifier = {tag};
    node.Content = std::move(content);
    return node;
}

const RuleCase kRuleCases[] = {
    {"the signed attributes signed anew, unchanged", "signature: ok",
     [](TDerNode&, const AttributeBase&, const TempDir&) {}, false, false},
    {"no contentType attribute", "the signed attributes hold no contentType attribute",
     [](TDerNode& si, const AttributeBase&, const TempDir&) {
         auto& list = si.Children.at(3).Children;
         list.erase(list.begin() + (AttributeOf(si.Children.at(3), kContentTypeOid) - list.data()));
     },
     true, false},
    {"a contentType naming signed data", "the contentType attribute names 1.2.840.113549.1.7.2",
     [](TDerNode& si, const AttributeBase&, const TempDir&) {
         AttributeOf(si.Children.at(3), kContentTypeOid)->At({1, 0}).Content =
             TextToOid("1.2.840.113549.1.7.2");
     },
     true, false},
    {"the contentType attribute twice",
     "the signed attributes hold the contentType attribute 2 times",
     [](TDerNode& si, const AttributeBase&, const TempDir&) {
         auto& list = si.Children.at(3).Children;
         const TDerNode copy = *AttributeOf(si.Children.at(3), kContentTypeOid);
         list.insert(list.begin() + (AttributeOf(si.Children.at(3), kContentTypeOid) - list.data()),
                     copy);
     },
     true, false},
    {"the contentType attribute with two values", "the contentType attribute has 2 values",
     [](TDerNode& si, const AttributeBase&, const TempDir&) {
         TDerNode& values = AttributeOf(si.Children.at(3), kContentTypeOid)->Children.at(1);
         values.Children.push_back(values.Children.at(0));
     },
     true, false},
    {"the messageDigest attribute twice",
     "the signed attributes hold the messageDigest attribute 2 times",
     [](TDerNode& si, const AttributeBase&, const TempDir&) {
         auto& list = si.Children.at(3).Children;
         const TDerNode copy = *AttributeOf(si.Children.at(3), kMessageDigestOid);
         list.insert(
             list.begin() + (AttributeOf(si.Children.at(3), kMessageDigestOid) - list.data()),
             copy);
     },
     true, false},
    {"a messageDigest of other content, signed anew",
     "the messageDigest attribute does not match the signed content; code 0000240E)\n"
     "signer:",
     [](TDerNode& si, const AttributeBase&, const TempDir&) {
         AttributeOf(si.Children.at(3), kMessageDigestOid)->At({1, 0}).Content.at(0) ^= 1;
     },
     true, true},
    {"the signed attributes out of DER order", "the signed attributes are not in DER order",
     [](TDerNode& si, const AttributeBase&, const TempDir&) {
         auto& list = si.Children.at(3).Children;
         std::swap(list.at(0), list.at(1));
     },
     true, false},
    {"no signed attributes, the content's digest signed", "the signature has no signed attributes",
     [](TDerNode& si, const AttributeBase& base, const TempDir& dir) {
         const ByteArray digest =
             AttributeOf(si.Children.at(3), kMessageDigestOid)->At({1, 0}).Content;
         if (si.Children.back().Identifier == ByteArray{0xA1}) si.Children.pop_back();
         si.Children.erase(si.Children.begin() + 3);
         si.Children.at(4).Content = SignDigest(dir, base.Key, digest);
     },
     true, false, false},
    {"an OID with a 0x80 pad octet (the digest algorithm's)",
     "OBJECT IDENTIFIER not in its shortest form",
     [](TDerNode& si, const AttributeBase&, const TempDir&) {
         ByteArray& oid = si.At({2, 0}).Content;
         oid.insert(oid.end() - 1, 0x80);
     },
     true, true},
    {"NULL parameters with content (the digest algorithm's)", "NULL with content",
     [](TDerNode& si, const AttributeBase&, const TempDir&) {
         TDerNode& algorithm = si.Children.at(2);
         algorithm.Children.resize(1);
         algorithm.Children.push_back(Primitive(0x05, {0x00}));
     },
     true, true},
    {"parameters where the digest algorithm takes none", "2.16.840.1.101.3.4.2.1 has parameters",
     [](TDerNode& si, const AttributeBase&, const TempDir&) {
         TDerNode& algorithm = si.Children.at(2);
         algorithm.Children.resize(1);
         algorithm.Children.push_back(Primitive(0x02, {0x00}));
     },
     true, false},
    {"parameters where ecdsa-with-SHA256 takes none",
     "the signature algorithm 1.2.840.10045.4.3.2 has parameters",
     [](TDerNode& si, const AttributeBase&, const TempDir&) {
         TDerNode& algorithm = si.Children.at(4);
         algorithm.Children.resize(1);
         algorithm.Children.push_back(Primitive(0x05, {}));
     },
     true, false, true, 1},
    {"the RSA signature value one octet longer (a leading zero)",
     "the signature value is malformed",
     [](TDerNode& si, const AttributeBase& base, const TempDir& dir) {
         Resign(si, dir, base.Key);
         ByteArray& value = si.Children.at(5).Content;
         value.insert(value.begin(), 0x00);
     },
     true, true, false, 0},
    {"the ECDSA signature's length in a longer form", "the signature value is malformed",
     [](TDerNode& si, const AttributeBase& base, const TempDir& dir) {
         Resign(si, dir, base.Key);
         TDerNode value = TDerNode::Parse(si.Children.at(5).Content);
         value.Form = TKvLengthForm::LongForm;
         si.Children.at(5).Content = value.Encode();
     },
     true, true, false, 1},
    {"an old-style countersignature that does not verify",
     "timestamp: invalid (no countersignature stamps the signature and verifies)",
     [](TDerNode& si, const AttributeBase&, const TempDir&) {
         // The SignerInfo itself as its own countersignature: it signs the content, not the
         // signature value.
         TDerNode counter = si;
         if (counter.Children.back().Identifier == ByteArray{0xA1}) counter.Children.pop_back();
         counter.Identifier = {0x30};
         TDerNode attribute;
         attribute.Identifier = {0x30};
         attribute.Constructed = true;
         attribute.Children.push_back(Primitive(0x06, TextToOid("1.2.840.113549.1.9.6")));
         TDerNode values;
         values.Identifier = {0x31};
         values.Constructed = true;
         values.Children.push_back(counter);
         attribute.Children.push_back(values);
         TDerNode unsignedAttributes;
         unsignedAttributes.Identifier = {0xA1};
         unsignedAttributes.Constructed = true;
         unsignedAttributes.Children.push_back(attribute);
         if (si.Children.back().Identifier == ByteArray{0xA1}) si.Children.pop_back();
         si.Children.push_back(unsignedAttributes);
     },
     true, false, false},
};

TEST(CraftedSignature, SignerInfoRulesOnFilesSignedHereAndByOsslsigncode) {
    TempDir dir;
    const std::string rsaKey = test::AuthenticodeFixture("rsa2048.key");
    const std::string ecKey = test::EcFixture("p521.key");
    const AttributeBase bases[] = {
        {"ours, RSA",
         SignedHere(dir, "ours-rsa", test::AuthenticodeFixture("rsa2048-modern.pfx"), "secret"),
         rsaKey, test::AuthenticodeFixture("ca.crt"), false},
        {"osslsigncode, RSA",
         SignedByOsslsigncode(dir, "ossl-rsa", test::AuthenticodeFixture("rsa2048.crt"), rsaKey),
         rsaKey, test::AuthenticodeFixture("ca.crt"), false},
        {"ours, EC P-521", SignedHere(dir, "ours-ec", test::EcFixture("p521.pfx"), "ec pw"), ecKey,
         test::EcFixture("p521.crt"), true},
        {"osslsigncode, EC P-521",
         SignedByOsslsigncode(dir, "ossl-ec", test::EcFixture("p521.crt"), ecKey), ecKey,
         test::EcFixture("p521.crt"), true},
    };
    const auto osslRefuses = [](const std::string& path, const AttributeBase& base) {
        const test::CommandResult r =
            test::Run("osslsigncode verify -CAfile " + test::ShellQuote(base.Ca) + " -in " +
                      test::ShellQuote(path) + " 2>&1");
        return std::pair{r.ExitCode != 0, r.Out};
    };
    for (const AttributeBase& base : bases) {
        SCOPED_TRACE(base.Name);
        int exitCode = -1;
        const std::string unaltered = test::Inspect(base.File, &exitCode);
        ASSERT_EQ(exitCode, 0) << unaltered;
        ASSERT_FALSE(osslRefuses(base.File, base).first);
        const SignedFile original = TakeApart(base.File);
        for (const RuleCase& c : kRuleCases) {
            if (c.OnlyEc >= 0 && c.OnlyEc != static_cast<int>(base.Ec)) continue;
            SCOPED_TRACE(c.Name);
            TDerNode signature = original.Signature;
            TDerNode& signerInfo = SignerInfoOf(signature);
            c.Craft(signerInfo, base, dir);
            if (c.Resigned) Resign(signerInfo, dir, base.Key);
            const std::string path = dir / "crafted.exe";
            PutTogether(path, original, signature.Encode());
            const std::string inspect = test::Inspect(path, &exitCode);
            EXPECT_EQ(exitCode, c.Refused ? 1 : 0) << inspect;
            EXPECT_NE(inspect.find(c.Reason), std::string::npos) << inspect;
            // Refused as unreadable, or as an invalid signature or timestamp.
            if (c.Refused) {
                EXPECT_TRUE(inspect.rfind("error: the certificate table or the signature in it is "
                                          "malformed: the signature is not DER: ",
                                          0) == 0 ||
                            (inspect.find("signature: invalid (") != std::string::npos &&
                             inspect.find("; code 0000240E)\n") != std::string::npos) ||
                            inspect.find("timestamp: invalid (") != std::string::npos)
                    << inspect;
            }
            const auto [refused, out] = osslRefuses(path, base);
            EXPECT_EQ(refused, c.OsslRefuses) << out;
        }

        // Bytes after the certificate table.
        ByteArray bytes = ReadFile(base.File);
        bytes.insert(bytes.end(), {'t', 'a', 'i', 'l', 0, 0, 0, 0});
        const std::string appended = dir / "appended.exe";
        WriteFile(appended, bytes);
        const std::string inspect = test::Inspect(appended, &exitCode);
        EXPECT_EQ(exitCode, 1) << inspect;
        EXPECT_NE(inspect.find("digest: mismatch (signed "), std::string::npos) << inspect;
        EXPECT_NE(inspect.find("signature: invalid (the image digest does not match: "
                               "the file has data after its certificate table; code 00002409)"),
                  std::string::npos)
            << inspect;
        EXPECT_TRUE(osslRefuses(appended, base).first);
    }
}

// Mono's chktrust finds the signer of a file signed here (it reads no RFC 3161 timestamps and
// does not trust the test root, as for osslsigncode's files).
TEST(CraftedSignature, ChktrustFindsTheSigner) {
    if (test::Run("command -v chktrust").ExitCode != 0) GTEST_SKIP() << "chktrust is missing";
    TempDir dir;
    for (const char* fixture : {"hello32.exe", "hello64.exe", "library64.dll"}) {
        SCOPED_TRACE(fixture);
        const std::string path = dir / fixture;
        std::filesystem::copy_file(test::PeFixture(fixture), path);
        ASSERT_EQ(test::SignPath(path), 0);
        const test::CommandResult r = test::Run("chktrust " + test::ShellQuote(path) + " 2>&1");
        EXPECT_EQ(r.Out.find("couldn't find the certificate"), std::string::npos) << r.Out;
        EXPECT_NE(r.Out.find("signature can't be traced back to a trusted root"), std::string::npos)
            << r.Out;
    }
}

}  // namespace
}  // namespace tessary
