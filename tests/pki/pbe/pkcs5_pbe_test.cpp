// Password-based encryption: the PKCS#12 key derivation and PBKDF2 against independent
// values, the PKCS#12 schemes' decryption, and the PKCS#5 scheme parameters.
#include <gtest/gtest.h>

#include <string>

#include "asn1/asn1_encoding.h"
#include "crypto/provider/algorithm_constants.h"
#include "pki/pbe/password_based_encryption.h"
#include "support/test_support.h"
#include "util/errors.h"
#include "util/oid.h"

namespace tessary {
namespace {

using test::FromHex;
using test::RunOk;
using test::ToHex;

// The BMPString form the derivation uses, with its two-byte terminator.
std::string BMPHex(const std::u16string& password) {
    // UTF-16 units go in high byte first: "pw" gives 007000770000, and an empty string just the
    // terminator 0000.
    ByteArray bytes;
    for (char16_t ch : password) bytes.insert(bytes.end(), {uint8_t(ch >> 8), uint8_t(ch)});
    bytes.insert(bytes.end(), {0, 0});
    return ToHex(bytes);
}

// openssl's PKCS12KDF takes the password already in its BMPString form.
std::string OpenSSLPKCS12KDF(const std::string& hexPassword, const std::string& hexSalt, int id,
                             int length, int iterations, const char* digest) {
    // The id chooses what the bytes are for: 1 a cipher key, 2 an IV, 3 a MAC key. The digest goes
    // by OpenSSL's name, so callers pass it beside the library's own constant.
    std::string out =
        RunOk("openssl kdf -keylen " + std::to_string(length) + " -kdfopt digest:" + digest +
              " -kdfopt hexpass:" + hexPassword + " -kdfopt hexsalt:" + hexSalt + " -kdfopt iter:" +
              std::to_string(iterations) + " -kdfopt id:" + std::to_string(id) + " PKCS12KDF");
    // OpenSSL prints the key as upper-case hex pairs with colons between them. Keeping just the
    // hex digits, in lower case, gives the form ToHex returns.
    std::string hex;
    for (char c : out)
        if (std::isxdigit(static_cast<unsigned char>(c))) hex += static_cast<char>(std::tolower(c));
    return hex;
}

TEST(PKCS12KeyDerivation, MatchesOpenSSL) {
    struct Case {
        std::u16string Password;
        // Passed as the last argument. It matters for the empty password; a non-empty one is
        // terminated even when this is false, as the first two rows show.
        bool Terminator;
        std::string OpenSSLPassword;  // hex of what the oracle gets
    };
    const Case passwords[] = {
        {u"test", false, BMPHex(u"test")},
        {u"P\u00e4ssw\u00f6rd \u20ac\u4e2d", false, BMPHex(u"P\u00e4ssw\u00f6rd \u20ac\u4e2d")},
        {u"", false, ""},     // an empty password contributes nothing
        {u"", true, "0000"},  // or the bare terminator, repeated
    };
    const std::string salt = "0a58cf64530d823f";
    // SHA-1 yields 20 bytes, so a 24-byte result needs a second output block and exercises the
    // step that carries the first block into the next; 8 bytes come from one truncated block. The
    // counts cover a repeated hash and a single one.
    for (const Case& c : passwords)
        for (int id : {1, 2, 3})
            for (const auto& [length, iterations] : {std::pair{24, 2048}, std::pair{8, 1}}) {
                SCOPED_TRACE("password " + c.OpenSSLPassword + " id " + std::to_string(id));
                EXPECT_EQ(
                    ToHex(DeriveKeyPKCS12(c.Password, FromHex(salt), id, length, iterations,
                                          algSHA1, c.Terminator)),
                    OpenSSLPKCS12KDF(c.OpenSSLPassword, salt, id, length, iterations, "SHA1"));
            }
}

TEST(PKCS12KeyDerivation, NewerMACDigestsAndEdgeCases) {
    const ByteArray salt = FromHex("0102030405060708");
    // MAC keys of newer files: digest-sized keys over SHA-256 (64-byte blocks) and SHA-512
    // (128-byte blocks).
    EXPECT_EQ(ToHex(DeriveKeyPKCS12(u"pw", salt, 3, 32, 2048, algSHA256, false)),
              OpenSSLPKCS12KDF(BMPHex(u"pw"), "0102030405060708", 3, 32, 2048, "SHA256"));
    EXPECT_EQ(ToHex(DeriveKeyPKCS12(u"pw", salt, 3, 64, 100, algSHA512, false)),
              OpenSSLPKCS12KDF(BMPHex(u"pw"), "0102030405060708", 3, 64, 100, "SHA512"));
    // The UTF-8 form gives the same key as the UTF-16 one.
    EXPECT_EQ(DeriveKeyPKCS12(std::string("P\xc3\xa4ss"), salt, 1, 24, 5, algSHA1, false),
              DeriveKeyPKCS12(u"P\u00e4ss", salt, 1, 24, 5, algSHA1, false));
    // An iteration count of 0 hashes once, like 1.
    EXPECT_EQ(DeriveKeyPKCS12(u"pw", salt, 1, 24, 0, algSHA1, false),
              DeriveKeyPKCS12(u"pw", salt, 1, 24, 1, algSHA1, false));
    // The two empty-password forms differ.
    EXPECT_NE(DeriveKeyPKCS12(u"", salt, 1, 24, 1, algSHA1, false),
              DeriveKeyPKCS12(u"", salt, 1, 24, 1, algSHA1, true));
    // Hashes without a derivation give nothing.
    EXPECT_TRUE(DeriveKeyPKCS12(u"pw", salt, 1, 24, 1, algRIPEMD160, false).empty());
}

TEST(PKCS12Schemes, KeySizesAndDecryption) {
    struct Case {
        int Scheme;
        int KeySize, IVSize;
        const char* Cipher;
    };
    const Case cases[] = {
        {algPbeSHA1RC4128, 16, 0, "-rc4"},        {algPbeSHA1RC440, 5, 0, "-rc4-40"},
        {algPbeSHA13DES, 24, 8, "-des-ede3-cbc"}, {algPbeSHA1RC2128, 16, 8, "-rc2-cbc"},
        {algPbeSHA1RC240, 5, 8, "-rc2-40-cbc"},
    };
    // 28 bytes is no multiple of 8, so the block ciphers add four bytes of padding that decryption
    // has to take off again, while RC4 keeps the length.
    const ByteArray plain = FromHex("3082010a0201000203010001aabbccddeeff00112233445566778899");
    test::TempDir dir;
    test::WriteFile(dir / "plain", plain);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Cipher);
        int keySize = 0, ivSize = 0;
        ASSERT_TRUE(GetPBEKeyAndIVSizes(c.Scheme, keySize, ivSize));
        EXPECT_EQ(keySize, c.KeySize);
        EXPECT_EQ(ivSize, c.IVSize);
        const ByteArray salt = FromHex("1122334455667788");
        // Key and IV come from the same password and salt and differ by the id, 1 and 2. For RC4
        // the IV request is for 0 bytes, and the empty result leaves out -iv below.
        const ByteArray key = DeriveKeyPKCS12(u"secret", salt, 1, keySize, 2048, algSHA1, false);
        const ByteArray iv = DeriveKeyPKCS12(u"secret", salt, 2, ivSize, 2048, algSHA1, false);
        // RC4 and RC2 live in OpenSSL's legacy provider. Naming a provider stops the default one
        // from loading by itself, so both are named. -K takes the derived key as it is, without
        // OpenSSL's own password hashing.
        RunOk(std::string("openssl enc -e ") + c.Cipher + " -nosalt -K " + ToHex(key) +
              (iv.empty() ? "" : " -iv " + ToHex(iv)) + " -provider legacy -provider default -in " +
              test::ShellQuote(dir / "plain") + " -out " + test::ShellQuote(dir / "cipher"));
        const ByteArray cipher = test::ReadFile(dir / "cipher");

