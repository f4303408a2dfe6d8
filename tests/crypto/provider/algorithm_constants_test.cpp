#include "crypto/provider/algorithm_constants.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace tessary {
namespace {

TEST(AlgorithmConstants, ClassTestsAndDigestSizes) {
    EXPECT_TRUE(IsDigestConstant(algSHA256));
    EXPECT_TRUE(IsSymmetricConstant(algSymmetricKey));
    EXPECT_TRUE(IsMACConstant(algMACPoly1305));
    EXPECT_TRUE(IsPublicKeyConstant(algGOST2001));
    EXPECT_FALSE(IsDigestConstant(algUnknown));
    EXPECT_FALSE(IsPublicKeyConstant(certAlgSHA256RSA));
    struct Case {
        TKvAlgorithm Alg;
        int Bits;
    } cases[] = {{algSHA1, 160},      {algHMACRIPEMD160, 160}, {algMD2, 128},
                 {algUMAC128, 128},   {algGOST3411, 256},      {algHMACSHA384, 384},
                 {algWhirlpool, 512}, {algHMACSHA224, 224},    {algSSL3, 288},
                 {algUMAC96, 96},     {algGOSTIMIT, 64},       {algCRC32, 32},
                 {algMD4, -1},        {algPoly1305, -1},       {algRSA, -1}};
    for (const auto& c : cases) EXPECT_EQ(DigestBitLength(c.Alg), c.Bits) << c.Alg;
}

TEST(AlgorithmConstants, DigestAndSignatureMaps) {
    const ByteArray sha256 = TextToOid("2.16.840.1.101.3.4.2.1");
    EXPECT_EQ(OIDToDigestAlgorithm(sha256), algSHA256);
    EXPECT_EQ(DigestAlgorithmToOID(algSHA256), sha256);
    EXPECT_EQ(sha256.size(), 9u);
    EXPECT_EQ(OIDToDigestAlgorithm({}), algUnknown);
    EXPECT_TRUE(DigestAlgorithmToOID(algCRC32).empty());
    EXPECT_TRUE(DigestAlgorithmToOID(algSSL3).empty());

    const ByteArray sha256Rsa = TextToOid("1.2.840.113549.1.1.11");
    EXPECT_EQ(OIDToSignatureAlgorithm(sha256Rsa), certAlgSHA256RSA);
    EXPECT_EQ(SignatureToDigestAlgorithm(certAlgSHA256RSA), algSHA256);
    EXPECT_EQ(OIDToAlgorithm(sha256Rsa, true), algRSA);
    EXPECT_EQ(OIDToAlgorithm(sha256Rsa, false), certAlgSHA256RSA);
    EXPECT_EQ(SignatureToDigestAlgorithm(certAlgRSAEncryption), algUnknown);

    EXPECT_EQ(OIDToSignatureAlgorithm(TextToOid("1.2.840.113549.1.1.5")), certAlgSHA1RSA);
    EXPECT_EQ(OIDToSignatureAlgorithm(TextToOid("1.3.14.3.2.29")), certAlgSHA1RSA);
    EXPECT_EQ(OidToText(SignatureAlgorithmToOID(certAlgSHA1RSA)), "1.2.840.113549.1.1.5");
    for (TKvAlgorithm keyId : {0, 4, 6, 21, 23, 24})
        EXPECT_TRUE(SignatureAlgorithmToOID(keyId).empty()) << keyId;
    EXPECT_EQ(OidToText(SignatureAlgorithmToOID(algECDSA)), "1.2.840.10045.4.2");

    // GOST R 34.10 key OIDs read as key types in the key map, as signatures in the signature
    // map, and the general map takes 1.2.643.2.2.3 to the 2001 key type.
    EXPECT_EQ(OIDToKeyAlgorithm(TextToOid("1.2.643.2.2.20")), certAlgGOST94);
    EXPECT_EQ(OIDToSignatureAlgorithm(TextToOid("1.2.643.2.2.20")), certAlgGOST94GOST3411);
    EXPECT_EQ(OIDToSignatureAlgorithm(TextToOid("1.2.643.2.2.3")), certAlgGOST2001GOST3411);
    EXPECT_EQ(OIDToAlgorithm(TextToOid("1.2.643.2.2.3"), false), certAlgGOST2001);
    EXPECT_EQ(OIDToAlgorithm(TextToOid("1.3.36.3.4.3.2.2"), false), certAlgRIPEMD160RSA);
    EXPECT_EQ(OIDToKeyAlgorithm(TextToOid("1.3.36.3.4.3.2.2")), certAlgRSAEncryption);
}

TEST(AlgorithmConstants, KeyPbeHmacMgf1AndEcdsaMaps) {
    EXPECT_EQ(OIDToKeyAlgorithm(TextToOid("2.5.8.1.1")), certAlgRSAEncryption);
    EXPECT_EQ(OIDToKeyAlgorithm(TextToOid("1.3.14.3.2.12")), certAlgDSA);
    for (TKvAlgorithm a : {algRSA, certAlgRSAEncryption})
        EXPECT_EQ(OidToText(KeyAlgorithmToOID(a)), "1.2.840.113549.1.1.1");
    for (TKvAlgorithm a : {algEC, algECDH, certAlgEC})
        EXPECT_EQ(OidToText(KeyAlgorithmToOID(a)), "1.2.840.10045.2.1");
    EXPECT_TRUE(KeyAlgorithmToOID(algGOST94).empty());
    EXPECT_TRUE(KeyAlgorithmToOID(certAlgSHA256RSA).empty());

    EXPECT_EQ(OIDToPBEAlgorithm(TextToOid("1.2.840.113549.1.12.1.3")), algPbeSHA13DES);
    EXPECT_EQ(OIDToPBEAlgorithm(TextToOid("1.2.840.113549.1.5.6")), algPbeMD5RC2);
    EXPECT_EQ(OidToText(PBEAlgorithmToOID(algPbes2)), "1.2.840.113549.1.5.13");

    for (TKvAlgorithm d :
         {algSHA1, algMD5, algSHA256, algSHA384, algSHA512, algSHA224, algRIPEMD160, algPoly1305})
        EXPECT_EQ(HMACToDigestAlgorithm(DigestToHMACAlgorithm(d)), d);
    EXPECT_EQ(DigestToHMACAlgorithm(algMD2), algUnknown);
    EXPECT_EQ(OIDToAlgorithm(TextToOid("1.2.840.113549.2.7"), false), algHMACSHA1);
    EXPECT_EQ(OidToText(AlgorithmToOID(algHMACSHA1)), "1.3.6.1.5.5.8.1.2");

    EXPECT_EQ(DigestToECDSASignature(certAlgEC, algSHA384), certAlgSHA384ECDSA);
    EXPECT_EQ(DigestToECDSASignature(certAlgRSAEncryption, algSHA384), algUnknown);
    EXPECT_EQ(DigestToMGF1Id(algSHA256), certAlgMGF1SHA256);
    EXPECT_EQ(DigestToMGF1Id(algMD5), certAlgMGF1);
    EXPECT_EQ(MGF1IdToDigest(certAlgMGF1Whirlpool), algWhirlpool);
    EXPECT_EQ(MGF1IdToDigest(certAlgMGF1), algSHA1);

    EXPECT_EQ(SignatureToKeyAlgorithm(certAlgMD2RSA), certAlgMD2RSA);  // unchanged
    EXPECT_EQ(SignatureToKeyAlgorithm(certAlgSpecifiedECDSA), algEC);
    EXPECT_EQ(SignatureToKeyAlgorithm(certAlgSHA256DSA), algDSA);
    EXPECT_EQ(SignatureToKeyAlgorithm(0xFFFF), algUnknown);
    EXPECT_EQ(SignatureToKeyAlgorithm(algSHA1), algSHA1);
}

// Every algorithm a writing map knows comes back through the reading maps, and every OID
// constant has the bytes OpenSSL writes for its dotted form.
TEST(AlgorithmConstants, EveryWrittenOidReadsBack) {
    std::vector<TKvAlgorithm> all;
    for (TKvAlgorithm a = 0; a <= 35; ++a) all.push_back(a);
    for (TKvAlgorithm a = 513; a <= 520; ++a) all.push_back(a);
    for (TKvAlgorithm a = 0x7000; a <= 0x74FF; ++a) all.push_back(a);
    int written = 0;
    for (TKvAlgorithm a : all) {
        const ByteArray oid = AlgorithmToOID(a);
        if (oid.empty()) continue;
        ++written;
        const TKvAlgorithm back = OIDToAlgorithm(oid, false);
        // Public-key constants are written with the OID of their identifier.
        const TKvAlgorithm expected = a == algRSA        ? certAlgRSAEncryption
                                      : a == algDSA      ? certAlgDSA
                                      : a == algDH       ? certAlgDH
                                      : a == algGOST94   ? certAlgGOST94
                                      : a == algGOST2001 ? certAlgGOST2001
                                      : a == algECDSA    ? certAlgRecommendedECDSA
                                      // The general map does not list these signature OIDs
                                      // and reads GOST R 34.11 with 34.10-2001 as the key.
                                      : a == certAlgMD2RSA           ? algUnknown
                                      : a == certAlgRSAOAEP          ? algUnknown
                                      : a == certAlgSpecifiedECDSA   ? algUnknown
                                      : a == certAlgGOST2001GOST3411 ? certAlgGOST2001
                                                                     : a;
        EXPECT_EQ(back, expected) << std::hex << a << " " << OidToText(oid);
        const ByteArray sig = SignatureAlgorithmToOID(a);
        if (!sig.empty() && a != algECDSA) {
            EXPECT_EQ(OIDToSignatureAlgorithm(sig), a);
        }
        const ByteArray digest = DigestAlgorithmToOID(a);
        if (!digest.empty()) {
            EXPECT_EQ(OIDToDigestAlgorithm(digest), a);
        }
        const ByteArray pbe = PBEAlgorithmToOID(a);
        if (!pbe.empty()) {
            EXPECT_EQ(OIDToPBEAlgorithm(pbe), a);
        }
    }
    EXPECT_GT(written, 60);

    // The dotted constants, encoded by OpenSSL in one run.
    const std::vector<std::pair<const ByteArray*, const char*>> constants = {
        {&OID_SHA1, "1.3.14.3.2.26"},
        {&OID_SHA256, "2.16.840.1.101.3.4.2.1"},
        {&OID_WHIRLPOOL, "1.0.10118.3.0.55"},
        {&OID_SHA256_WITH_RSA, "1.2.840.113549.1.1.11"},
        {&OID_PLAIN_RIPEMD160_ECDSA, "0.4.0.127.0.7.1.1.4.1.6"},
        {&OID_CAMELLIA256, "1.2.392.200011.61.1.1.1.4"},
        {&OID_SERPENT256, "1.3.6.1.4.1.11591.13.2.42"},
        {&OID_PBE_SHA1_3DES, "1.2.840.113549.1.12.1.3"},
        {&OID_HMAC_SHA512, "1.3.6.1.5.5.8.1.11"},
        {&OID_GOST_R3410_2001, "1.2.643.2.2.19"}};
    test::TempDir dir;
    for (const auto& [oid, text] : constants) {
        const std::string out = dir / "o.der";
        test::RunOk("openssl asn1parse -noout -genstr OID:" + std::string(text) + " -out " + out);
        const ByteArray der = test::ReadFile(out);
        EXPECT_EQ(ByteArray(der.begin() + 2, der.end()), *oid) << text;
    }
}

}  // namespace
}  // namespace tessary
