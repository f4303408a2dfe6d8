// RSA key material loaded from the encodings OpenSSL writes signs a SHA-256 digest exactly as
// "openssl pkeyutl -sign" does, and the operation object's refusals.
#include <gtest/gtest.h>

#include "crypto/hash/hash_function.h"
#include "crypto/hash/mac_key.h"
#include "crypto/provider/algorithm_constants.h"
#include "pki/keys/ecdsa_public_key_crypto.h"
#include "pki/keys/public_key_crypto.h"
#include "pki/keys/rsa_key_material.h"
#include "support/test_support.h"
#include "util/errors.h"
#include "util/oid.h"

namespace tessary {
namespace {

using test::FromHex;
using test::RunOk;
using test::ShellQuote;
using test::ToHex;

// The files are made once for the whole suite and shared by its tests, which only read them. All
// the encodings come from one 2048-bit key, so any of them must reproduce the one reference
// signature.
class RSAKeyMaterial : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        Dir = new test::TempDir();
        RunOk("openssl genrsa -out " + Path("key.pem") + " 2048");
        // The -traditional option asks for the bare PKCS#1 RSAPrivateKey instead of PKCS#8.
        RunOk("openssl rsa -in " + Path("key.pem") + " -traditional -outform DER -out " +
              Path("pkcs1.der"));
        RunOk("openssl rsa -in " + Path("key.pem") + " -traditional -out " + Path("pkcs1.pem"));
        RunOk("openssl pkcs8 -topk8 -nocrypt -in " + Path("key.pem") + " -outform DER -out " +
              Path("p8.der"));
        RunOk("openssl pkcs8 -topk8 -passout pass:pw -v2 aes-256-cbc -in " + Path("key.pem") +
              " -outform DER -out " + Path("p8enc.der"));
        RunOk("openssl rsa -in " + Path("key.pem") + " -pubout -outform DER -out " +
              Path("pub.der"));
        const ByteArray data = {'s', 'i', 'g', 'n', ' ', 'm', 'e'};
        test::WriteFile(*Dir / "digest", TQoHashFunction::Hash(algSHA256, data));
        // The input is already a digest, and digest:sha256 makes OpenSSL wrap it in the SHA-256
        // DigestInfo before padding. Without that option the raw 32 bytes would be padded and the
        // signature would differ.
        RunOk("openssl pkeyutl -sign -inkey " + Path("key.pem") + " -in " + Path("digest") +
              " -pkeyopt digest:sha256 -out " + Path("sig"));
    }
    static void TearDownTestSuite() { delete Dir; }
    // Path is quoted for use in a shell command, while File takes the plain name and opens the
    // file directly.
    static std::string Path(const std::string& name) { return ShellQuote(*Dir / name); }
    static ByteArray File(const std::string& name) { return test::ReadFile(*Dir / name); }

    static std::unique_ptr<TQoRSAKeyMaterial> LoadSecret(const std::string& name,
                                                         const std::string& passphrase = "") {
        auto key = std::make_unique<TQoRSAKeyMaterial>();
        // The passphrase has to be set first because LoadSecret decrypts while it loads. For
        // unencrypted files it is empty.
        key->SetPassphrase(passphrase);
        const ByteArray bytes = File(name);
        key->LoadSecret(bytes.data(), static_cast<int32_t>(bytes.size()));
        return key;
    }

    static test::TempDir* Dir;
};

test::TempDir* RSAKeyMaterial::Dir = nullptr;

// The signatures can be compared byte by byte because PKCS#1 v1.5 padding has no random part: the
// same key and digest always give the same 256 bytes.
TEST_F(RSAKeyMaterial, SignsDigestLikeOpenSSL) {
    const ByteArray digest = File("digest"), expected = File("sig");
    ASSERT_EQ(expected.size(), 256u);
    for (const auto& [name, pass] :
         {std::pair{"pkcs1.der", ""}, std::pair{"pkcs1.pem", ""}, std::pair{"p8.der", ""},
          std::pair{"p8enc.der", "pw"}, std::pair{"key.pem", ""}}) {
        SCOPED_TRACE(name);
        auto key = LoadSecret(name, pass);
        EXPECT_TRUE(key->SecretKey());
        EXPECT_EQ(key->Bits(), 2048);
        TQoRSAPublicKeyCrypto crypto(certAlgSHA256RSA);
        crypto.SetKeyMaterial(key.get());
        // The digest goes in as it is; it must not be hashed a second time, or the result would
        // not match OpenSSL's.
        crypto.SetInputIsHash(true);
        crypto.SetHashAlgorithm(algSHA256);

        size_t size = 0;
        // With a null output buffer the call only reports the size needed, 256 bytes for a
        // 2048-bit modulus.
        crypto.SignDetached(digest.data(), digest.size(), nullptr, size);
        EXPECT_EQ(size, 256u);
        EXPECT_EQ(ToHex(crypto.SignDetached(digest)), ToHex(expected));
        EXPECT_EQ(crypto.VerifyDetached(digest, expected), pkvrSuccess);
    }
}

