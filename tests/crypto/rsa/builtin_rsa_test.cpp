#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "crypto/provider/algorithm_constants.h"
#include "crypto/provider/builtin_crypto_provider.h"
#include "crypto/rsa/builtin_rsa_crypto_key.h"
#include "crypto/rsa/builtin_rsa_public_key_crypto.h"
#include "crypto/rsa/rsa_primitives.h"
#include "support/test_support.h"
#include "util/errors.h"

namespace tessary {
namespace {

const ByteArray kMessage = {'s', 'i', 'g', 'n', ' ', 'm', 'e'};

// The RSA key and operation objects as the layer above reaches them: through the built-in
// provider, with a 2048-bit key made by OpenSSL once for the suite.
class BuiltInRsa : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        Dir = std::make_unique<test::TempDir>();
        Pem = *Dir / "key.pem";
        test::RunOk("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + Pem +
                    " 2>/dev/null");
        test::RunOk("openssl rsa -in " + Pem + " -traditional -outform DER -out " +
                    *Dir / "key.der 2>/dev/null");
        test::RunOk("openssl rsa -in " + Pem + " -pubout -outform DER -out " +
                    *Dir / "key.spki 2>/dev/null");
        test::WriteFile(*Dir / "message.bin", kMessage);
        test::RunOk("openssl dgst -sha256 -binary -out " + *Dir / "digest.bin " +
                    *Dir / "message.bin");
        test::RunOk("openssl dgst -sha256 -sign " + Pem + " -out " + *Dir / "message.sig " +
                    *Dir / "message.bin");
        Der = test::ReadFile(*Dir / "key.der");
        Spki = test::ReadFile(*Dir / "key.spki");
        Digest = test::ReadFile(*Dir / "digest.bin");
        Signature = test::ReadFile(*Dir / "message.sig");
    }
    static void TearDownTestSuite() { Dir.reset(); }

    static TQoBuiltInCryptoProvider& Provider() { return BuiltInCryptoProviderInstance(); }

    static std::unique_ptr<TQoCustomCryptoKey> SecretKey(ByteView blob = Der) {
        auto key = Provider().CreateKey(algRSA, 0);
        key->ImportSecret(blob.data(), blob.size());
        return key;
    }

    static TKvCryptoProperties DigestInput() {
        return {{ByteArray(propInputIsHash.begin(), propInputIsHash.end()), BoolPropValue(true)},
                {ByteArray(propHashAlgorithm.begin(), propHashAlgorithm.end()), OID_SHA256}};
    }

    static ByteArray Sign(TQoCustomCryptoKey& key, ByteView input,
                          const TKvCryptoProperties& params) {
        auto context = Provider().SignInit(algRSA, &key, true, params);
        size_t none = 0;
        Provider().SignUpdate(*context, input.data(), input.size(), nullptr, none);
        size_t size = 0;
        Provider().SignFinal(*context, nullptr, size);
        ByteArray out(size);
        Provider().SignFinal(*context, out.data(), size);
        out.resize(size);
        Provider().ReleaseCryptoContext(context);
        return out;
    }

    static TKvPublicKeyVerificationResult Verify(TQoCustomCryptoKey& key, ByteView signature,
                                                 ByteView input,
                                                 const TKvCryptoProperties& params) {
        auto context =
            Provider().VerifyInit(algRSA, &key, signature.data(), signature.size(), params);
        size_t none = 0;
        Provider().VerifyUpdate(*context, input.data(), input.size(), nullptr, none);
        const TKvPublicKeyVerificationResult result = Provider().VerifyFinal(*context);
        Provider().ReleaseCryptoContext(context);
        return result;
    }

    template <class Error>
    static void ExpectError(const std::string& message, const std::function<void()>& work) {
        try {
            work();
            ADD_FAILURE() << "expected \"" << message << "\"";
        } catch (const Error& e) {
            EXPECT_EQ(e.what(), message);
        }
    }

    static inline std::unique_ptr<test::TempDir> Dir;
    static inline std::string Pem;
    static inline ByteArray Der, Spki, Digest, Signature;
};

