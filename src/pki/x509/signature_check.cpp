#include "pki/x509/signature_check.h"

#include "crypto/hash/hash_function.h"
#include "crypto/provider/algorithm_constants.h"
#include "crypto/rsa/rsa_primitives.h"
#include "util/errors.h"

namespace tessary {

namespace {

// Whether the signature algorithm is RSA with PKCS#1 v1.5 padding.
bool IsPkcs1SignatureAlgorithm(ByteView oid) {
    if (OIDToKeyAlgorithm(oid) == certAlgRSAEncryption) return true;
    const int id = OIDToSignatureAlgorithm(oid);
    return id != certAlgRSAPSS && id != certAlgRSAOAEP && SignatureToKeyAlgorithm(id) == algRSA;
}

TKvSignatureCheck CheckRsaPkcs1(const TQoX509Certificate& signer, ByteView signatureAlgorithmOID,
                                int32_t digestAlgorithm, ByteView digest, ByteView signature) {
    ByteArray modulus, exponent;
    if (!IsPkcs1SignatureAlgorithm(signatureAlgorithmOID) ||
        !signer.GetRSAParams(modulus, exponent) || modulus.empty())
        return scUnsupported;
    const ByteArray digestOid = DigestAlgorithmToOID(digestAlgorithm);
    if (digestOid.empty()) return scUnsupported;
    ByteArray block;
    const bool opened = CatchToCode(1, [&] {
                            return RsaRecoverPkcs1(signature, modulus, exponent, block) ? 0 : 1;
                        }) == 0;
    if (!opened) return scMalformed;
    // The whole opened block must be the DigestInfo of this digest, with or without NULL
    // parameters; nothing else in it is tolerated.
    if (SameBytes(block, RsaDigestInfo(digestOid, digest, true)) ||
        SameBytes(block, RsaDigestInfo(digestOid, digest, false)))
        return scValid;
    return scMismatch;
}

}  // namespace

TKvSignatureCheck CheckSignature(const TQoX509Certificate& signer, ByteView signatureAlgorithmOID,
                                 int32_t digestAlgorithm, ByteView digest, ByteView signature) {
    switch (signer.PublicKeyAlgorithm()) {
        case certAlgRSAEncryption:
            return CheckRsaPkcs1(signer, signatureAlgorithmOID, digestAlgorithm, digest, signature);
        default:
            return scUnsupported;
    }
}

TKvSignatureCheck CheckCertificateSignature(const TQoX509Certificate& subject,
                                            const TQoX509Certificate& issuer) {
    const TQoAlgorithmIdentifier* algorithm = subject.SignatureAlgorithmIdentifier();
    if (algorithm == nullptr || subject.TBSBinary().empty()) return scUnsupported;
    const int32_t digestAlgorithm =
        SignatureToDigestAlgorithm(OIDToSignatureAlgorithm(algorithm->AlgorithmOID()));
    if (!TQoHashFunction::IsAlgorithmSupported(digestAlgorithm)) return scUnsupported;
    const ByteArray digest = TQoHashFunction::Hash(digestAlgorithm, subject.TBSBinary());
    return CheckSignature(issuer, algorithm->AlgorithmOID(), digestAlgorithm, digest,
                          subject.Signature());
}

}  // namespace tessary
