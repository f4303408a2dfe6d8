#include "authenticode/signer_info_check.h"

#include "authenticode/authenticode_errors.h"
#include "cms/message_verifier.h"

namespace tessary {

namespace {

std::string Reason(int verifierCode, bool messageDigest) {
    if (verifierCode == MV_ERROR_DIGEST_MISMATCH && messageDigest)
        return "the messageDigest attribute does not match the signed content";
    switch (verifierCode) {
        case MV_ERROR_SIGNER_CERTIFICATE_NOT_FOUND:
            return "the signer's certificate is not in the signature";
        case MV_ERROR_UNSUPPORTED_DIGEST_ALGORITHM:
            return "the digest algorithm is not supported";
        case MV_ERROR_UNSUPPORTED_SIGNATURE_ALGORITHM:
            return "the signature algorithm does not fit the signer's key or is not supported";
        case MV_ERROR_INVALID_SIGNATURE:
            return "the signature value is malformed or does not open under the signer's key "
                   "(not of the key's length, not DER, or changed)";
        case MV_ERROR_DIGEST_MISMATCH:
            return "the signer's signature value does not verify";
        case MV_ERROR_NO_MESSAGE_DIGEST:
            return "the signed attributes hold no messageDigest attribute";
        default:
            return "the signature does not verify";
    }
}

}  // namespace

int VerifySignerInfo(TQoPKCS7Signer& signer, ByteView content,
                     const TQoCustomCertStorage& certificates, TQoCustomCertStorage* extra,
                     std::string* reason) {
    TQoMessageVerifier verifier;
    verifier.SetCertStorage(extra);
    verifier.SetVerifyCountersignatures(false);
    verifier.SetVerificationOptions(voUseEmbeddedCerts | voUseLocalCerts | voVerifyMessageDigests);
    const TKvSignerInfoVerification verified =
        verifier.CheckSignerInfo(signer, content, certificates);
    const int checked = verified.Result;
    if (reason != nullptr)
        *reason = checked == 0 ? std::string() : Reason(checked, verified.MessageDigestMismatched);
    switch (checked) {
        case 0:
            return AUTHENTICODE_ERROR_SUCCESS;
        case MV_ERROR_SIGNER_CERTIFICATE_NOT_FOUND:
            return AUTHENTICODE_ERROR_SIGNER_NOT_FOUND;
        case MV_ERROR_UNSUPPORTED_DIGEST_ALGORITHM:
            return AUTHENTICODE_ERROR_UNSUPPORTED_DIGEST;
        default:
            return AUTHENTICODE_ERROR_BAD_SIGNATURE;
    }
}

}  // namespace tessary