TEST_F(RSAKeyMaterial, EncodingsGiveEqualKeys) {
    auto pkcs1 = LoadSecret("pkcs1.der");
    auto pkcs8 = LoadSecret("p8.der");
    EXPECT_EQ(pkcs1->StoreFormat(), ksfRaw);
    EXPECT_EQ(pkcs8->StoreFormat(), ksfPKCS8);
    EXPECT_TRUE(pkcs1->Equals(*pkcs8, false));
    // Each key remembers the format it was loaded from and saves in it, so the output must equal
    // the input file byte for byte.
    EXPECT_EQ(ToHex(pkcs1->SaveSecret()), ToHex(File("pkcs1.der")));
    EXPECT_EQ(ToHex(pkcs8->SaveSecret()), ToHex(File("p8.der")));

    std::string modulus = ToHex(pkcs1->PublicModulus());
    // OpenSSL prints the modulus in upper-case hex, so ours is converted before the comparison.
    for (char& c : modulus) c = static_cast<char>(std::toupper(c));
    EXPECT_EQ(RunOk("openssl rsa -in " + Path("key.pem") + " -noout -modulus"),
              "Modulus=" + modulus + "\n");
    // 65537, the default exponent of genrsa, in three bytes with no padding in front.
    EXPECT_EQ(ToHex(pkcs1->PublicExponent()), "010001");
    auto clone = pkcs1->Clone();
    EXPECT_TRUE(clone->Equals(*pkcs1, false));
}

// One operation object goes through several keys here, so the order matters: the public key first,
// then the refused MAC key, and at the end a secret key for the buffer size check.
TEST_F(RSAKeyMaterial, RefusalsAndFailures) {
    const ByteArray digest = File("digest");
    TQoRSAKeyMaterial publicOnly;
    const ByteArray pub = File("pub.der");
    publicOnly.LoadPublic(pub.data(), static_cast<int32_t>(pub.size()));
    EXPECT_TRUE(publicOnly.PublicKey());
    EXPECT_FALSE(publicOnly.SecretKey());

    TQoRSAPublicKeyCrypto crypto(certAlgSHA256RSA);
    crypto.SetInputIsHash(true);
    crypto.SetHashAlgorithm(algSHA256);
    crypto.SetKeyMaterial(&publicOnly);
    ByteArray signature = File("sig");
    EXPECT_EQ(crypto.VerifyDetached(digest, signature), pkvrSuccess);
    // One flipped bit keeps the length at 256, so the refusal comes from the signature check and
    // is returned as a result, not thrown.
    signature[100] ^= 1;
    EXPECT_EQ(crypto.VerifyDetached(digest, signature), pkvrInvalidSignature);
    try {
        crypto.SignDetached(digest);
        FAIL();
    } catch (const EQoPublicKeyCryptoError& e) {
        EXPECT_STREQ(e.what(), "Secret key not found");
    }

    // An HMAC key is key material too, but of the wrong kind, and is refused when it is set rather
    // than at the first signature.
    TQoHMACKeyMaterial mac;
    try {
        crypto.SetKeyMaterial(&mac);
        FAIL();
    } catch (const EQoPublicKeyCryptoError& e) {
        EXPECT_STREQ(e.what(), "Bad key material");
    }

    // A wrong passphrase never loads a key: "Invalid passphrase" when the plaintext does not
    // decode, the key import's error when the padding check already failed.
    for (const char* wrong : {"wrong", "", "pw2", "PW"}) {
        // A fresh key for each passphrase, so the check for no secret key after the throw can't be
        // affected by an earlier attempt.
        TQoRSAKeyMaterial key;
        key.SetPassphrase(wrong);
        const ByteArray bytes = File("p8enc.der");
        EXPECT_ANY_THROW(key.LoadSecret(bytes.data(), static_cast<int32_t>(bytes.size())));
        EXPECT_FALSE(key.SecretKey());
    }

    auto key = LoadSecret("pkcs1.der");
    crypto.SetKeyMaterial(key.get());
    size_t small = 100;
    ByteArray out(100);
    // The signature needs 256 bytes; a buffer of 100 must raise an error instead of being filled
    // with part of it.
    EXPECT_THROW(crypto.SignDetached(digest.data(), digest.size(), out.data(), small),
                 EQoPublicKeyCryptoError);

    TQoPublicKeyCryptoFactory factory;
    // Both the plain RSA key algorithm and a signature algorithm that names its hash lead to the
    // RSA class.
    for (int alg : {certAlgRSAEncryption, certAlgSHA256RSA})
        EXPECT_NE(dynamic_cast<TQoRSAPublicKeyCrypto*>(factory.CreateInstance(alg).get()), nullptr);
    EXPECT_NE(dynamic_cast<TQoECDSAPublicKeyCrypto*>(factory.CreateInstance(certAlgEC).get()),
              nullptr);
    // This is the OID of an EC public key, which the RSA class must refuse in its constructor.
    EXPECT_THROW(TQoRSAPublicKeyCrypto(TextToOid("1.2.840.10045.2.1")), EQoPublicKeyCryptoError);
}

}  // namespace
}  // namespace tessary
