// The one signature check against signatures made by openssl: certificates of a chain over
// their to-be-signed bytes as openssl cuts them out, plain signatures of a digest, and what the
// check answers for another key, another digest, a damaged value and a key it does not know.
#include "pki/x509/signature_check.h"

#include <gtest/gtest.h>

#include "crypto/hash/hash_function.h"
#include "crypto/provider/algorithm_constants.h"
#include "pki/pki_fixtures.h"
#include "util/oid.h"

namespace tessary {
namespace {

using namespace test;

std::unique_ptr<TQoX509Certificate> Load(const ByteArray& der) {
    auto cert = std::make_unique<TQoX509Certificate>();
    cert->LoadFromBuffer(der);
    return cert;
}

std::unique_ptr<TQoX509Certificate> Fixture(const std::string& name) {
    return Load(PkiCertificateDer(name));
}

// A self-signed certificate (DER) of a fresh key of the curve; the key is dir/NAME.pem.
std::string EcCertificate(const TempDir& dir, const std::string& curve, const std::string& name,
                          const std::string& digest = "-sha256") {
    const std::string key = dir / (name + ".pem"), der = dir / (name + ".der");
    RunOk("OPENSSL_CONF=/dev/null openssl req -x509 " + digest +
          " -newkey ec -pkeyopt ec_paramgen_curve:" + curve + " -nodes -keyout " + ShellQuote(key) +
          " -subj /CN=" + name + " -days 2 -outform DER -out " + ShellQuote(der) + " 2>/dev/null");
    return der;
}

TEST(SignatureCheck, CertificatesOfAChain) {
    const auto root = Fixture("root.crt"), inter = Fixture("inter.crt"), ee = Fixture("ee.crt");
    EXPECT_EQ(CheckCertificateSignature(*ee, *inter), scValid);
    EXPECT_EQ(CheckCertificateSignature(*inter, *root), scValid);
    EXPECT_EQ(CheckCertificateSignature(*root, *root), scValid);
    EXPECT_NE(CheckCertificateSignature(*ee, *root), scValid);

    // The bytes checked are the tbsCertificate as openssl cuts it out.
    TempDir dir;
    const std::string der = dir / "ee.der", tbs = dir / "tbs.der";
    WriteFile(der, ee->Binary());
    RunOk("openssl asn1parse -inform DER -in " + ShellQuote(der) + " -strparse 4 -noout -out " +
          ShellQuote(tbs));
    EXPECT_EQ(ByteArray(ee->TBSBinary().begin(), ee->TBSBinary().end()), ReadFile(tbs));

    // One octet of the subject changed: the value still opens, but for another digest.
    ByteArray changed(ee->Binary().begin(), ee->Binary().end());
    const std::string cn = "Tessary Code Signer";
    auto at = std::search(changed.begin(), changed.end(), cn.begin(), cn.end());
    ASSERT_NE(at, changed.end());
    *at ^= 0x20;
    EXPECT_EQ(CheckCertificateSignature(*Load(changed), *inter), scMismatch);
}

TEST(SignatureCheck, SignaturesOfADigest) {
    TempDir dir;
    const std::string data = dir / "data.txt", sig = dir / "data.sig";
    WriteTextFile(data, "signed by openssl dgst\n");
    RunOk("openssl dgst -sha256 -sign " + ShellQuote(PkiFixture("ee.key")) + " -out " +
          ShellQuote(sig) + " " + ShellQuote(data));
    const ByteArray signature = ReadFile(sig);
    const ByteArray digest = TQoHashFunction::Hash(algSHA256, ReadFile(data));
    const auto ee = Fixture("ee.crt");
    const ByteArray rsa = TextToOid("1.2.840.113549.1.1.1");
    const ByteArray sha256WithRsa = TextToOid("1.2.840.113549.1.1.11");
    EXPECT_EQ(CheckSignature(*ee, rsa, algSHA256, digest, signature), scValid);
    EXPECT_EQ(CheckSignature(*ee, sha256WithRsa, algSHA256, digest, signature), scValid);
    EXPECT_EQ(CheckSignature(*ee, rsa, algSHA1, TQoHashFunction::Hash(algSHA1, ReadFile(data)),
                             signature),
              scMismatch);
    ByteArray damaged = signature;
    damaged[damaged.size() / 2] ^= 1;
    EXPECT_EQ(CheckSignature(*ee, rsa, algSHA256, digest, damaged), scMalformed);
    EXPECT_EQ(CheckSignature(*ee, rsa, algSHA256, digest, ByteArray{1, 2, 3}), scMalformed);
    // An algorithm that is not RSA PKCS#1 v1.5 for an RSA key, and a key type not known here.
    EXPECT_EQ(CheckSignature(*ee, TextToOid("1.2.840.10045.4.3.2"), algSHA256, digest, signature),
              scUnsupported);
    EXPECT_EQ(CheckSignature(*ee, TextToOid("1.2.840.113549.1.1.10"), algSHA256, digest, signature),
              scUnsupported);
    // An RSA signature under an EC key's name is no ECDSA signature.
    const auto ec = Load(ReadFile(EcCertificate(dir, "prime256v1", "ec")));
    EXPECT_EQ(CheckSignature(*ec, sha256WithRsa, algSHA256, digest, signature), scUnsupported);
    EXPECT_EQ(CheckSignature(*ec, TextToOid("1.2.840.10045.4.3.2"), algSHA256, digest, signature),
              scMalformed);
}

// ECDSA signatures of openssl over each curve, under every identifier signers write for them,
// and what the check answers for damaged values, a mismatched identifier and another key.
TEST(SignatureCheck, EcdsaSignaturesOfOpenSSL) {
    TempDir dir;
    const std::string data = dir / "data.txt", sig = dir / "data.sig";
    WriteTextFile(data, "signed by openssl dgst with an EC key\n");
    const ByteArray idEcPublicKey = TextToOid("1.2.840.10045.2.1");
    const struct {
        const char* Curve;
        const char* Digest;
        int32_t Hash;
        const char* SignatureOid;  // ecdsa-with-SHA* of the digest
    } curves[] = {
        {"prime256v1", "-sha256", algSHA256, "1.2.840.10045.4.3.2"},
        {"secp384r1", "-sha384", algSHA384, "1.2.840.10045.4.3.3"},
        {"secp521r1", "-sha512", algSHA512, "1.2.840.10045.4.3.4"},
        {"secp384r1", "-sha256", algSHA256, "1.2.840.10045.4.3.2"},   // a shorter digest
        {"prime256v1", "-sha512", algSHA512, "1.2.840.10045.4.3.4"},  // a longer one
    };
    for (const auto& c : curves) {
        SCOPED_TRACE(std::string(c.Curve) + c.Digest);
        const std::string key = dir / "key.pem";
        const auto ec = Load(ReadFile(EcCertificate(dir, c.Curve, "key", c.Digest)));
        // The self-signed certificate's own signature, by the identifier's digest.
        EXPECT_EQ(CheckCertificateSignature(*ec, *ec), scValid);
        RunOk("openssl dgst " + std::string(c.Digest) + " -sign " + ShellQuote(key) + " -out " +
              ShellQuote(sig) + " " + ShellQuote(data));
        const ByteArray signature = ReadFile(sig);
        const ByteArray digest = TQoHashFunction::Hash(c.Hash, ReadFile(data));
        const ByteArray withDigest = TextToOid(c.SignatureOid);
        EXPECT_EQ(CheckSignature(*ec, withDigest, c.Hash, digest, signature), scValid);
        EXPECT_EQ(CheckSignature(*ec, idEcPublicKey, c.Hash, digest, signature), scValid);

        ByteArray otherDigest = digest;
        otherDigest.front() ^= 1;  // the leftmost bits: a longer digest is cut to the order
        ByteArray changedS = signature;
        changedS.back() ^= 1;
        ByteArray trailing = signature;
        trailing.push_back(0);
        // SEQUENCE { INTEGER 0, INTEGER 1 }: r outside [1, n-1].
        const ByteArray zeroR = {0x30, 0x06, 0x02, 0x01, 0x00, 0x02, 0x01, 0x01};
        const ByteArray sha1 = TQoHashFunction::Hash(algSHA1, ReadFile(data));
        const struct {
            const char* Name;
            ByteArray Oid;
            int32_t Hash;
            ByteArray Digest;
            ByteArray Signature;
            TKvSignatureCheck Expected;
        } cases[] = {
            {"another digest", withDigest, c.Hash, otherDigest, signature, scMismatch},
            {"a changed bit of s", withDigest, c.Hash, digest, changedS, scMismatch},
            {"an octet after the value", withDigest, c.Hash, digest, trailing, scMalformed},
            {"r zero", withDigest, c.Hash, digest, zeroR, scMalformed},
            {"no value", idEcPublicKey, c.Hash, digest, {}, scMalformed},
            {"identifier of another digest", TextToOid("1.2.840.10045.4.1"), algSHA1, sha1,
             signature, scMismatch},
            {"identifier and digest disagree", TextToOid("1.2.840.10045.4.1"), c.Hash, digest,
             signature, scUnsupported},
            {"digest of another length", withDigest, c.Hash, sha1, signature, scUnsupported},
            {"plain r||s identifier", TextToOid("0.4.0.127.0.7.1.1.4.1.3"), c.Hash, digest,
             signature, scUnsupported},
        };
        for (const auto& k : cases) {
            SCOPED_TRACE(k.Name);
            EXPECT_EQ(CheckSignature(*ec, k.Oid, k.Hash, k.Digest, k.Signature), k.Expected);
        }
        // An RSA key does not take it.
        EXPECT_EQ(CheckSignature(*Fixture("ee.crt"), withDigest, c.Hash, digest, signature),
                  scUnsupported);
    }
}

// Certificates signed with ECDSA and ECDSA keys certified with RSA, as openssl issues them.
TEST(SignatureCheck, MixedChainsOfOpenSSL) {
    TempDir dir;
    const std::string ca = EcCertificate(dir, "secp384r1", "ca", "-sha384");
    const std::string csr = dir / "ee.csr", ee = dir / "ee.der", rsaEe = dir / "rsa-ee.der";
    RunOk(
        "OPENSSL_CONF=/dev/null openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256"
        " -nodes -keyout " +
        ShellQuote(dir / "ee.pem") + " -subj /CN=ee -out " + ShellQuote(csr) + " 2>/dev/null");
    RunOk("OPENSSL_CONF=/dev/null openssl x509 -req -in " + ShellQuote(csr) + " -CA " +
          ShellQuote(ca) + " -CAform DER -CAkey " + ShellQuote(dir / "ca.pem") +
          " -sha384 -days 2 -outform DER -out " + ShellQuote(ee) + " 2>/dev/null");
    RunOk("OPENSSL_CONF=/dev/null openssl x509 -req -in " + ShellQuote(csr) + " -CA " +
          ShellQuote(PkiFixture("inter.crt")) + " -CAkey " + ShellQuote(PkiFixture("inter.key")) +
          " -sha256 -days 2 -outform DER -out " + ShellQuote(rsaEe) + " 2>/dev/null");
    const auto caCert = Load(ReadFile(ca)), eeCert = Load(ReadFile(ee));
    EXPECT_EQ(CheckCertificateSignature(*eeCert, *caCert), scValid);
    EXPECT_EQ(CheckCertificateSignature(*Load(ReadFile(rsaEe)), *Fixture("inter.crt")), scValid);
    EXPECT_NE(CheckCertificateSignature(*eeCert, *eeCert), scValid);
    EXPECT_EQ(CheckCertificateSignature(*eeCert, *Fixture("inter.crt")), scUnsupported);
}

}  // namespace
}  // namespace tessary
