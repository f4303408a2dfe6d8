#include "pki/x509/signature_check.h"

#include "crypto/ec/ec_errors.h"
#include "crypto/hash/hash_function.h"
#include "crypto/provider/algorithm_constants.h"
#include "crypto/rsa/rsa_primitives.h"
#include "pki/x509/ecdsa_certificate_verify.h"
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

// Whether the signature algorithm is ECDSA over digestAlgorithm: an ecdsa-with-SHA* identifier
// naming that digest, or id-ecPublicKey, which some signers write with the digest left to the
// SignerInfo's digestAlgorithm.
bool IsEcdsaSignatureAlgorithm(ByteView oid, int32_t digestAlgorithm) {
    if (OIDToKeyAlgorithm(oid) == certAlgEC) return true;
    switch (const int id = OIDToSignatureAlgorithm(oid)) {
        case certAlgSHA1ECDSA:
        case certAlgSHA224ECDSA:
        case certAlgSHA256ECDSA:
        case certAlgSHA384ECDSA:
        case certAlgSHA512ECDSA:
            return SignatureToDigestAlgorithm(id) == digestAlgorithm;
        default:
            return false;
    }
}

TKvSignatureCheck CheckEcdsa(const TQoX509Certificate& signer, ByteView signatureAlgorithmOID,
                             int32_t digestAlgorithm, ByteView digest, ByteView signature) {
    if (!IsEcdsaSignatureAlgorithm(signatureAlgorithmOID, digestAlgorithm) ||
        DigestBitLength(digestAlgorithm) != static_cast<int>(digest.size() * 8))
        return scUnsupported;
    switch (VerifyECDSASignature(signer, digest, signature)) {
        case 0:
            return scValid;
        case ECC_ERROR_SIGNATURE_MISMATCH:
            return scMismatch;
        case ECC_ERROR_INVALID_SIGNATURE_ENCODING:
        case ECC_ERROR_SIGNATURE_OUT_OF_RANGE:
            return scMalformed;
        default:  // no usable EC key in the certificate
            return scUnsupported;
    }
}

}  // namespace

TKvSignatureCheck CheckSignature(const TQoX509Certificate& signer, ByteView signatureAlgorithmOID,
                                 int32_t digestAlgorithm, ByteView digest, ByteView signature) {
    switch (signer.PublicKeyAlgorithm()) {
        case certAlgRSAEncryption:
            return CheckRsaPkcs1(signer, signatureAlgorithmOID, digestAlgorithm, digest, signature);
        case certAlgEC:
            return CheckEcdsa(signer, signatureAlgorithmOID, digestAlgorithm, digest, signature);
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
