// The message verifier against signed data from independent writers: RFC 3161 tokens from
// openssl ts, signed data from openssl cms and smime, and tokens and signatures altered after
// signing (changed content or attributes, another key, loosely formed signature blocks).
#include "cms/message_verifier.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "cms/pkcs7_message.h"
#include "crypto/hash/hash_function.h"
#include "crypto/provider/algorithm_constants.h"
#include "pki/der_builder.h"
#include "tsp/tsa_fixtures.h"

namespace tessary {
namespace {

using namespace test;
using namespace test::der;

const char kData[] = "Content signed for the message verifier tests.\n";

std::string Q(const std::string& s) { return ShellQuote(s); }

ByteArray Bytes(const std::string& s) { return ByteArray(s.begin(), s.end()); }

// A copy of bytes with one octet changed: the one at offset within the first occurrence of
// needle.
ByteArray Altered(ByteArray bytes, ByteView needle, size_t offset) {
    auto at = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end());
    EXPECT_NE(at, bytes.end()) << "needle not found";
    if (at == bytes.end()) return bytes;
    at[static_cast<ptrdiff_t>(offset)] ^= 0x01;
    return bytes;
}

// A timestamp token for a fixed digest from the test TSA.
ByteArray Token(const TempDir& dir, bool withCertificate) {
    const std::string query = TsaQuery(dir, std::string(64, 'a'), !withCertificate);
    return TsaToken(dir, TsaReply(dir, query));
}

// Signed data made by "openssl <tool> -sign" over kData with the second TSA key.
ByteArray OpensslSigned(const TempDir& dir, const std::string& tool, const std::string& flags) {
    const std::string data = dir / "data.txt", out = dir / "signed.der";
    WriteTextFile(data, kData);
    RunOk("cd " + Q(TsaFixtures()) + " && OPENSSL_CONF=/dev/null openssl " + tool +
          " -sign -binary -nodetach -in " + Q(data) + " -signer " + Q(TsaFixture("other.crt")) +
          " -inkey " + Q(TsaFixture("other.key")) + " -outform DER -out " + Q(out) + " " + flags);
    return ReadFile(out);
}

TEST(MessageVerifier, AcceptsTimestampTokensWithTheirCertificate) {
    TempDir dir;
    const ByteArray token = Token(dir, true);
    TQoMessageVerifier verifier;
    ByteArray content;
    ASSERT_EQ(verifier.Verify(token, content), 0);
    EXPECT_EQ(content, OpensslSignedContent(dir, token));
    EXPECT_EQ(verifier.Certificates().Count(), 2);  // the TSA and its CA
    EXPECT_EQ(verifier.CertIDCount(), 1);
    EXPECT_EQ(verifier.HashAlgorithm(), algSHA256);
    ASSERT_NE(verifier.GetCertIDs(0), nullptr);
    EXPECT_EQ(verifier.GetCertIDs(1), nullptr);
}

TEST(MessageVerifier, TokenWithoutCertificateNeedsALocalOne) {
    TempDir dir;
    const ByteArray token = Token(dir, false);
    TQoMessageVerifier verifier;
    ByteArray content;
    EXPECT_EQ(verifier.Verify(token, content), MV_ERROR_SIGNER_CERTIFICATE_NOT_FOUND);
    EXPECT_TRUE(content.empty());
    EXPECT_EQ(verifier.Certificates().Count(), 0);

    TQoMemoryCertStorage local;
    TQoX509Certificate tsa;
    tsa.LoadFromBuffer(ReadFile(TsaFixture("tsa.der")));
    local.Add(&tsa);
    verifier.SetCertStorage(&local);
    ASSERT_EQ(verifier.Verify(token, content), 0);
    EXPECT_EQ(content, OpensslSignedContent(dir, token, TsaFixture("tsa.crt")));

    // Local certificates count only with their option.
    verifier.SetVerificationOptions(voUseEmbeddedCerts | voVerifyMessageDigests);
    EXPECT_EQ(verifier.Verify(token, content), MV_ERROR_SIGNER_CERTIFICATE_NOT_FOUND);
}

struct WriterCase {
    const char* Tool;
    const char* Flags;
    int32_t Digest;
    bool SignedAttributes;
};

class MessageVerifierWriters : public ::testing::TestWithParam<WriterCase> {};

TEST_P(MessageVerifierWriters, AcceptsSignedDataAndReturnsItsContent) {
    const WriterCase& c = GetParam();
    TempDir dir;
    const ByteArray signedData = OpensslSigned(dir, c.Tool, c.Flags);
    TQoMessageVerifier verifier;
    ByteArray content;
    ASSERT_EQ(verifier.Verify(signedData, content), 0);
    EXPECT_EQ(content, Bytes(kData));
    EXPECT_EQ(verifier.HashAlgorithm(), c.Digest);
    EXPECT_EQ(verifier.Attributes().Count() > 0, c.SignedAttributes);
    // openssl writes a signing time among the signed attributes.
    EXPECT_EQ(verifier.SigningTime() > 46000, c.SignedAttributes);  // after 2025-12-09
}

INSTANTIATE_TEST_SUITE_P(
    Openssl, MessageVerifierWriters,
    ::testing::Values(
        WriterCase{"cms", "", algSHA256, true}, WriterCase{"cms", "-noattr", algSHA256, false},
        WriterCase{"cms", "-keyid", algSHA256, true}, WriterCase{"cms", "-md sha1", algSHA1, true},
        WriterCase{"cms", "-md sha512 -certfile ca.crt", algSHA512, true},
        WriterCase{"cms", "-stream", algSHA256, true}, WriterCase{"smime", "", algSHA256, true},
        WriterCase{"smime", "-md sha384 -noattr", algSHA384, false}));

// ECDSA signers as openssl cms writes them (ecdsa-with-SHA*, no parameters), with and without
// signed attributes, a token of the EC time-stamping authority, and the same with the last
// octet of s changed: the value stays DER, but signs nothing here.
TEST(MessageVerifier, EcdsaSignersOfOpenSSL) {
    TempDir dir;
    const std::string data = dir / "data.txt", out = dir / "signed.der";
    WriteTextFile(data, kData);
    const struct {
        const char* Identity;
        const char* Flags;
        int32_t Digest;
    } cases[] = {
        {"p256", "", algSHA256},           {"p384", "-md sha384", algSHA384},
        {"p521", "-md sha512", algSHA512}, {"p256", "-noattr -md sha512", algSHA512},
        {"p521", "-noattr", algSHA256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Identity) + " " + c.Flags);
        const std::string prefix = EcFixtures() + "/" + c.Identity;
        RunOk("OPENSSL_CONF=/dev/null openssl cms -sign -binary -nodetach -in " + Q(data) +
              " -signer " + Q(prefix + ".crt") + " -inkey " + Q(prefix + ".key") +
              " -outform DER -out " + Q(out) + " " + c.Flags);
        const ByteArray signedData = ReadFile(out);
        TQoMessageVerifier verifier;
        ByteArray content;
        ASSERT_EQ(verifier.Verify(signedData, content), 0);
        EXPECT_EQ(content, Bytes(kData));
        EXPECT_EQ(verifier.HashAlgorithm(), c.Digest);

        // The SignerInfo's value: the OCTET STRING that ends the message (no unsigned
        // attributes); its last octet is the last one of s.
        ByteArray damaged = signedData;
        damaged.back() ^= 0x01;
        EXPECT_EQ(verifier.Verify(damaged, content), MV_ERROR_DIGEST_MISMATCH);
    }

