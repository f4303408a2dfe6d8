// EC keys and ECDSA against OpenSSL as the independent party, for each curve: what we sign over
// random messages `openssl dgst -verify` accepts and what it signs we verify, a changed bit is
// refused both ways; keys in every form OpenSSL writes (ECPrivateKey, PKCS#8 plain and
// encrypted, PEM) load to the same key; certificates with compressed points; PFX files of
// `openssl pkcs12 -export` (current and -legacy protection) load with key and certificate paired,
// and TessaryInspect names the curve (the signing runs with them are in
// tests/cli/ec_sign_run_test.cpp).
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "cli/signing_run_fixture.h"
#include "crypto/ec/ec_errors.h"
#include "crypto/hash/hash_function.h"
#include "crypto/provider/algorithm_constants.h"
#include "pki/keys/ec_key_material.h"
#include "pki/keys/ecdsa_public_key_crypto.h"
#include "pki/x509/ecdsa_certificate_verify.h"
#include "pki/x509/x509_certificate.h"
#include "platform/platform.h"
#include "support/test_support.h"
#include "util/errors.h"

namespace tessary {
namespace {

using test::ReadFile;
using test::RunOk;
using test::ShellQuote;

struct CurveCase {
    TKvECCurve Curve;
    const char* OpenSSLName;
    const char* Digest;  // openssl dgst option
    int Hash;
};

const CurveCase kCurves[] = {
    {eccP256, "prime256v1", "-sha256", algSHA256},
    {eccP384, "secp384r1", "-sha384", algSHA384},
    {eccP521, "secp521r1", "-sha512", algSHA512},
};

// A key pair of the curve made by OpenSSL, as PEM files in dir.
std::string MakeKey(const test::TempDir& dir, const CurveCase& c, const std::string& name) {
    const std::string key = dir / (name + ".pem");
    RunOk("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:" + std::string(c.OpenSSLName) +
          " -out " + ShellQuote(key) + " 2>&1");
    RunOk("openssl pkey -in " + ShellQuote(key) + " -pubout -out " +
          ShellQuote(dir / (name + ".pub")) + " 2>&1");
    return key;
}

std::unique_ptr<TQoECKeyMaterial> LoadSecretFile(const std::string& path,
                                                 const std::string& passphrase = "") {
    const ByteArray bytes = ReadFile(path);
    auto key = std::make_unique<TQoECKeyMaterial>();
    key->SetPassphrase(passphrase);
    key->LoadSecret(bytes.data(), static_cast<int32_t>(bytes.size()));
    return key;
}

TEST(EcKeys, SignaturesCrossCheckWithOpenSSL) {
    test::TempDir dir;
    std::mt19937 rng(7);
    for (const auto& c : kCurves) {
        SCOPED_TRACE(c.OpenSSLName);
        const std::string keyPem = MakeKey(dir, c, c.OpenSSLName);
        const std::string pub = dir / (std::string(c.OpenSSLName) + ".pub");
        auto key = LoadSecretFile(keyPem);
        ASSERT_TRUE(key->SecretKey());
        EXPECT_EQ(key->Curve(), c.Curve);
        TQoECDSAPublicKeyCrypto crypto;
        crypto.SetKeyMaterial(key.get());
        crypto.SetInputIsHash(true);
        crypto.SetHashAlgorithm(c.Hash);
        for (int round = 0; round < 3; ++round) {
            ByteArray message(1 + rng() % 300);
            for (auto& b : message) b = static_cast<uint8_t>(rng());
            const std::string msgFile = dir / "msg.bin", sigFile = dir / "sig.der";
            test::WriteFile(msgFile, message);
            const ByteArray digest = TQoHashFunction::Hash(c.Hash, message);

            // Ours, verified by OpenSSL; a changed message is refused.
            test::WriteFile(sigFile, crypto.SignDetached(digest));
            const std::string verify = "openssl dgst " + std::string(c.Digest) + " -verify " +
                                       ShellQuote(pub) + " -signature " + ShellQuote(sigFile) +
                                       " " + ShellQuote(msgFile) + " 2>&1";
            EXPECT_EQ(test::Run(verify).Out, "Verified OK\n");
            ByteArray changed = message;
            changed[rng() % changed.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
            test::WriteFile(msgFile, changed);
            EXPECT_NE(test::Run(verify).ExitCode, 0);
            test::WriteFile(msgFile, message);

            // OpenSSL's, verified by us; a changed bit of the signature is refused.
            RunOk("openssl dgst " + std::string(c.Digest) + " -sign " + ShellQuote(keyPem) +
                  " -out " + ShellQuote(sigFile) + " " + ShellQuote(msgFile));
            ByteArray signature = ReadFile(sigFile);
            EXPECT_EQ(crypto.VerifyDetached(digest, signature), pkvrSuccess);
            signature[8 + rng() % (signature.size() - 8)] ^= 0x10;
            EXPECT_EQ(crypto.VerifyDetached(digest, signature), pkvrInvalidSignature);
        }
    }
}

// Every form of one key loads to the same key, and what we save reads back in OpenSSL.
TEST(EcKeys, KeyFormsOfOpenSSLLoadAlike) {
    test::TempDir dir;
    const CurveCase& c = kCurves[1];
    const std::string pem = MakeKey(dir, c, "key");
    const std::string sec1 = dir / "sec1.der", p8 = dir / "p8.der", p8enc = dir / "p8enc.der",
                      sec1pem = dir / "sec1.pem", saved = dir / "saved.der";
    RunOk("openssl ec -in " + ShellQuote(pem) + " -outform DER -out " + ShellQuote(sec1) + " 2>&1");
    RunOk("openssl ec -in " + ShellQuote(pem) + " -out " + ShellQuote(sec1pem) + " 2>&1");
    RunOk("openssl pkcs8 -topk8 -nocrypt -in " + ShellQuote(pem) + " -outform DER -out " +
          ShellQuote(p8));
    RunOk("openssl pkcs8 -topk8 -v2 aes-256-cbc -passout pass:secret -in " + ShellQuote(pem) +
          " -outform DER -out " + ShellQuote(p8enc));
    auto reference = LoadSecretFile(pem);
    for (const auto& [path, pass] : std::initializer_list<std::pair<std::string, std::string>>{
             {sec1, ""}, {sec1pem, ""}, {p8, ""}, {p8enc, "secret"}}) {
        SCOPED_TRACE(path);
        auto key = LoadSecretFile(path, pass);
        EXPECT_TRUE(key->Equals(*reference, false));
        EXPECT_EQ(key->Curve(), eccP384);
    }
    // A wrong passphrase fails (as a bad padding or as undecodable plaintext).
    EXPECT_THROW(LoadSecretFile(p8enc, "wrong"), EKorvaneError);

    // Saved as ECPrivateKey and as PKCS#8, OpenSSL reads the same public key back.
    const std::string expectedPub = RunOk("openssl pkey -in " + ShellQuote(pem) + " -pubout");
    for (TKvKeyStoreFormat format : {ksfRaw, ksfPKCS8}) {
        reference->SetStoreFormat(format);
        test::WriteFile(saved, reference->SaveSecret());
        EXPECT_EQ(RunOk("openssl pkey -inform DER -in " + ShellQuote(saved) + " -pubout"),
                  expectedPub);
    }

    // A key of another curve is refused by a material that has its curve.
    TQoECKeyMaterial p256;
    p256.SetCurve(eccP256);
    const ByteArray bytes = ReadFile(sec1);
    try {
        p256.LoadSecret(bytes.data(), static_cast<int32_t>(bytes.size()));
        ADD_FAILURE() << "a P-384 key loaded as P-256";
    } catch (const EQoECError& e) {
        EXPECT_EQ(e.ErrorCode(), ECC_ERROR_CURVE_MISMATCH);
    }
}

// Certificates with uncompressed and compressed points give the same key; their signatures
// verify through the certificate check, and other certificates are told apart.
TEST(EcKeys, CertificatesWithEitherPointForm) {
    test::TempDir dir;
    const CurveCase& c = kCurves[0];
    const std::string pem = MakeKey(dir, c, "key");
    const std::string compressed = dir / "compressed.pem";
    RunOk("openssl ec -in " + ShellQuote(pem) + " -conv_form compressed -out " +
          ShellQuote(compressed) + " 2>&1");
    auto key = LoadSecretFile(pem);
    const ByteArray digest = TQoHashFunction::Hash(algSHA256, "signed", 6);
    TQoECDSAPublicKeyCrypto crypto;
    crypto.SetKeyMaterial(key.get());
    crypto.SetInputIsHash(true);
    const ByteArray signature = crypto.SignDetached(digest);
    for (const std::string& k : {pem, compressed}) {
        const std::string cert = dir / "cert.der";
        RunOk("openssl req -x509 -key " + ShellQuote(k) + " -subj /CN=ec -days 2 -outform DER " +
              "-out " + ShellQuote(cert) + " 2>&1");
        TQoX509Certificate certificate;
        certificate.LoadFromBuffer(ReadFile(cert));
        EXPECT_EQ(certificate.PublicKeyAlgorithm(), certAlgEC);
        const auto* material = dynamic_cast<const TQoECKeyMaterial*>(certificate.KeyMaterial());
        ASSERT_NE(material, nullptr);
        EXPECT_EQ(material->SavePublic(), key->SavePublic());
        EXPECT_EQ(certificate.GetPublicKeySize(), 256);
        EXPECT_EQ(certificate.SignatureAlgorithm(), certAlgSHA256ECDSA);
        EXPECT_EQ(VerifyECDSASignature(certificate, digest, signature), 0);
        ByteArray other = digest;
        other[0] ^= 1;
        EXPECT_EQ(VerifyECDSASignature(certificate, other, signature),
                  ECC_ERROR_SIGNATURE_MISMATCH);
        EXPECT_EQ(VerifyECDSASignature(certificate, digest, ByteArray{0x30, 0x00}),
                  ECC_ERROR_INVALID_SIGNATURE_ENCODING);
    }
    TQoX509Certificate none;
    EXPECT_EQ(VerifyECDSASignature(none, digest, signature), ECC_ERROR_NOT_AN_EC_KEY);
}

// PFX files of openssl pkcs12 -export, current and legacy protection, for every curve.
TEST(EcKeys, PfxFilesPairKeyAndCertificate) {
    test::TempDir dir;
    for (const auto& c : kCurves) {
        SCOPED_TRACE(c.OpenSSLName);
        const std::string pem = MakeKey(dir, c, "key");
        const std::string other = MakeKey(dir, c, "other");
        const std::string cert = dir / "cert.pem";
        RunOk("openssl req -x509 -key " + ShellQuote(pem) + " -subj /CN=ec -days 2 -out " +
              ShellQuote(cert) + " 2>&1");
        for (const char* legacy : {"", " -legacy"}) {
            SCOPED_TRACE(legacy);
            const std::string pfx = dir / "id.pfx";
            RunOk("openssl pkcs12 -export" + std::string(legacy) + " -inkey " + ShellQuote(pem) +
                  " -in " + ShellQuote(cert) + " -passout pass:pw -out " + ShellQuote(pfx));
            auto stream = platform::OpenFileStream(pfx, platform::fmOpenRead);
            TQoX509Certificate certificate;
            ASSERT_EQ(certificate.LoadFromStreamPFX(*stream, "pw", 0), 0);
            ASSERT_TRUE(certificate.PrivateKeyExists());
            auto* material = dynamic_cast<TQoECKeyMaterial*>(certificate.KeyMaterial());
            ASSERT_NE(material, nullptr);
            EXPECT_EQ(material->Curve(), c.Curve);
            EXPECT_TRUE(material->Equals(*LoadSecretFile(pem), false));
            // The attached key signs what the certificate verifies.
            TQoECDSAPublicKeyCrypto crypto;
            crypto.SetKeyMaterial(material);
            crypto.SetInputIsHash(true);
            crypto.SetHashAlgorithm(c.Hash);
            const ByteArray digest = TQoHashFunction::Hash(c.Hash, "pfx", 3);
            EXPECT_EQ(VerifyECDSASignature(certificate, digest, crypto.SignDetached(digest)), 0);
            const std::string shown =
                RunOk(ShellQuote(test::TessaryInspectPath()) + " pfx " + ShellQuote(pfx) + " pw");
            EXPECT_NE(shown.find(std::string("key: EC ") + ECCurveInfo(c.Curve)->Name + "\n"),
                      std::string::npos)
                << shown;
            EXPECT_NE(shown.find("private-key: yes"), std::string::npos);
        }
        // A key that belongs to no certificate of the file is not attached.
        const std::string mismatched = dir / "mismatched.pfx";
        RunOk("openssl pkcs12 -export -inkey " + ShellQuote(other) + " -in " + ShellQuote(cert) +
              " -passout pass:pw -out " + ShellQuote(mismatched) + " 2>&1 || true");
        if (std::filesystem::exists(mismatched)) {
            auto stream = platform::OpenFileStream(mismatched, platform::fmOpenRead);
            TQoX509Certificate certificate;
            ASSERT_EQ(certificate.LoadFromStreamPFX(*stream, "pw", 0), 0);
            EXPECT_FALSE(certificate.PrivateKeyExists());
        }
    }
}

}  // namespace
}  // namespace tessary
