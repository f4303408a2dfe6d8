// PKCS#8 keys written by OpenSSL (plain and protected, DER and PEM) load with the key bytes
// OpenSSL reports, and malformed or wrongly protected input gives the documented codes.
#include <gtest/gtest.h>

#include "crypto/provider/algorithm_constants.h"
#include "pki/pkcs8/pkcs8_private_key.h"
#include "support/test_support.h"

namespace tessary {
namespace {

using test::FromHex;
using test::RunOk;
using test::ShellQuote;
using test::ToHex;

class PKCS8Key : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        Dir = new test::TempDir();
        RunOk("openssl genrsa -out " + Path("key.pem") + " 1024");
        RunOk("openssl rsa -in " + Path("key.pem") + " -traditional -outform DER -out " +
              Path("pkcs1.der"));
        Pkcs1 = new ByteArray(test::ReadFile(*Dir / "pkcs1.der"));
    }
    static void TearDownTestSuite() {
        delete Pkcs1;
        delete Dir;
    }
    static std::string Path(const std::string& name) { return ShellQuote(*Dir / name); }

    // "openssl pkcs8 -topk8" with the given options; returns the file's bytes.
    static ByteArray Convert(const std::string& options, const std::string& form = "DER") {
        RunOk("openssl pkcs8 -topk8 -in " + Path("key.pem") + " -outform " + form + " " + options +
              " -out " + Path("out"));
        return test::ReadFile(*Dir / "out");
    }

    static test::TempDir* Dir;
    static ByteArray* Pkcs1;
};

test::TempDir* PKCS8Key::Dir = nullptr;
ByteArray* PKCS8Key::Pkcs1 = nullptr;

