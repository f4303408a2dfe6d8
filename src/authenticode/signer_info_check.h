// Checks one SignerInfo of signed data the way an Authenticode verifier needs it: the signer's
// certificate found by issuer and serial (or key identifier), the message digest attribute
// against the signed content, and the RSA PKCS#1 signature over the signed attributes.
#pragma once

#include "cms/pkcs7_message.h"
#include "pki/storage/memory_cert_storage.h"
#include "util/byte_array.h"

namespace tessary {

// The certificate of certificates (then of extra, when given) that signer names, or null.
const TQoX509Certificate* FindSignerCertificate(const TQoPKCS7Signer& signer,
                                                const TQoCustomCertStorage& certificates,
                                                const TQoCustomCertStorage* extra);

// Verifies signer over content (the octets its message digest covers). Returns 0,
// AUTHENTICODE_ERROR_SIGNER_NOT_FOUND, AUTHENTICODE_ERROR_UNSUPPORTED_DIGEST or
// AUTHENTICODE_ERROR_BAD_SIGNATURE (digest or signature value wrong, or not RSA).
int VerifySignerInfo(TQoPKCS7Signer& signer, ByteView content,
                     const TQoCustomCertStorage& certificates, const TQoCustomCertStorage* extra);

// The content octets of a DER element (without its identifier and length); empty when the
// bytes do not start with one complete definite-length element.
ByteView ElementContent(ByteView element);

}  // namespace tessary
