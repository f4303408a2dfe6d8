// The one check of a signature against a certificate's public key. Every signature the engine
// verifies comes here (CMS signers and countersigners, timestamp tokens, certificates issued by
// another), and the key type of the certificate decides how it is checked: RSA with PKCS#1
// v1.5, or ECDSA on the named curves; another key type plugs in at CheckSignature and nowhere
// else.
#pragma once

#include <cstdint>

#include "pki/x509/x509_certificate.h"
#include "util/byte_array.h"

namespace tessary {

enum TKvSignatureCheck : int {
    scValid = 0,
    scUnsupported,  // the key type or the signature algorithm is not one this check knows
    scMalformed,    // the signature value does not open under the key
    scMismatch,     // it opens, but it signs another digest
};

// Whether signature, made with signatureAlgorithmOID (rsaEncryption, sha256WithRSAEncryption,
// ecdsa-with-SHA256, id-ecPublicKey ...), signs digest, the digestAlgorithm digest of the signed
// bytes, under signer's key. An ecdsa-with-SHA* identifier must name digestAlgorithm itself
// (scUnsupported otherwise); an ECDSA value that is no strict DER Ecdsa-Sig-Value, or whose r
// or s lies outside [1, n-1], is scMalformed.
TKvSignatureCheck CheckSignature(const TQoX509Certificate& signer, ByteView signatureAlgorithmOID,
                                 int32_t digestAlgorithm, ByteView digest, ByteView signature);

// Whether issuer's key made subject's signature over its to-be-signed bytes as received, with
// the digest its signature algorithm names.
TKvSignatureCheck CheckCertificateSignature(const TQoX509Certificate& subject,
                                            const TQoX509Certificate& issuer);

}  // namespace tessary
