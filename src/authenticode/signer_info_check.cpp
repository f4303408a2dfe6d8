#include "authenticode/signer_info_check.h"

#include "authenticode/authenticode_errors.h"
#include "cms/message_verifier.h"

namespace tessary {

int VerifySignerInfo(TQoPKCS7Signer& signer, ByteView content,
                     const TQoCustomCertStorage& certificates, TQoCustomCertStorage* extra) {
    TQoMessageVerifier verifier;
    verifier.SetCertStorage(extra);
    verifier.SetVerifyCountersignatures(false);
    verifier.SetVerificationOptions(voUseEmbeddedCerts | voUseLocalCerts | voVerifyMessageDigests);
    switch (verifier.VerifySignerInfo(signer, content, certificates)) {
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