    const std::string query = TsaQuery(dir, std::string(64, 'a'));
    // Under the lock the local server of that authority takes for its serial file.
    RunOk("flock " + Q(EcFixtures() + "/reply.lock") +
          " env OPENSSL_CONF=/dev/null openssl ts -reply -config " + Q(EcFixtures() + "/tsa.cnf") +
          " -queryfile " + Q(query) + " -out " + Q(dir / "ec.tsr") + " 2>/dev/null");
    const ByteArray token = TsaToken(dir, ReadFile(dir / "ec.tsr"));
    TQoMessageVerifier verifier;
    ByteArray content;
    ASSERT_EQ(verifier.Verify(token, content), 0);
    EXPECT_EQ(content, OpensslSignedContent(dir, token, EcFixtures() + "/ecca.crt"));
    EXPECT_EQ(verifier.Certificates().Count(), 2);  // the EC TSA and its EC root
}

TEST(MessageVerifier, CertificatesOnlyEmbeddedOrLocal) {
    TempDir dir;
    const ByteArray signedData = OpensslSigned(dir, "cms", "-nocerts");
    TQoMessageVerifier verifier;
    ByteArray content;
    EXPECT_EQ(verifier.Verify(signedData, content), MV_ERROR_SIGNER_CERTIFICATE_NOT_FOUND);
    // A certificate of another key from the same issuer does not match.
    TQoMemoryCertStorage local;
    TQoX509Certificate tsa;
    tsa.LoadFromBuffer(ReadFile(TsaFixture("tsa.der")));
    local.Add(&tsa);
    verifier.SetCertStorage(&local);
    EXPECT_EQ(verifier.Verify(signedData, content), MV_ERROR_SIGNER_CERTIFICATE_NOT_FOUND);
}