TEST_F(BuiltInRsa, KeyImportsAndExportsOpenSslBlobs) {
    auto key = SecretKey();
    EXPECT_EQ(key->Algorithm(), algRSA);
    EXPECT_EQ(key->Bits(), 2048);
    EXPECT_TRUE(key->IsSecret());
    EXPECT_TRUE(key->IsPublic());
    EXPECT_TRUE(key->IsValid());
    EXPECT_EQ(key->ExportSecretBytes(), Der);
    EXPECT_EQ(key->ExportPublicBytes(), Spki);
    key->SetKeyProp(propRSARawKey, BoolPropValue(true));
    ByteArray n, e;
    ASSERT_TRUE(RsaParsePublicKey(key->ExportPublicBytes(), true, n, e));
    EXPECT_EQ(ByteArray(n.begin() + 1, n.end()), key->GetKeyProp(propRSAModulus));  // 00 80..

    uint8_t small[8];
    size_t size = sizeof(small);
    ExpectError<EQoCryptoKeyError>("Buffer too small", [&] { key->ExportSecret(small, size); });

    auto pub = Provider().CreateKey(algRSA, 0);
    pub->ImportPublic(Spki.data(), Spki.size());
    EXPECT_TRUE(pub->IsPublic());
    EXPECT_FALSE(pub->IsSecret());
    EXPECT_TRUE(key->Equals(*pub, true));
    EXPECT_FALSE(key->Equals(*pub, false));
    auto clone = key->ClonePublic();
    EXPECT_FALSE(clone->IsSecret());
    EXPECT_TRUE(clone->ExportSecretBytes().empty());

    const ByteArray junk = {0x30, 0x03, 0x02, 0x01, 0x00};
    for (const ByteArray& blob : {junk, Spki}) {
        ExpectError<EQoCryptoKeyError>("Invalid secret key", [&] { SecretKey(blob); });
        auto other = Provider().CreateKey(algRSA, 0);
        ExpectError<EQoCryptoKeyError>("Invalid public key",
                                       [&] { other->ImportPublic(junk.data(), junk.size()); });
    }
}

TEST_F(BuiltInRsa, SignaturesMatchOpenSslOverDigestAndOverData) {
    auto key = SecretKey();
    const ByteArray first = Sign(*key, Digest, DigestInput());
    EXPECT_EQ(first, Signature);
    EXPECT_EQ(Sign(*key, Digest, DigestInput()), Signature);  // next blinding factors

    const TKvCryptoProperties overData = {
        {ByteArray(propHashAlgorithm.begin(), propHashAlgorithm.end()), OID_SHA256}};
    EXPECT_EQ(Sign(*key, kMessage, overData), Signature);

    auto clone = key->Clone();
    EXPECT_EQ(Sign(*clone, Digest, DigestInput()), Signature);
}

TEST_F(BuiltInRsa, VerificationOfOpenSslSignatures) {
    auto pub = Provider().CreateKey(algRSA, 0);
    pub->ImportPublic(Spki.data(), Spki.size());
    EXPECT_EQ(Verify(*pub, Signature, Digest, DigestInput()), pkvrSuccess);
    const TKvCryptoProperties overData = {
        {ByteArray(propHashAlgorithm.begin(), propHashAlgorithm.end()), OID_SHA256}};
    EXPECT_EQ(Verify(*pub, Signature, kMessage, overData), pkvrSuccess);

    ByteArray otherDigest = Digest;
    otherDigest[0] ^= 1;
    EXPECT_EQ(Verify(*pub, Signature, otherDigest, DigestInput()), pkvrInvalidSignature);

    ByteArray flipped = Signature;
    flipped[100] ^= 0x10;
    ExpectError<EQoCryptoProviderInvalidSignatureError>(
        "Invalid signature", [&] { Verify(*pub, flipped, Digest, DigestInput()); });

    // A digest algorithm that differs from the one in the signature.
    const TKvCryptoProperties sha1 = {
        {ByteArray(propInputIsHash.begin(), propInputIsHash.end()), BoolPropValue(true)},
        {ByteArray(propHashAlgorithm.begin(), propHashAlgorithm.end()), OID_SHA1}};
    EXPECT_THROW(Verify(*pub, Signature, Digest, sha1), EQoBuiltInCryptoProviderError);

    // Bytes after the DigestInfo inside a well-padded block.
    ByteArray t = RsaDigestInfo(OID_SHA256, Digest);
    t.push_back(0);
    test::WriteFile(*Dir / "t.bin", t);
    test::RunOk("openssl rsautl -sign -inkey " + Pem + " -in " + *Dir / "t.bin -out " +
                *Dir / "t.sig 2>/dev/null");
    const ByteArray trailing = test::ReadFile(*Dir / "t.sig");
    ExpectError<EQoBuiltInCryptoProviderError>(
        "Bad signature formatting", [&] { Verify(*pub, trailing, Digest, DigestInput()); });
}

