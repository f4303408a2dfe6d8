// Fuzz target for the PFX, PKCS#8, PKCS#7 and certificate readers. The first input byte
// picks the reader (0: PFX with a password, 1: PFX with the empty password, which tries two
// password forms, 2: PKCS#7 read, write and re-read, 3 and 6-7: certificate, 4: PKCS#8 with a
// passphrase, 5: PKCS#8 without); the rest is the input. Built with libFuzzer, or with the
// replay main of fuzz_regression_main.cpp.
//
// Run it with libFuzzer's -timeout (a few seconds): input that makes a reader work for long,
// such as a huge iteration count, is a finding like a crash.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "cms/pkcs7_message.h"
#include "crypto/provider/algorithm_constants.h"
#include "pki/keys/signing_key.h"
#include "pki/pkcs12/pkcs12_message.h"
#include "pki/pkcs8/pkcs8_private_key.h"
#include "pki/x509/x509_certificate.h"
#include "util/errors.h"

namespace {

using namespace tessary;

void FuzzPfx(const uint8_t* data, size_t size, const char* password) {
    TQoX509Certificate certificate;
    int code = certificate.LoadFromBufferPFX(data, static_cast<int32_t>(size), password);
    if (code != 0 && certificate.CertificateSize() != 0)
        std::abort();  // a failure keeps no certificate
    if (code == 0) {
        int32_t keySize = 0;
        certificate.SaveKeyToBuffer(nullptr, keySize);
    }
    // The signing road: the certificate and its key taken out side by side; a key made from
    // the bag must make signatures its certificate verifies.
    TQoPKCS12Message message;
    message.SetPassword(password);
    if (message.LoadFromBuffer(data, static_cast<int32_t>(size)) != 0) return;
    const TKvPfxContents contents = message.TakeContents(0);
    if (contents.Key == nullptr) return;
    const ByteArray digest(32, 0x5A);
    const ByteArray signature = contents.Key->Sign({algSHA256, digest, {}});
    if (!SignatureHolds(SigningPublicKey(*contents.Certificate), algSHA256, digest, signature))
        std::abort();
}

void FuzzPkcs7(const uint8_t* data, size_t size) {
    TQoPKCS7Message message;
    if (message.LoadFromBuffer(data, static_cast<int32_t>(size)) != 0) return;
    if (message.ContentType() != ctSignedData) return;
    message.SignedData().SetPreserveCachedContent(true);
    message.SignedData().SetPreserveCachedElements(true);
    ByteArray written = message.Encode();
    // Reading back what was written must be safe. (It need not succeed: elements with
    // multi-byte tag numbers keep only their first identifier octet in the tree.)
    TQoPKCS7Message again;
    again.LoadFromBuffer(written);
}

void FuzzPkcs8(const uint8_t* data, size_t size, const char* passphrase) {
    TQoPKCS8PrivateKey key;
    if (key.LoadFromBuffer(data, static_cast<int32_t>(size), passphrase) != 0) return;
    int32_t needed = 0;
    key.SaveToBuffer(nullptr, needed, "", false);
}

void FuzzCertificate(const uint8_t* data, size_t size) {
    TQoX509Certificate certificate;
    certificate.LoadFromBuffer(data, static_cast<int32_t>(size));
    // The raw parts lie inside the signed part, in their order.
    const ByteView tbs = certificate.TBSBinary();
    const ByteView parts[] = {certificate.RawIssuer(), certificate.RawSubject(),
                              certificate.RawSubjectPublicKeyInfo()};
    const uint8_t* at = tbs.data();
    for (const ByteView part : parts) {
        if (part.empty() || part.data() < at || part.data() + part.size() > tbs.data() + tbs.size())
            std::abort();
        at = part.data() + part.size();
    }
    TQoX509Certificate copy;
    certificate.Clone(&copy, true);
    if (!copy.Equals(certificate)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65536) return 0;
    const uint8_t selector = data[0] & 7;
    ++data;
    --size;
    try {
        switch (selector) {
            case 0:
                FuzzPfx(data, size, "secret");
                break;
            case 1:
                FuzzPfx(data, size, "");
                break;
            case 2:
                FuzzPkcs7(data, size);
                break;
            case 4:
                FuzzPkcs8(data, size, "secret");
                break;
            case 5:
                FuzzPkcs8(data, size, "");
                break;
            default:
                FuzzCertificate(data, size);
                break;
        }
    } catch (const EKorvaneError&) {
        // Documented failures of the object-model operations.
    } catch (const EConvertError&) {
        // Impossible calendar dates in certificate validity.
    }
    return 0;
}