TEST(MessageVerifier, AlteredTokensFailWithDigestMismatch) {
    TempDir dir;
    const ByteArray token = Token(dir, true);
    TQoPKCS7Message message;
    ASSERT_EQ(message.LoadFromBuffer(token), 0);
    const ByteArray tstInfo = message.SignedData().Content();
    ByteArray attributes = message.SignedData().GetSigner(0)->AuthenticatedAttributesPlain();
    ASSERT_FALSE(attributes.empty());
    attributes[0] = 0xA0;  // as it stands inside the SignerInfo

    struct Case {
        const char* Name;
        ByteArray Bytes;
    } cases[] = {
        {"TSTInfo, serial number", Altered(token, tstInfo, tstInfo.size() / 2)},
        {"TSTInfo, last octet", Altered(token, tstInfo, tstInfo.size() - 1)},
        {"signed attribute", Altered(token, attributes, attributes.size() - 1)},
        {"signed attribute, middle", Altered(token, attributes, attributes.size() / 2)},
    };
    for (const Case& c : cases) {
        TQoMessageVerifier verifier;
        ByteArray content;
        EXPECT_EQ(verifier.Verify(c.Bytes, content), MV_ERROR_DIGEST_MISMATCH) << c.Name;
        EXPECT_TRUE(content.empty()) << c.Name;
    }
}

TEST(MessageVerifier, SignatureOfAnotherKeyDoesNotOpen) {
    TempDir dir;
    // A certificate with the issuer and serial number of the signer's one, for another key.
    WriteTextFile(dir / "req.cnf", "[req]\ndistinguished_name=dn\n[dn]\n");
    RunOk("openssl req -new -config " + Q(dir / "req.cnf") + " -key " + Q(TsaFixture("tsa.key")) +
          " -subj /CN=Impostor -out " + Q(dir / "impostor.csr"));
    RunOk("OPENSSL_CONF=/dev/null openssl x509 -req -in " + Q(dir / "impostor.csr") + " -CA " +
          Q(TsaFixture("ca.crt")) + " -CAkey " + Q(TsaFixture("ca.key")) +
          " -set_serial 0x7502 -days 10 -outform DER -out " + Q(dir / "impostor.der") +
          " 2>/dev/null");
    TQoX509Certificate impostor;
    impostor.LoadFromBuffer(ReadFile(dir / "impostor.der"));
    TQoMemoryCertStorage local;
    local.Add(&impostor);

    for (const char* flags : {"-nocerts", "-nocerts -noattr"}) {
        const ByteArray signedData = OpensslSigned(dir, "cms", flags);
        TQoMessageVerifier verifier;
        verifier.SetCertStorage(&local);
        ByteArray content;
        EXPECT_EQ(verifier.Verify(signedData, content), MV_ERROR_INVALID_SIGNATURE) << flags;
    }
}

