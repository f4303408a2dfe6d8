// The check of an ECDSA signature against a certificate's EC public key, for the verifiers of
// signed messages, timestamp tokens and Authenticode signatures: the digest is the one the
// signer signed (of the signed attributes, or of the content), the signature the DER
// Ecdsa-Sig-Value of the SignerInfo.
#pragma once

#include "pki/x509/x509_certificate.h"
#include "util/byte_array.h"

namespace tessary {

// 0 when signature is the certificate's key's ECDSA signature over digest. Otherwise an
// ECC_ERROR_* code (crypto/ec/ec_errors.h): ECC_ERROR_NOT_AN_EC_KEY when the certificate has no
// EC key on a supported curve, ECC_ERROR_INVALID_SIGNATURE_ENCODING for a signature that is
// not strict DER, ECC_ERROR_SIGNATURE_OUT_OF_RANGE for r or s outside [1, n-1],
// ECC_ERROR_SIGNATURE_MISMATCH when it does not verify. Never raises for bad input.
int VerifyECDSASignature(const TQoX509Certificate& certificate, ByteView digest,
                         ByteView signature);

}  // namespace tessary