        ByteArray out(cipher.size());
        // outSize goes in as the room in the buffer and comes back as the bytes written: for the
        // block ciphers 32 in, 28 out.
        int32_t outSize = static_cast<int32_t>(out.size());
        ASSERT_TRUE(DecryptPBEData(c.Scheme, cipher, key, iv, out.data(), outSize));
        out.resize(static_cast<size_t>(outSize));
        EXPECT_EQ(ToHex(out), ToHex(plain));
    }
    // algPbeSHA1DES is a PBES1 scheme, so the PKCS#12 size lookup refuses it.
    int keySize = 0, ivSize = 0;
    EXPECT_FALSE(GetPBEKeyAndIVSizes(algPbeSHA1DES, keySize, ivSize));
}

TEST(PKCS12Schemes, WrongKeyIsFalseNotSuccess) {
    const ByteArray key(24, 0x11), iv(8, 0x22), plain(30, 0x33);
    ByteArray cipher;
    {
        test::TempDir dir;
        test::WriteFile(dir / "p", plain);
        RunOk("openssl enc -e -des-ede3-cbc -nosalt -K " + ToHex(key) + " -iv " + ToHex(iv) +
              " -in " + test::ShellQuote(dir / "p") + " -out " + test::ShellQuote(dir / "c"));
        cipher = test::ReadFile(dir / "c");
    }
    ByteArray wrong = key;
    // DES ignores the lowest bit of each key byte as parity. 0x10 is above it, so 0x11 becomes
    // 0x01 and the key really changes; flipping 0x01 would have left decryption successful.
    wrong[3] ^= 0x10;
    SecureBytes out;
    // A wrong key shows up in the padding check, which garbled output can pass by chance. Key, IV
    // and plaintext are fixed, so the outcome is the same on each run.
    EXPECT_FALSE(DecryptPBEData(algPbeSHA13DES, cipher, wrong, iv, out));
    // 15 bytes leave a partial 8-byte block, and the 16-byte key in the next check is short of the
    // 24 bytes this scheme needs; both report false instead of throwing.
    EXPECT_FALSE(DecryptPBEData(algPbeSHA13DES, ByteView(cipher).first(15), key, iv, out));
    EXPECT_FALSE(DecryptPBEData(algPbeSHA13DES, cipher, ByteView(key).first(16), iv, out));
    EXPECT_TRUE(DecryptPBEData(algPbeSHA13DES, cipher, key, iv, out));
    EXPECT_EQ(out.ToByteArray(), plain);
}