TEST_F(PKCS8Key, OpenSSLKeysLoad) {
    struct Case {
        const char* Name;
        std::string Options;
        std::string Form;
        int Algorithm;
        bool NewFeatures;
    };
    const std::string legacy = " -provider legacy -provider default";
    const Case cases[] = {
        {"plain DER", "-nocrypt", "DER", 0x700A, false},
        {"plain PEM", "-nocrypt", "PEM", 0x700A, false},
        {"PBES2 AES-256", "-passout pass:secret -v2 aes-256-cbc", "DER", algAES256, true},
        {"PBES2 AES-256 PEM", "-passout pass:secret -v2 aes-256-cbc", "PEM", algAES256, true},
        {"PBES2 3DES hmacWithSHA1", "-passout pass:secret -v2 des3 -v2prf hmacWithSHA1", "DER",
         alg3DES, true},
        {"PBES2 AES-128 hmacWithSHA512",
         "-passout pass:secret -v2 aes-128-cbc -v2prf hmacWithSHA512", "DER", algAES128, true},
        {"PBES2 RC2", "-passout pass:secret -v2 rc2-cbc" + legacy, "DER", algRC2, true},
        {"PBES1 MD5 DES", "-passout pass:secret -v1 PBE-MD5-DES" + legacy, "DER", algDES, false},
        {"PBES1 SHA1 RC2", "-passout pass:secret -v1 PBE-SHA1-RC2-64" + legacy, "DER", algRC2,
         false},
        {"PKCS#12 scheme SHA1 3DES", "-passout pass:secret -v1 PBE-SHA1-3DES", "DER",
         algPbeSHA13DES, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const ByteArray input = Convert(c.Options, c.Form);
        TQoPKCS8PrivateKey key;
        ASSERT_EQ(key.LoadFromBuffer(input, "secret"), 0);
        EXPECT_EQ(ToHex(key.KeyMaterial()), ToHex(*Pkcs1));
        EXPECT_EQ(ToHex(key.KeyAlgorithm()), ToHex(OID_RSA_ENCRYPTION));
        EXPECT_EQ(ToHex(key.KeyAlgorithmParams()), "0500");
        EXPECT_EQ(key.SymmetricAlgorithm(), c.Algorithm);
        EXPECT_EQ(key.UseNewFeatures(), c.NewFeatures);
    }
}

TEST_F(PKCS8Key, WrongPassphraseIsNeverSuccess) {
    for (const std::string options :
         {"-v2 aes-256-cbc", "-v2 des3 -v2prf hmacWithSHA1", "-v1 PBE-SHA1-3DES"}) {
        SCOPED_TRACE(options);
        const ByteArray input = Convert("-passout pass:secret " + options);
        for (const char* wrong : {"Secret", "", "secret2", "wrong passphrase"}) {
            TQoPKCS8PrivateKey key;
            const int result = key.LoadFromBuffer(input, wrong);
            EXPECT_TRUE(result == PKCS8_ERROR_INVALID_PASSWORD || result == PKCS8_ERROR_UNKNOWN)
                << wrong << " gave " << result;
            EXPECT_TRUE(key.KeyMaterial().empty());
        }
    }
}

TEST_F(PKCS8Key, MalformedInputCodes) {
    TQoPKCS8PrivateKey key;
    // A PKCS#1 RSAPrivateKey is not PKCS#8 and leaves no key.
    EXPECT_EQ(key.LoadFromBuffer(*Pkcs1, ""), PKCS8_ERROR_INVALID_FORMAT);
    EXPECT_TRUE(key.KeyMaterial().empty());

    const ByteArray plain = Convert("-nocrypt");
    // Version 01 instead of 00: the version INTEGER is the first element of the SEQUENCE.
    ByteArray v1 = plain;
    const size_t versionAt = (v1[1] & 0x80) ? 2 + (v1[1] & 0x7F) + 2 : 4;
    ASSERT_EQ(v1[versionAt], 0x00);
    v1[versionAt] = 0x01;
    TQoPKCS8PrivateKeyInfo info;
    EXPECT_EQ(info.LoadFromBuffer(v1), PKCS8_ERROR_INVALID_VERSION);
    // The key then tries the encrypted form, which has two elements.
    EXPECT_EQ(key.LoadFromBuffer(v1, ""), PKCS8_ERROR_INVALID_FORMAT);

    EXPECT_EQ(key.LoadFromBuffer(FromHex("3003"), ""), PKCS8_ERROR_INVALID_ASN_DATA);
    EXPECT_EQ(key.LoadFromBuffer(FromHex("020100"), ""), PKCS8_ERROR_INVALID_FORMAT);
    ByteArray twoElements = plain;
    twoElements.insert(twoElements.end(), {0x05, 0x00});
    EXPECT_EQ(key.LoadFromBuffer(twoElements, ""), PKCS8_ERROR_INVALID_FORMAT);
    TQoMemoryStream empty;
    EXPECT_EQ(key.LoadFromStream(empty, ""), PKCS8_ERROR_INVALID_FORMAT);
    // An AlgorithmIdentifier whose first element is not an OID: the splitter's code.
    EXPECT_EQ(info.LoadFromBuffer(FromHex("300c020100300304010004020102")), 0x1E0E);
    // Encrypted with an unknown scheme.
    EXPECT_EQ(key.LoadFromBuffer(FromHex("300e300706032a030405000403010203"), ""),
              PKCS8_ERROR_UNSUPPORTED_ALGORITHM);
}

TEST_F(PKCS8Key, AttributesAreDroppedAndSavingRoundTrips) {
    // version, rsaEncryption, key, [0] attributes with one empty attribute SET.
    const ByteArray key = FromHex("0102030405");
    const ByteArray withAttributes =
        FromHex("3020020100300d06092a864886f70d010101050004050102030405a0053003060100");
    TQoPKCS8PrivateKey pk;
    ASSERT_EQ(pk.LoadFromBuffer(withAttributes, ""), 0);
    EXPECT_EQ(ToHex(pk.KeyMaterial()), ToHex(key));

    int32_t size = 0;
    EXPECT_EQ(pk.SaveToBuffer(nullptr, size, "", false), PKCS8_ERROR_BUFFER_TOO_SMALL);
    ByteArray der(static_cast<size_t>(size));
    ASSERT_EQ(pk.SaveToBuffer(der.data(), size, "", false), 0);
    EXPECT_EQ(ToHex(der), "3019020100300d06092a864886f70d010101050004050102030405");

    TQoMemoryStream pem;
    ASSERT_EQ(pk.SaveToStream(pem, "", true), 0);
    const std::string text(pem.Bytes().begin(), pem.Bytes().end());
    EXPECT_EQ(text.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
    TQoPKCS8PrivateKey again;
    ASSERT_EQ(again.LoadFromBuffer(pem.Bytes(), ""), 0);
    EXPECT_EQ(ToHex(again.KeyMaterial()), ToHex(key));
}

}  // namespace
}  // namespace tessary
