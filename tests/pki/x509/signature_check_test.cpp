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
    const std::string ecKey = dir / "ec.pem", ecCrt = dir / "ec.der";
    RunOk(
        "OPENSSL_CONF=/dev/null openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256"
        " -nodes -keyout " +
        ShellQuote(ecKey) + " -subj /CN=ec -days 2 -outform DER -out " + ShellQuote(ecCrt) +
        " 2>/dev/null");
    const auto ec = Load(ReadFile(ecCrt));
    EXPECT_EQ(CheckSignature(*ec, TextToOid("1.2.840.10045.4.3.2"), algSHA256, digest, signature),
              scUnsupported);
    EXPECT_EQ(CheckCertificateSignature(*ec, *ec), scUnsupported);
}

}  // namespace
}  // namespace tessary