TEST(MessageVerifier, ShortOutputBufferReportsTheInputSize) {
    TempDir dir;
    const ByteArray token = Token(dir, true);
    const auto inSize = static_cast<int32_t>(token.size());
    TQoMessageVerifier verifier;
    for (int32_t given : {0, 1, inSize - 1}) {
        int32_t size = given;
        EXPECT_EQ(verifier.Verify(token.data(), inSize, nullptr, size), MV_ERROR_BUFFER_TOO_SMALL);
        EXPECT_EQ(size, inSize);
    }
    // The size asked for is enough, and the content's length comes back.
    ByteArray out(static_cast<size_t>(inSize));
    int32_t size = inSize;
    ASSERT_EQ(verifier.Verify(token.data(), inSize, out.data(), size), 0);
    out.resize(static_cast<size_t>(size));
    EXPECT_EQ(out, OpensslSignedContent(dir, token));
    // Room for the input but none given: the content's size is asked for.
    size = inSize;
    EXPECT_EQ(verifier.Verify(token.data(), inSize, nullptr, size), MV_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(static_cast<size_t>(size), out.size());
}

TEST(MessageVerifier, InputThatIsNoSignedData) {
    TempDir dir;
    const std::string data = dir / "data.txt", out = dir / "data.der";
    WriteTextFile(data, kData);
    const ByteArray token = Token(dir, true);
    RunOk("OPENSSL_CONF=/dev/null openssl cms -data_create -binary -in " + Q(data) +
          " -outform DER -out " + Q(out));
    struct Case {
        const char* Name;
        ByteArray Bytes;
        int Code;
    } cases[] = {
        {"data content", ReadFile(out), MV_ERROR_UNSUPPORTED_CONTENT_TYPE},
        {"garbage", Bytes("not a message at all"), MV_ERROR_INVALID_MESSAGE},
        {"empty sequence", ByteArray{0x30, 0x00}, MV_ERROR_INVALID_MESSAGE},
        {"truncated token", ByteArray(token.begin(), token.begin() + 300),
         MV_ERROR_INVALID_MESSAGE},
    };
    for (const Case& c : cases) {
        TQoMessageVerifier verifier;
        ByteArray content;
        EXPECT_EQ(verifier.Verify(c.Bytes, content), c.Code) << c.Name;
    }
    TQoMessageVerifier verifier;
    int32_t size = 0;
    EXPECT_EQ(verifier.Verify(nullptr, 0, nullptr, size), MV_ERROR_INVALID_MESSAGE);
}

TEST(MessageVerifier, DetachedSignatureHasNoContentToMatch) {
    TempDir dir;
    const std::string data = dir / "data.txt", out = dir / "detached.der";
    WriteTextFile(data, kData);
    RunOk("OPENSSL_CONF=/dev/null openssl cms -sign -binary -in " + Q(data) + " -signer " +
          Q(TsaFixture("other.crt")) + " -inkey " + Q(TsaFixture("other.key")) +
          " -outform DER -out " + Q(out));
    TQoMessageVerifier verifier;
    ByteArray content;
    EXPECT_EQ(verifier.Verify(ReadFile(out), content), MV_ERROR_DIGEST_MISMATCH);
}

// Signed data without signed attributes whose signature value is replaced by a PKCS#1 v1.5
// signature (made by openssl with the right key) over a chosen block.
class LooseSignatureBlocks : public ::testing::Test {
  protected:
    ByteArray WithBlock(const ByteArray& block) {
        const std::string in = dir / "block.bin", sig = dir / "block.sig";
        WriteFile(in, block);
        RunOk("OPENSSL_CONF=/dev/null openssl pkeyutl -sign -inkey " + Q(TsaFixture("other.key")) +
              " -pkeyopt rsa_padding_mode:pkcs1 -in " + Q(in) + " -out " + Q(sig));
        const ByteArray signature = ReadFile(sig);
        ByteArray out = signedData;
        auto at = std::search(out.begin(), out.end(), original.begin(), original.end());
        EXPECT_NE(at, out.end());
        EXPECT_EQ(signature.size(), original.size());
        std::copy(signature.begin(), signature.end(), at);
        return out;
    }
    int Verify(const ByteArray& bytes) {
        TQoMessageVerifier verifier;
        ByteArray content;
        return verifier.Verify(bytes, content);
    }

    TempDir dir;
    ByteArray signedData = OpensslSigned(dir, "cms", "-noattr");
    ByteArray original = [this] {
        TQoPKCS7Message message;
        EXPECT_EQ(message.LoadFromBuffer(signedData), 0);
        return message.SignedData().GetSigner(0)->EncryptedDigest();
    }();
    ByteArray digest = TQoHashFunction::Hash(algSHA256, Bytes(kData));
};

TEST_F(LooseSignatureBlocks, OnlyTheExactDigestInfoVerifies) {
    const ByteArray sha256 = Oid("2.16.840.1.101.3.4.2.1");
    const ByteArray sha512 = Oid("2.16.840.1.101.3.4.2.3");
    EXPECT_EQ(Verify(WithBlock(Seq({Seq({sha256, Null()}), Octets(digest)}))), 0);
    EXPECT_EQ(Verify(WithBlock(Seq({Seq({sha256}), Octets(digest)}))), 0);
    // Another algorithm identifier around the right digest.
    EXPECT_EQ(Verify(WithBlock(Seq({Seq({sha512, Null()}), Octets(digest)}))),
              MV_ERROR_DIGEST_MISMATCH);
    // The bare digest, and a DigestInfo with a trailing octet or odd parameters.
    EXPECT_EQ(Verify(WithBlock(digest)), MV_ERROR_DIGEST_MISMATCH);
    ByteArray trailing = Seq({Seq({sha256, Null()}), Octets(digest)});
    trailing.push_back(0);
    EXPECT_EQ(Verify(WithBlock(trailing)), MV_ERROR_DIGEST_MISMATCH);
    EXPECT_EQ(Verify(WithBlock(Seq({Seq({sha256, Octets({1})}), Octets(digest)}))),
              MV_ERROR_DIGEST_MISMATCH);
}

// Countersignatures are built here over a message openssl signed: a SignerInfo whose signed
// attributes carry the digest of the parent's signature value, signed by openssl dgst. Timestamp
// tokens over the parent's signature come from the test TSA.
class Countersignatures : public ::testing::Test {
  protected:
    // The message with one countersignature over messageDigest md (default: the right one).
    ByteArray WithCountersignature(const ByteArray* md = nullptr, bool corruptSignature = false) {
        TQoPKCS7Message message;
        EXPECT_EQ(message.LoadFromBuffer(signedData), 0);
        TQoPKCS7Signer& signer = *message.SignedData().GetSigner(0);
        const ByteArray right = TQoHashFunction::Hash(algSHA256, signer.EncryptedDigest());
        const ByteArray attributes =
            Set({Seq({Oid("1.2.840.113549.1.9.4"), Set({Octets(md != nullptr ? *md : right)})})});
        WriteFile(dir / "attrs.der", attributes);
        RunOk("OPENSSL_CONF=/dev/null openssl dgst -sha256 -sign " + Q(TsaFixture("other.key")) +
              " -out " + Q(dir / "attrs.sig") + " " + Q(dir / "attrs.der"));
        ByteArray signature = ReadFile(dir / "attrs.sig");
        if (corruptSignature) signature[10] ^= 0x40;
        ByteArray implicitAttributes = attributes;
        implicitAttributes[0] = 0xA0;
        const ByteArray counter =
            Seq({Int({1}), signer.Issuer().EncodeIssuerAndSerialNumber(),
                 Seq({Oid("2.16.840.1.101.3.4.2.1"), Null()}), implicitAttributes,
                 Seq({Oid("1.2.840.113549.1.1.1"), Null()}), Octets(signature)});
        return WithUnsignedAttribute(message, "1.2.840.113549.1.9.6", counter);
    }

    // The message with one timestamp token over its signature (the token altered on request).
    ByteArray WithTimestamp(bool alterToken) {
        TQoPKCS7Message message;
        EXPECT_EQ(message.LoadFromBuffer(signedData), 0);
        const ByteArray digest =
            TQoHashFunction::Hash(algSHA256, message.SignedData().GetSigner(0)->EncryptedDigest());
        ByteArray token = TsaToken(dir, TsaReply(dir, TsaQuery(dir, ToHex(digest))));
        if (alterToken) {
            TQoPKCS7Message parsed;
            EXPECT_EQ(parsed.LoadFromBuffer(token), 0);
            token = Altered(token, parsed.SignedData().Content(), 10);
        }
        return WithUnsignedAttribute(message, "1.2.840.113549.1.9.16.2.14", token);
    }

    static ByteArray WithUnsignedAttribute(TQoPKCS7Message& message, const std::string& type,
                                           const ByteArray& value) {
        message.SignedData().SetPreserveCachedContent(true);
        message.SignedData().SetPreserveCachedElements(true);
        TQoPKCS7Attributes& attributes =
            message.SignedData().GetSigner(0)->UnauthenticatedAttributes();
        attributes.SetCount(1);
        const ByteArray oid = Oid(type);
        attributes.SetAttribute(0, ByteView(oid).subspan(2));
        attributes.GetValues(0)->push_back(value);
        return message.Encode();
    }

    TempDir dir;
    ByteArray signedData = OpensslSigned(dir, "cms", "");
};

TEST_F(Countersignatures, AreVerifiedWithTheParentSignatureAsContent) {
    const ByteArray good = WithCountersignature();
    // The message as rewritten still verifies for openssl, countersignature and all.
    EXPECT_EQ(OpensslSignedContent(dir, good), Bytes(kData));

    TQoMessageVerifier verifier;
    ByteArray content;
    ASSERT_EQ(verifier.Verify(good, content), 0);
    EXPECT_EQ(content, Bytes(kData));
    EXPECT_EQ(verifier.UnsignedAttributes().Count(), 1);

    const ByteArray otherDigest = TQoHashFunction::Hash(algSHA256, Bytes(kData));
    for (const ByteArray& bad :
         {WithCountersignature(&otherDigest), WithCountersignature(nullptr, true)}) {
        verifier.SetVerifyCountersignatures(true);
        EXPECT_EQ(verifier.Verify(bad, content), MV_ERROR_COUNTERSIGNATURE_INVALID);
        verifier.SetVerifyCountersignatures(false);
        EXPECT_EQ(verifier.Verify(bad, content), 0);
    }
}

TEST_F(Countersignatures, TimestampTokensOverTheSignatureAreChecked) {
    const ByteArray good = WithTimestamp(false), bad = WithTimestamp(true);
    EXPECT_EQ(OpensslSignedContent(dir, good), Bytes(kData));
    TQoMessageVerifier verifier;
    ByteArray content;
    EXPECT_EQ(verifier.Verify(good, content), 0);
    EXPECT_EQ(verifier.Verify(bad, content), MV_ERROR_DIGEST_MISMATCH);
    verifier.SetVerificationOptions(verifier.VerificationOptions() & ~voVerifyTimestamps);
    EXPECT_EQ(verifier.Verify(bad, content), 0);
}

}  // namespace
}  // namespace tessary
