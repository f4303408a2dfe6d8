#include "authenticode/signer_info_check.h"

#include "authenticode/authenticode_errors.h"
#include "cms/message_verifier.h"

namespace tessary {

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
