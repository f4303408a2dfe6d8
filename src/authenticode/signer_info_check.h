// One SignerInfo of an Authenticode signature, or a countersignature of it, checked by the
// message verifier (over its signed attributes as received) and answered in Authenticode codes.
#pragma once

#include <string>

#include "cms/pkcs7_message.h"
#include "pki/storage/memory_cert_storage.h"
#include "util/byte_array.h"

namespace tessary {

// Verifies signer over content (the octets its message digest covers), its certificate found
// in certificates, then in extra when given. Countersignatures and tokens of the signer are
// not followed. Returns 0, AUTHENTICODE_ERROR_SIGNER_NOT_FOUND,
// AUTHENTICODE_ERROR_UNSUPPORTED_DIGEST or AUTHENTICODE_ERROR_BAD_SIGNATURE (digest or
// signature value wrong, or a key or algorithm the signature check does not know); reason,
// when given, receives why in words.
int VerifySignerInfo(TQoPKCS7Signer& signer, ByteView content,
                     const TQoCustomCertStorage& certificates, TQoCustomCertStorage* extra,
                     std::string* reason = nullptr);

}  // namespace tessary
