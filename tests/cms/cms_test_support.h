// Shared pieces of the CMS object tests: signing certificates loaded from the PFX fixtures,
// a stand-in SpcIndirectDataContent, and OpenSSL as the verifier of what the engine signs.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pki/der_builder.h"
#include "pki/pki_fixtures.h"
#include "pki/x509/x509_certificate.h"
#include "support/test_support.h"

namespace tessary::test::cms {

using namespace tessary::test;

struct SignerFixture {
    const char* Pfx;   // PFX fixture with the key
    const char* Cert;  // PEM of the signing certificate, given to OpenSSL as trust anchor
    int Bits;
};

inline const SignerFixture kSigners[] = {
    {"legacy.pfx", "ee.crt", 2048},
    {"rsa3072.pfx", "rsa3072.crt", 3072},
    {"rsa4096.pfx", "rsa4096.crt", 4096},
};

// The certificate of a PFX fixture with its private key.
inline std::unique_ptr<TQoX509Certificate> LoadSigner(const std::string& pfx) {
    auto certificate = std::make_unique<TQoX509Certificate>();
    const ByteArray bytes = ReadFile(PkiFixture(pfx));
    EXPECT_EQ(
        certificate->LoadFromBufferPFX(bytes.data(), static_cast<int32_t>(bytes.size()), "secret"),
        0);
    EXPECT_TRUE(certificate->PrivateKeyExists());
    return certificate;
}

// An SpcIndirectDataContent of the shape the Authenticode signer builds (PE image data and a
// SHA-256 DigestInfo); digestByte varies the digest.
inline ByteArray SpcIndirectDataContent(uint8_t digestByte = 0x5A) {
    using namespace der;
    ByteArray digest(32, digestByte);
    return Seq({Seq({Oid("1.3.6.1.4.1.311.2.1.15"),
                     Seq({Element(0x03, {0x00}), Ctx(0, {Ctx(2, {Element(0x80, {})})})})}),
                Seq({Seq({Oid("2.16.840.1.101.3.4.2.1"), Null()}), Octets(digest)})});
}

// Runs "openssl cms -verify" on a DER message with the signer's certificate as the only trust
// anchor; detached content is passed with -content. Returns whether OpenSSL accepted it and
// puts the content it printed into content (when given).
inline bool OpenSSLVerifies(const ByteArray& message, const std::string& certPem,
                            const ByteArray* detached = nullptr, ByteArray* content = nullptr,
                            std::string* errors = nullptr) {
    TempDir dir;
    WriteFile(dir / "msg.der", message);
    std::string cmd = "OPENSSL_CONF=/dev/null openssl cms -verify -binary -inform DER -in " +
                      ShellQuote(dir / "msg.der") + " -CAfile " + ShellQuote(certPem) +
                      " -partial_chain -purpose any -out " + ShellQuote(dir / "out.bin");
    if (detached != nullptr) {
        WriteFile(dir / "data.bin", *detached);
        cmd += " -content " + ShellQuote(dir / "data.bin");
    }
    CommandResult r = Run(cmd);
    if (errors != nullptr) *errors = r.Err;
    if (r.ExitCode == 0 && content != nullptr) *content = ReadFile(dir / "out.bin");
    return r.ExitCode == 0;
}

// SHA-2/SHA-1 digest computed by OpenSSL (name as "sha256").
inline ByteArray OpenSSLDigest(const std::string& name, const ByteArray& data) {
    TempDir dir;
    WriteFile(dir / "in.bin", data);
    std::string out = RunOk("openssl dgst -" + name + " -binary " + ShellQuote(dir / "in.bin") +
                            " | od -An -v -tx1");
    return FromHex(out);
}

// Position of needle in haystack, or npos.
inline size_t Find(const ByteArray& haystack, const ByteArray& needle) {
    auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end());
    return it == haystack.end() ? std::string::npos : static_cast<size_t>(it - haystack.begin());
}

}  // namespace tessary::test::cms