TEST_F(BuiltInRsa, SigningRefusals) {
    // n, e and d alone import but cannot sign.
    TKvRSAPrivateKeyParts parts;
    ASSERT_TRUE(RsaParsePrivateKey(Der, parts));
    const ByteView three[] = {parts.N, parts.E, parts.D.View()};
    auto shortKey = SecretKey(RsaBuildPrivateKey(three));
    EXPECT_TRUE(shortKey->IsSecret());
    ExpectError<EQoBuiltInCryptoProviderError>("Signing failed",
                                               [&] { Sign(*shortKey, Digest, DigestInput()); });

    auto oaep = SecretKey();
    oaep->SetKeyProp(propKeyFormat, ByteArray{'o', 'a', 'e', 'p'});
    ExpectError<EQoBuiltInCryptoProviderError>("Invalid key material type",
                                               [&] { Sign(*oaep, Digest, DigestInput()); });

    auto pub = Provider().CreateKey(algRSA, 0);
    pub->ImportPublic(Spki.data(), Spki.size());
    ExpectError<EQoBuiltInCryptoProviderError>("Bad key material",
                                               [&] { Sign(*pub, Digest, DigestInput()); });

    // A modulus above the provider's limit is refused before any signing.
    auto huge = Provider().CreateKey(algRSA, 0);
    huge->SetKeyProp(propRSAModulus, ByteArray(1026, 0xFF));
    huge->SetKeyProp(propRSAPublicExponent, ByteArray{1, 0, 1});
    EXPECT_EQ(huge->Bits(), 8208);
    ExpectError<EQoBuiltInCryptoProviderError>("Public key is too long",
                                               [&] { Sign(*huge, Digest, DigestInput()); });
}

TEST_F(BuiltInRsa, OperationObjectConstruction) {
    TQoBuiltInRSAPublicKeyCrypto bySignature(&Provider(), ByteView(OID_SHA256_WITH_RSA));
    EXPECT_EQ(bySignature.CryptoType(), rsapktPKCS1);
    EXPECT_TRUE(bySignature.SupportsSigning());
    EXPECT_EQ(bySignature.GetName(), "RSA");
    TQoBuiltInRSAPublicKeyCrypto pss(&Provider(), ByteView(OID_RSASSA_PSS));
    EXPECT_EQ(pss.CryptoType(), rsapktPSS);
    EXPECT_FALSE(pss.SupportsEncryption());
    TQoBuiltInRSAPublicKeyCrypto oaep(&Provider(), certAlgRSAOAEP);
    EXPECT_FALSE(oaep.SupportsSigning());
    ExpectError<EQoBuiltInCryptoProviderError>("Unsupported algorithm (1.2.840.10040.4.1)", [&] {
        TQoBuiltInRSAPublicKeyCrypto(&Provider(), ByteView(OID_DSA));
    });
    ExpectError<EQoBuiltInCryptoProviderError>(
        "Unsupported algorithm (4)", [&] { TQoBuiltInRSAPublicKeyCrypto(&Provider(), 4); });

    auto key = SecretKey();
    auto* builtIn = dynamic_cast<TQoBuiltInCryptoKey*>(key.get());
    ASSERT_NE(builtIn, nullptr);
    auto worker = CreateBuiltInRSAPublicKeyCrypto(&Provider(), *builtIn);
    EXPECT_EQ(worker->EstimateOutputSize(0, opSignDetached), 256u);
    ExpectError<EQoBuiltInCryptoProviderError>("Only detached signing supported",
                                               [&] { worker->EstimateOutputSize(0, opSign); });
    ExpectError<EQoBuiltInCryptoProviderError>("Unsupported property value (rsa)", [&] {
        worker->SetProp(propAlgScheme, ByteArray{'r', 's', 'a'});
    });
}

TEST_F(BuiltInRsa, GeneratedKeySignsAndIsConsistent) {
    auto key = Provider().CreateKey(algRSA, 0);
    key->Generate(1024);
    EXPECT_EQ(key->Bits(), 1024);
    EXPECT_TRUE(key->IsValid());
    const ByteArray signature = Sign(*key, Digest, DigestInput());
    EXPECT_EQ(Verify(*key, signature, Digest, DigestInput()), pkvrSuccess);
    // OpenSSL reads the generated key and makes the same signature.
    test::WriteFile(*Dir / "gen.der", key->ExportSecretBytes());
    test::RunOk("openssl rsa -inform DER -in " + *Dir / "gen.der -check -noout");
    test::WriteFile(*Dir / "digest.bin", Digest);
    test::RunOk("openssl pkeyutl -sign -keyform DER -inkey " + *Dir / "gen.der -in " +
                *Dir / "digest.bin -pkeyopt digest:sha256 -out " + *Dir / "gen.sig");
    EXPECT_EQ(test::ReadFile(*Dir / "gen.sig"), signature);
    ExpectError<EQoCryptoKeyError>("Public key is too long", [&] { key->Generate(8200); });
}

}  // namespace
}  // namespace tessary
