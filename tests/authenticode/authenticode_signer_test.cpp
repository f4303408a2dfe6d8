// Files signed here, judged by independent verifiers: osslsigncode (with the RFC 3161 token of
// the test TSA), sbverify, pesign, pefile's checksum, TessaryInspect verify and, under Wine,
// WinVerifyTrust. Then the signer's own edge cases, with the exact octets where it matters.
#include "authenticode/authenticode_signer.h"

#include <gtest/gtest.h>

#include "asn1/asn1_encoding.h"
#include "asn1/asn1_tree.h"
#include "asn1/tag_access.h"
#include "authenticode/authenticode_verifier.h"
#include "authenticode/signer_info_check.h"
#include "authenticode_fixtures.h"
#include "crypto/provider/algorithm_constants.h"
#include "util/date_time.h"

namespace tessary {
namespace {

using test::PeFixture;
using test::ReadFile;
using test::TempDir;
using test::ToHex;
using test::WriteFile;

using test::DirectoryAt;
using test::LE32;

// A copy of a fixture with `overlay` bytes appended (they stay where they are).
std::string Prepare(const TempDir& dir, const std::string& fixture, size_t overlay,
                    const std::string& name) {
    ByteArray bytes = ReadFile(PeFixture(fixture));
    for (size_t i = 0; i < overlay; ++i) bytes.push_back(static_cast<uint8_t>(0xC0 + i));
    const std::string path = dir / name;
    WriteFile(path, bytes);
    return path;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The file is signed, keeps its bytes (overlay included) before the table, and every
// verifier that runs quickly accepts it.
void ExpectAccepted(const std::string& path, const ByteArray& unsigned_,
                    const test::TKvSignOptions& options, bool slowOracles) {
    SCOPED_TRACE(path);
    const ByteArray signed_ = ReadFile(path);
    const uint32_t tableOffset = LE32(signed_, DirectoryAt(signed_));
    EXPECT_EQ(tableOffset % 16, 0u);
    EXPECT_EQ(tableOffset, (unsigned_.size() + 15) / 16 * 16);
    const uint32_t h = LE32(unsigned_, 60);
    EXPECT_TRUE(std::equal(unsigned_.begin(), unsigned_.begin() + h + 88, signed_.begin()));
    EXPECT_TRUE(std::equal(unsigned_.begin() + DirectoryAt(unsigned_) + 8, unsigned_.end(),
                           signed_.begin() + DirectoryAt(unsigned_) + 8));
    EXPECT_TRUE(test::PefileChecksumOk(path));
    const auto ossl = test::OsslVerify(path);
    EXPECT_EQ(ossl.ExitCode, 0) << ossl.Out;
    EXPECT_TRUE(Contains(ossl.Out, "Number of verified signatures: 1")) << ossl.Out;
    if (options.Timestamp) {
        EXPECT_TRUE(Contains(ossl.Out, "Timestamp Server Signature verification: ok")) << ossl.Out;
    }
    int exitCode = -1;
    const std::string inspect = test::Inspect(path, &exitCode);
    EXPECT_EQ(exitCode, 0) << inspect;
    EXPECT_TRUE(Contains(inspect, "signatures: 1\n")) << inspect;
    EXPECT_TRUE(Contains(inspect, "description: " + options.Description + "\n")) << inspect;
    EXPECT_TRUE(Contains(inspect, "url: " + options.Url + "\n")) << inspect;
    EXPECT_EQ(Contains(inspect, "timestamp: none"), !options.Timestamp) << inspect;
    if (slowOracles) {
        const std::string crt = options.Pfx.substr(0, 7) + ".crt";
        const auto sb = test::SbVerify(path, crt);
        EXPECT_EQ(sb.ExitCode, 0) << sb.Out;
        EXPECT_EQ(test::PesignSignatureCount(path), 1);
    }
}

TEST(AuthenticodeSigner, PE32AndPE32PlusWithEveryRemainderModuloEight) {
    TempDir dir;
    for (const char* fixture : {"hello32.exe", "hello64.exe"}) {
        for (size_t overlay = 0; overlay < 8; ++overlay) {
            // The fixtures end on a 512-byte boundary; 8 + overlay bytes give remainder overlay.
            const std::string path =
                Prepare(dir, fixture, 8 + overlay, std::to_string(overlay) + "-" + fixture);
            const ByteArray before = ReadFile(path);
            ASSERT_EQ(before.size() % 8, overlay);
            test::TKvSignOptions options;
            options.Timestamp = overlay % 2 == 0;  // with and without a token
            ASSERT_EQ(test::SignPath(path, options), 0);
            ExpectAccepted(path, before, options, overlay == 3 || overlay == 0);
        }
    }
}

TEST(AuthenticodeSigner, SignersPfxKindsAndTexts) {
    TempDir dir;
    struct Case {
        const char* Pfx;
        const char* Description;
        const char* Url;
    } cases[] = {
        {"rsa2048-legacy.pfx", "", ""},
        {"rsa3072-modern.pfx", "Prüfprogramm für Größen — ✓ 日本語", "http://example.org/x?y=1"},
        {"rsa4096-legacy.pfx", "Four thousand", "https://tessary.example/"},
    };
    for (const auto& c : cases) {
        const std::string path = Prepare(dir, "library64.dll", 5, std::string(c.Pfx) + ".dll");
        const ByteArray before = ReadFile(path);
        test::TKvSignOptions options;
        options.Pfx = c.Pfx;
        options.Description = c.Description;
        options.Url = c.Url;
        ASSERT_EQ(test::SignPath(path, options), 0) << c.Pfx;
        ExpectAccepted(path, before, options, true);
    }
}

TEST(AuthenticodeSigner, WinVerifyTrustUnderWineAcceptsAndRejectsATamperedCopy) {
    TempDir dir;
    for (const char* fixture : {"hello32.exe", "hello64.exe"}) {
        const std::string path = Prepare(dir, fixture, 3, std::string("wvt-") + fixture);
        ASSERT_EQ(test::SignPath(path), 0);
        const auto accepted = test::WinVerifyTrust(path);
        if (accepted.ExitCode == -1) GTEST_SKIP() << accepted.Err;
        EXPECT_EQ(accepted.ExitCode, 0) << accepted.Out;
        EXPECT_TRUE(Contains(accepted.Out, "WinVerifyTrust: 0x00000000")) << accepted.Out;

        ByteArray bytes = ReadFile(path);
        bytes.at(0x400 + 0x21) ^= 0x01;  // inside the first section's raw data
        const std::string tampered = dir / (std::string("tampered-") + fixture);
        WriteFile(tampered, bytes);
        const auto rejected = test::WinVerifyTrust(tampered);
        EXPECT_NE(rejected.ExitCode, 0) << rejected.Out;
        EXPECT_FALSE(Contains(rejected.Out, "WinVerifyTrust: 0x00000000")) << rejected.Out;
    }
}

TEST(AuthenticodeSigner, OneChangedByteInASectionIsRejectedByEveryVerifier) {
    TempDir dir;
    const std::string path = Prepare(dir, "hello64.exe", 0, "signed.exe");
    ASSERT_EQ(test::SignPath(path), 0);
    ByteArray bytes = ReadFile(path);
    bytes.at(0x400 + 0x40) ^= 0x80;
    const std::string tampered = dir / "tampered.exe";
    WriteFile(tampered, bytes);
    EXPECT_NE(test::OsslVerify(tampered).ExitCode, 0);
    EXPECT_NE(test::SbVerify(tampered, "rsa2048.crt").ExitCode, 0);
    // pesign checks the image digest when asked for it: it no longer equals the signed one.
    const std::string pesignHash =
        test::RunOk("pesign --hash --digest_type sha256 -i " + test::ShellQuote(tampered));
    TQoAuthenticodeVerifier verifier;
    ASSERT_EQ(verifier.OpenFile(tampered, true), 0);
    EXPECT_FALSE(Contains(pesignHash, ToHex(verifier.Digest())));
    EXPECT_TRUE(Contains(pesignHash, ToHex(verifier.ActualDigest())));
    EXPECT_EQ(verifier.VerifySignature(0), AUTHENTICODE_ERROR_MALFORMED);
    int exitCode = 0;
    const std::string inspect = test::Inspect(tampered, &exitCode);
    EXPECT_EQ(exitCode, 1);
    EXPECT_TRUE(Contains(inspect, "digest: mismatch (signed ")) << inspect;
}

// The signed data octet for octet where the format is fixed: the SpcIndirectDataContent, the
// SpcSpOpusInfo of empty texts, and the six signed attributes with a signing time of now.
TEST(AuthenticodeSigner, SignedContentAndAttributes) {
    TempDir dir;
    const std::string path = Prepare(dir, "hello64.exe", 0, "content.exe");
    auto certificate = test::LoadSigner("rsa2048-modern.pfx");
    TQoAuthenticodeSigner signer;
    ASSERT_EQ(signer.OpenFile(path), 0);
    ASSERT_TRUE(signer.AddAuthenticode(acSHA256));
    ASSERT_EQ(signer.AddSignature("", "", acSHA256, certificate.get(), true, false, true), 0);
    const ByteArray encoded = signer.EncodeSignedData();
    ASSERT_EQ(signer.CloseFile(false), 0);

    const std::string pesign =
        test::RunOk("pesign --hash --digest_type sha256 -i " + test::ShellQuote(path));
    const std::string digest = pesign.substr(6, 64);
    // The content follows the [0] directly, not inside an OCTET STRING.
    const std::string expected =
        "a06a"
        "3068303306"
        "0a2b0601040182370201"
        "0f"
        "3025030100a020a21e801c"
        "003c003c003c004f00620073006f006c006500740065003e003e003e"
        "3031300d060960864801650304020105000420";
    EXPECT_TRUE(Contains(ToHex(encoded), expected + digest));

    TQoPKCS7Message message;
    ASSERT_EQ(message.LoadFromBuffer(encoded), 0);
    TQoPKCS7Signer& signature = *message.SignedData().GetSigner(0);
    const TQoPKCS7Attributes& attributes = signature.AuthenticatedAttributes();
    ASSERT_EQ(attributes.Count(), 6);
    const auto value = [&](const ByteArray& oid) {
        const auto* values = attributes.GetValues(attributes.FindAttribute(oid));
        return values ? ToHex(values->front()) : std::string("absent");
    };
    EXPECT_EQ(value(OID_SPC_SP_OPUS_INFO), "3008a0028000a1028000");
    EXPECT_EQ(value(OID_SPC_STATEMENT_TYPE), "300c060a2b060104018237020115");
    // The contentType attribute names SpcIndirectDataContent, as Authenticode requires.
    EXPECT_EQ(value(OID_CONTENT_TYPE), "060a2b060104018237020104");
    EXPECT_NE(value(OID_SIGNING_CERTIFICATE), "absent");
    // The signing time is now, not the zero date.
    TQoASN1ConstrainedTag root;
    ASSERT_TRUE(tags::LoadSingle(
        root, attributes.GetValues(attributes.FindAttribute(OID_SIGNING_TIME))->front()));
    const TDateTime signedAt = Asn1ReadTime(*tags::AnyPrimitive(&root, 0));
    EXPECT_LT(std::abs(signedAt - platform::NowUtc()), 1.0 / 24);
    // The attributes are written sorted, as DER wants a SET OF.
    for (int i = 1; i < attributes.Count(); ++i)
        EXPECT_LT(ToHex(attributes.GetRawAttributeSequence(i - 1)),
                  ToHex(attributes.GetRawAttributeSequence(i)));

    // "App" and "x"; characters of the URL outside ASCII are percent-encoded from UTF-8
    // (RFC 3987), ASCII ones (a percent sign included) stay as they are.
    EXPECT_EQ(ToHex(BuildSpcSpOpusInfo("App", "x")), "300fa0088006004100700070a103800178");
    const auto url = [](const std::string& iri) {
        std::string description, url;
        EXPECT_TRUE(ParseSpcSpOpusInfo(BuildSpcSpOpusInfo("", iri), description, url));
        return url;
    };
    EXPECT_EQ(ToHex(BuildSpcSpOpusInfo("", "\xC4\x80")), "300ea0028000a1088006254334253830");
    EXPECT_EQ(url("https://e.com/\xC4\x81/%41?q=\xE2\x82\xAC&r=\xF0\x9F\x98\x80"),
              "https://e.com/%C4%81/%41?q=%E2%82%AC&r=%F0%9F%98%80");
}

TEST(AuthenticodeSigner, EdgeCodes) {
    TempDir dir;
    const std::string path = Prepare(dir, "library32.dll", 0, "edge.dll");
    const ByteArray original = ReadFile(path);
    auto certificate = test::LoadSigner("rsa2048-modern.pfx");
    TQoX509Certificate publicOnly;
    publicOnly.LoadFromBuffer(certificate->Binary());
    TQoAuthenticodeSigner signer;

    ASSERT_EQ(signer.OpenFile(path), 0);
    EXPECT_EQ(signer.AddSignature("d", "u", acSHA256, certificate.get(), true, false, true),
              AUTHENTICODE_ERROR_NO_CONTENT);
    EXPECT_EQ(signer.SignatureCount(), 0);
    ASSERT_TRUE(signer.AddAuthenticode(acSHA256));
    EXPECT_EQ(signer.AddSignature("d", "u", acSHA256, nullptr, true, false, true),
              AUTHENTICODE_ERROR_NO_SIGNER);
    EXPECT_EQ(signer.AddSignature("d", "u", acSHA256, &publicOnly, true, false, true),
              AUTHENTICODE_ERROR_NO_PRIVATE_KEY);
    // No handler, a handler that fails, one that throws, one that returns no token, one that
    // returns the token of another signature: no signature is left behind.
    const auto expectTimestampFailure = [&](TKvAuthenticodeTimestampNeeded handler) {
        signer.SetOnTimestampNeeded(std::move(handler));
        EXPECT_EQ(signer.AddSignature("d", "u", acSHA256, certificate.get(), true, true, true),
                  AUTHENTICODE_ERROR_TIMESTAMP_FAILED);
        EXPECT_EQ(signer.SignatureCount(), 0);
    };
    expectTimestampFailure(nullptr);
    expectTimestampFailure([](TQoAuthenticodeSigner&, const ByteArray&, ByteArray&, bool&) {});
    expectTimestampFailure([](TQoAuthenticodeSigner&, const ByteArray&, ByteArray&, bool&) {
        throw std::runtime_error("no server");
    });
    expectTimestampFailure(
        [](TQoAuthenticodeSigner&, const ByteArray&, ByteArray& reply, bool& ok) {
            reply = {0x30, 0x03, 0x02, 0x01, 0x00};
            ok = true;
        });
    TempDir tsa;
    const auto real = test::TsaHandler(tsa);
    expectTimestampFailure(
        [&](TQoAuthenticodeSigner& s, const ByteArray& request, ByteArray& reply, bool& ok) {
            ByteArray other = request;
            other[0] ^= 1;
            real(s, other, reply, ok);
        });
    // The legacy timestamp is not provided.
    signer.SetOnTimestampNeeded(real);
    EXPECT_EQ(signer.AddSignature("d", "u", acSHA256, certificate.get(), true, true, false),
              AUTHENTICODE_ERROR_TIMESTAMP_FAILED);
    EXPECT_EQ(signer.SignatureCount(), 0);

    // Nothing to save: the file stays open until closed without applying.
    EXPECT_EQ(signer.CloseFile(true), AUTHENTICODE_ERROR_NOTHING_TO_SAVE);
    EXPECT_TRUE(signer.IsOpen());
    EXPECT_EQ(signer.CloseFile(false), 0);
    EXPECT_FALSE(signer.IsOpen());
    EXPECT_EQ(ReadFile(path), original);

    // A signed file is refused unless the signer replaces signatures.
    ASSERT_EQ(test::SignPath(path), 0);
    EXPECT_EQ(signer.OpenFile(path), AUTHENTICODE_ERROR_ALREADY_SIGNED);
    EXPECT_FALSE(signer.IsOpen());
    EXPECT_EQ(signer.OpenFile(dir / "missing.exe"), AUTHENTICODE_ERROR_CANNOT_OPEN_FILE);
    EXPECT_FALSE(signer.AddAuthenticode(acSHA256));
    EXPECT_FALSE(signer.AddAuthenticode(static_cast<TKvAuthenticodeDigestAlgorithm>(9)));
}

// Two signatures, the second with a token: each signature's own attributes are read.
TEST(AuthenticodeSigner, TwoSignaturesKeepTheirOwnTimestamps) {
    TempDir dir;
    const std::string path = Prepare(dir, "hello32.exe", 0, "two.exe");
    auto first = test::LoadSigner("rsa2048-modern.pfx");
    auto second = test::LoadSigner("rsa3072-modern.pfx");
    TQoAuthenticodeSigner signer;
    signer.SetOnTimestampNeeded(test::TsaHandler(dir));
    ASSERT_EQ(signer.OpenFile(path), 0);
    ASSERT_TRUE(signer.AddAuthenticode(acSHA256));
    ASSERT_EQ(signer.AddSignature("one", "u1", acSHA256, first.get(), true, false, true), 0);
    ASSERT_EQ(signer.AddSignature("two", "u2", acSHA256, second.get(), true, true, true), 0);
    ASSERT_EQ(signer.CloseFile(true), 0);

    TQoAuthenticodeVerifier verifier;
    ASSERT_EQ(verifier.OpenFile(path, true), 0);
    ASSERT_EQ(verifier.SignatureCount(), 2);
    EXPECT_EQ(verifier.VerifySignature(0), 0);
    EXPECT_EQ(verifier.VerifySignature(1), 0);
    EXPECT_EQ(verifier.VerifySignature(2), AUTHENTICODE_ERROR_BAD_INDEX);
    EXPECT_FALSE(verifier.GetTrustedTimestamp(0).has_value());
    const auto token = verifier.GetTrustedTimestamp(1);
    ASSERT_TRUE(token.has_value());
    EXPECT_LT(std::abs(token->GenTime - platform::NowUtc()), 1.0 / 24);
    // The timestamp client's reader sees the same token.
    EXPECT_EQ(verifier.GetTrustedTimestampInfo(0), nullptr);
    const auto client = verifier.GetTrustedTimestampInfo(1);
    ASSERT_NE(client, nullptr);
    EXPECT_LT(std::abs(client->Time() - token->GenTime), 1.0 / 86400);
    EXPECT_EQ(client->SerialNumber(), token->SerialNumber);
    std::string description, url;
    TDateTime time = 0;
    std::optional<TKvTSTInfo> trusted;
    EXPECT_TRUE(verifier.GetSignatureInfo(1, description, url, time, trusted));
    EXPECT_EQ(description, "two");
    EXPECT_EQ(url, "u2");
    EXPECT_TRUE(trusted.has_value());
    EXPECT_FALSE(verifier.GetSignatureInfo(2, description, url, time, trusted));
}

}  // namespace
}  // namespace tessary

namespace tessary {
namespace {

// A stream whose writes fail once the budget is spent, as a full disk would.
class FullDiskStream : public TQoMemoryStream {
  public:
    using TQoMemoryStream::TQoMemoryStream;
    int64_t WriteBudget = INT64_MAX;
    int64_t Write(const void* buffer, int64_t count) override {
        if (count > WriteBudget) {
            TQoMemoryStream::Write(buffer, WriteBudget);
            WriteBudget = INT64_MAX;  // the cut frees room again
            throw std::runtime_error("disk full");
        }
        WriteBudget -= count;
        return TQoMemoryStream::Write(buffer, count);
    }
};

// Replacing a signature: until the final write nothing in the file changes, whatever happens
// before it; a final write that fails puts every byte back, raises, and keeps the file open.
TEST(AuthenticodeSigner, ReplacingLeavesTheFileUntouchedUntilTheFinalWrite) {
    TempDir dir;
    const std::string path = Prepare(dir, "hello32.exe", 3, "replace.exe");
    ASSERT_EQ(test::SignPath(path), 0);
    const ByteArray signed_ = ReadFile(path);
    auto certificate = test::LoadSigner("rsa2048-modern.pfx");

    TQoAuthenticodeSigner signer;
    signer.SetReplaceExistingSignature(true);
    signer.SetOnTimestampNeeded(test::TsaHandler(dir));
    ASSERT_EQ(signer.OpenFile(path), 0);
    ASSERT_TRUE(signer.AddAuthenticode(acSHA256));
    ASSERT_EQ(signer.AddSignature("new", "u", acSHA256, certificate.get(), true, true, true), 0);
    EXPECT_EQ(ReadFile(path), signed_);
    ASSERT_EQ(signer.CloseFile(false), 0);
    EXPECT_EQ(ReadFile(path), signed_);

    // The timestamp fails: nothing to write, the file as it was.
    ASSERT_EQ(signer.OpenFile(path), 0);
    ASSERT_TRUE(signer.AddAuthenticode(acSHA256));
    signer.SetOnTimestampNeeded(nullptr);
    EXPECT_EQ(signer.AddSignature("new", "u", acSHA256, certificate.get(), true, true, true),
              AUTHENTICODE_ERROR_TIMESTAMP_FAILED);
    EXPECT_EQ(signer.CloseFile(true), AUTHENTICODE_ERROR_NOTHING_TO_SAVE);
    signer.CloseFile(false);
    EXPECT_EQ(ReadFile(path), signed_);

    // The final write fails part way, at several points; the last budget lets the new table
    // through and stops at the header words.
    for (int stage = 0; stage < 4; ++stage) {
        FullDiskStream stream(signed_);
        ASSERT_EQ(signer.OpenStream(stream), 0);
        ASSERT_TRUE(signer.AddAuthenticode(acSHA256));
        ASSERT_EQ(signer.AddSignature("new", "u", acSHA256, certificate.get(), true, false, true),
                  0);
        const int64_t tableBound = static_cast<int64_t>(signer.EncodeSignedData().size()) + 42;
        const int64_t budget = stage == 0 ? 0 : stage == 1 ? 100 : stage == 2 ? 1000 : tableBound;
        stream.WriteBudget = budget;
        EXPECT_THROW(signer.CloseFile(true), std::runtime_error) << budget;
        EXPECT_TRUE(signer.IsOpen());
        EXPECT_TRUE(stream.Bytes() == signed_) << budget;
        signer.CloseFile(false);
    }
}

}  // namespace
}  // namespace tessary