TEST(PBKDF2, KnownAnswersAndOpenSSL) {
    struct Case {
        std::string Password, Salt;
        int Iterations;
        size_t Length;
        const char* Expected;
    };
    const Case cases[] = {
        {"password", "salt", 1, 20, "0c60c80f961f0e71f3a9b524af6012062fe037a6"},
        {"password", "salt", 2, 20, "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957"},
        {"password", "salt", 4096, 20, "4b007901b765489abead49d926f721d065a429c1"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, 16,
         "56fa6aa75548099dcc37d7f03425e0c3"},
    };
    for (const Case& c : cases) {
        const ByteArray password(c.Password.begin(), c.Password.end());
        const ByteArray salt(c.Salt.begin(), c.Salt.end());
        EXPECT_EQ(ToHex(DerivePBKDF2(algHMACSHA1, password, salt, c.Iterations, c.Length)),
                  c.Expected);
    }
    // RFC 7914, section 11: PBKDF2-HMAC-SHA256, two 32-byte blocks each.
    EXPECT_EQ(ToHex(DerivePBKDF2(algHMACSHA256, ByteArray{'p', 'a', 's', 's', 'w', 'd'},
                                 ByteArray{'s', 'a', 'l', 't'}, 1, 64)),
              "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
              "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
    EXPECT_EQ(ToHex(DerivePBKDF2(algHMACSHA256, ByteArray{'P', 'a', 's', 's', 'w', 'o', 'r', 'd'},
                                 ByteArray{'N', 'a', 'C', 'l'}, 80000, 64)),
              "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
              "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d");
    // Every pseudo-random function against openssl's PBKDF2, with passwords shorter than the
    // HMAC's block and longer (hashed into the key), and lengths that cut the last block.
    const std::string longPassword(130, 'p');
    struct Row {
        int Prf;
        const char* Digest;
        std::string Password;
        size_t Length;
    };
    const Row rows[] = {
        {algHMACSHA1, "SHA1", longPassword, 45},      {algHMACSHA224, "SHA224", "password", 40},
        {algHMACSHA256, "SHA256", "password", 40},    {algHMACSHA256, "SHA256", longPassword, 33},
        {algHMACSHA384, "SHA384", longPassword, 100}, {algHMACSHA512, "SHA512", "password", 40},
        {algHMACSHA512, "SHA512", longPassword, 7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.Digest) + " password of " +
                     std::to_string(row.Password.size()));
        std::string out = RunOk("openssl kdf -keylen " + std::to_string(row.Length) +
                                " -kdfopt digest:" + row.Digest + " -kdfopt pass:" + row.Password +
                                " -kdfopt salt:salt -kdfopt iter:300 PBKDF2");
        std::string hex;
        for (char ch : out)
            if (std::isxdigit(static_cast<unsigned char>(ch)))
                hex += static_cast<char>(std::tolower(ch));
        const ByteArray password(row.Password.begin(), row.Password.end());
        EXPECT_EQ(
            ToHex(DerivePBKDF2(row.Prf, password, ByteArray{'s', 'a', 'l', 't'}, 300, row.Length)),
            hex);
    }
}

