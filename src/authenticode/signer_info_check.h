// One SignerInfo of an Authenticode signature or of its timestamp token, checked by the message
// verifier and answered in Authenticode codes; and the content octets a message digest covers.
#pragma once

#include "cms/pkcs7_message.h"
#include "pki/storage/memory_cert_storage.h"
#include "util/byte_array.h"

namespace tessary {

// Verifies signer over content (the octets its message digest covers), its certificate found
// in certificates, then in extra when given. Countersignatures and tokens of the signer are
// not followed. Returns 0, AUTHENTICODE_ERROR_SIGNER_NOT_FOUND,
// AUTHENTICODE_ERROR_UNSUPPORTED_DIGEST or AUTHENTICODE_ERROR_BAD_SIGNATURE (digest or
// signature value wrong, or not RSA).
int VerifySignerInfo(TQoPKCS7Signer& signer, ByteView content,
                     const TQoCustomCertStorage& certificates, TQoCustomCertStorage* extra);

// The content octets of a DER element (without its identifier and length); empty when the
// bytes do not start with one complete definite-length element.
ByteView ElementContent(ByteView element);

}  // namespace tessary
