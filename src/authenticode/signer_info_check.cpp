#include "authenticode/signer_info_check.h"

#include "asn1/asn1_tree.h"
#include "authenticode/authenticode_content.h"
#include "authenticode/authenticode_errors.h"
#include "crypto/provider/algorithm_constants.h"
#include "crypto/hash/hash_function.h"
#include "pki/keys/public_key_crypto.h"
#include "pki/tag_access.h"
#include "util/errors.h"

namespace tessary {

namespace {

bool Names(const TQoPKCS7Signer& signer, const TQoX509Certificate& certificate) {
    const TQoPKCS7Issuer& id = signer.Issuer();
    if (id.IssuerType() == itSubjectKeyIdentifier)
        return !id.SubjectKeyIdentifier().empty() &&
               SameBytes(id.SubjectKeyIdentifier(),
                         certificate.Extensions().SubjectKeyIdentifier());
    return SameBytes(id.SerialNumber(), certificate.SerialNumber()) &&
           SameBytes(id.Issuer().SaveToBytes(), certificate.IssuerRDN().SaveToBytes());
}

}  // namespace

ByteView ElementContent(ByteView element) {
    if (element.size() < 2) return {};
    size_t header = 2, length = element[1];
    if (length & 0x80) {
        const size_t count = length & 0x7F;
        if (count == 0 || count > 4 || element.size() < 2 + count) return {};
        length = 0;
        for (size_t i = 0; i < count; ++i) length = length << 8 | element[2 + i];
        header += count;
    }
    if (element.size() - header < length) return {};
    return element.subspan(header, length);
}

const TQoX509Certificate* FindSignerCertificate(const TQoPKCS7Signer& signer,
                                                const TQoCustomCertStorage& certificates,
                                                const TQoCustomCertStorage* extra) {
    for (const TQoCustomCertStorage* storage : {&certificates, extra}) {
        if (storage == nullptr) continue;
        for (int i = 0; i < storage->Count(); ++i) {
            const TQoX509Certificate* certificate = storage->GetCertificates(i);
            if (certificate != nullptr && Names(signer, *certificate)) return certificate;
        }
    }
    return nullptr;
}

int VerifySignerInfo(TQoPKCS7Signer& signer, ByteView content,
                     const TQoCustomCertStorage& certificates, const TQoCustomCertStorage* extra) {
    const TQoX509Certificate* certificate = FindSignerCertificate(signer, certificates, extra);
    if (certificate == nullptr || certificate->KeyMaterial() == nullptr)
        return AUTHENTICODE_ERROR_SIGNER_NOT_FOUND;
    const ByteArray& hashOID = signer.DigestAlgorithm();
    const int hashAlgorithm = OIDToDigestAlgorithm(hashOID);
    if (!TQoHashFunction::IsAlgorithmSupported(hashOID))
        return AUTHENTICODE_ERROR_UNSUPPORTED_DIGEST;
    TQoHashFunction contentHash(hashOID);
    contentHash.Update(content);
    ByteArray digest = contentHash.Finish();
    if (signer.AuthenticatedAttributes().Count() > 0) {
        const int at = signer.AuthenticatedAttributes().FindAttribute(OID_MESSAGE_DIGEST);
        const auto* values = signer.AuthenticatedAttributes().GetValues(at);
        if (values == nullptr || values->size() != 1) return AUTHENTICODE_ERROR_BAD_SIGNATURE;
        TQoASN1ConstrainedTag root;
        if (!tags::LoadSingle(root, values->front())) return AUTHENTICODE_ERROR_BAD_SIGNATURE;
        const auto* stored = tags::Primitive(&root, 0, tags::OCTET_STRING);
        if (stored == nullptr || !SameBytes(stored->Content(), digest))
            return AUTHENTICODE_ERROR_BAD_SIGNATURE;
        TQoHashFunction attributesHash(hashOID);
        attributesHash.Update(signer.AuthenticatedAttributesPlain());
        digest = attributesHash.Finish();
    }
    return CatchToCode(AUTHENTICODE_ERROR_BAD_SIGNATURE, [&] {
        TQoRSAPublicKeyCrypto crypto;
        crypto.SetKeyMaterial(certificate->KeyMaterial());
        crypto.SetInputIsHash(true);
        crypto.SetHashAlgorithm(hashAlgorithm);
        return crypto.VerifyDetached(digest, signer.EncryptedDigest()) == pkvrSuccess
                   ? AUTHENTICODE_ERROR_SUCCESS
                   : AUTHENTICODE_ERROR_BAD_SIGNATURE;
    });
}

}  // namespace tessary