// DER of AlgorithmIdentifier-style parameters built for the parameter checks.
ByteArray Seq(std::vector<ByteArray> items) { return Asn1WriteSequence(items); }
ByteArray Oid(const char* text) { return Asn1WriteOID(TextToOid(text)); }
ByteArray Octets(const char* hex) { return Asn1WriteOctetString(FromHex(hex)); }
ByteArray Int(uint32_t v) { return Asn1WriteUInt32(v); }

// Builds SEQUENCE { SEQUENCE { PBKDF2 OID, kdfParams }, cipher }. The arguments are finished DER
// and go in unchecked, so a test can pass malformed parts.
ByteArray PBES2Params(ByteArray kdfParams, ByteArray cipher) {
    return Seq({Seq({Oid("1.2.840.113549.1.5.12"), kdfParams}), cipher});
}

TEST(PKCS5PBE, SchemeParameters) {
    const ByteArray aes =
        Seq({Oid("2.16.840.1.101.3.4.1.42"), Octets("000102030405060708090a0b0c0d0e0f")});
    const ByteArray pbes2 = TextToOid("1.2.840.113549.1.5.13");
    {
        // Salt and count are the fields PBKDF2 requires. With no PRF given, HMAC-SHA1 applies, and
        // the 32-byte key length follows from the AES-256 OID.
        TQoPKCS5PBE pbe(pbes2, PBES2Params(Seq({Octets("0102"), Int(1000)}), aes));
        EXPECT_EQ(pbe.Version(), pkcs5v2);
        EXPECT_EQ(pbe.Algorithm(), algAES256);
        EXPECT_EQ(pbe.KeyLength(), 32u);
        EXPECT_EQ(pbe.IterationCount(), 1000);
        EXPECT_EQ(pbe.PseudoRandomFunction(), algHMACSHA1);
    }
    {
        // keyLength is read but the cipher decides; hmacWithSHA256 is accepted.
        TQoPKCS5PBE pbe(pbes2, PBES2Params(Seq({Octets("0102"), Int(5), Int(16),
                                                Seq({Oid("1.2.840.113549.2.9"), Asn1WriteNull()})}),
                                           aes));
        EXPECT_EQ(pbe.KeyLength(), 32u);
        EXPECT_EQ(pbe.PseudoRandomFunction(), algHMACSHA256);
    }
    {
        const ByteArray rc2 =
            Seq({Oid("1.2.840.113549.3.2"), Seq({Int(160), Octets("0001020304050607")})});
        // RC2 parameters are a version number and an IV. The version stands for the effective key
        // bits, and 40 / 8 gives the key length of 5 bytes.
        TQoPKCS5PBE pbe(pbes2, PBES2Params(Seq({Octets("01"), Int(1)}), rc2));
        EXPECT_EQ(pbe.Algorithm(), algRC2);
        EXPECT_EQ(pbe.KeyLength(), 5u);  // version 160 means 40 effective bits
    }
    {
        // PBES1 names hash and cipher in one OID. Algorithm() reports just the cipher, DES, while
        // GetAlgorithmByOID reports the whole scheme, MD5 with DES.
        TQoPKCS5PBE pbe(TextToOid("1.2.840.113549.1.5.3"),
                        Seq({Octets("0102030405060708"), Int(2048)}));
        EXPECT_EQ(pbe.Version(), pkcs5v1);
        EXPECT_EQ(pbe.Algorithm(), algDES);
        EXPECT_EQ(TQoPKCS5PBE::GetAlgorithmByOID(TextToOid("1.2.840.113549.1.5.3")), algPbeMD5DES);
    }

    struct ErrorCase {
        const char* Name;
        const char* Oid;
        ByteArray Params;
        // The exact text of what(). For an unsupported algorithm it ends in the OID that was not
        // recognised, which may be a nested one: 1.2.840.113549.1.5.99 for the foreign KDF, not
        // the PBES2 OID around it.
        const char* Message;
        bool Unsupported;
    };
    // The rows split by cause: an OID the class doesn't handle is unsupported, while a known
    // scheme with bad fields is invalid. PBES1 wants an 8-byte salt, a count above zero and no
    // third element. In the last row 30 05 announces five content bytes and none follow.
    const ErrorCase errors[] = {
        {"unknown scheme", "1.2.840.113549.1.12.1.3", Seq({Octets("01"), Int(1)}),
         "Unsupported algorithm: 1.2.840.113549.1.12.1.3", true},
        {"PBES1 16-byte salt", "1.2.840.113549.1.5.10",
         Seq({Octets("000102030405060708090a0b0c0d0e0f"), Int(1)}), "Invalid parameters", false},
        {"PBES1 zero count", "1.2.840.113549.1.5.10", Seq({Octets("0001020304050607"), Int(0)}),
         "Invalid parameters", false},
        {"PBES1 extra element", "1.2.840.113549.1.5.10",
         Seq({Octets("0001020304050607"), Int(1), Int(1)}), "Invalid parameters", false},
        {"KDF not PBKDF2", "1.2.840.113549.1.5.13",
         Seq({Seq({Oid("1.2.840.113549.1.5.99"), Seq({Octets("01"), Int(1)})}), aes}),
         "Unsupported algorithm: 1.2.840.113549.1.5.99", true},
        {"unknown PRF", "1.2.840.113549.1.5.13",
         PBES2Params(Seq({Octets("01"), Int(1), Seq({Oid("1.2.840.113549.2.5")})}), aes),
         "Unsupported algorithm: 1.2.840.113549.2.5", true},
        {"trailing PBKDF2 element", "1.2.840.113549.1.5.13",
         PBES2Params(Seq({Octets("01"), Int(1), Seq({Oid("1.2.840.113549.2.7")}), Int(3)}), aes),
         "Invalid parameters", false},
        {"unknown cipher", "1.2.840.113549.1.5.13",
         PBES2Params(Seq({Octets("01"), Int(1)}), Seq({Oid("1.2.3.4"), Octets("00")})),
         "Unsupported algorithm: 1.2.3.4", true},
        {"not DER", "1.2.840.113549.1.5.13", FromHex("3005"), "Invalid parameters", false},
    };
    for (const ErrorCase& e : errors) {
        SCOPED_TRACE(e.Name);
        try {
            TQoPKCS5PBE pbe(TextToOid(e.Oid), e.Params);
            // Reached when the constructor returns, which is a failure for each row. An exception
            // of an unrelated type leaves the test body, and the framework reports it.
            ADD_FAILURE() << "accepted";
        } catch (const EQoPKCS5UnsupportedError& error) {
            EXPECT_TRUE(e.Unsupported);
            EXPECT_EQ(error.ErrorCode(), 7169);
            EXPECT_STREQ(error.what(), e.Message);
        } catch (const EQoPKCS5InvalidParameterError& error) {
            EXPECT_FALSE(e.Unsupported);
            EXPECT_STREQ(error.what(), e.Message);
        }
    }
    // Support can be asked without building an object. HMAC-MD5 has a constant but is no accepted
    // PRF.
    EXPECT_TRUE(TQoPKCS5PBE::IsPRFSupported(algHMACSHA384));
    EXPECT_FALSE(TQoPKCS5PBE::IsPRFSupported(algHMACMD5));
}

}  // namespace
}  // namespace tessary
