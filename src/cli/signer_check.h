// Whether a signing certificate can make a signature that verifiers accept, asked before any
// file is touched: its validity period and its key purposes, and whether its issuer is at hand.
#pragma once

#include <string>

#include "pki/x509/certificate_bundle.h"
#include "pki/x509/x509_certificate.h"
#include "util/date_time.h"

namespace tessary {

// Why the certificate cannot sign usefully at nowUtc, as the console line says it (expired,
// not yet valid, or an extended key usage without code signing); empty when it can.
std::string UnusableSignerReason(const TQoX509Certificate& signer, TDateTime nowUtc);

// Whether the certificate that issued signer is among available (or signer issued itself).
bool IssuerAvailable(const TQoX509Certificate& signer, const TKvCertificateList& available);

// The warning given when it is not: the signature is made, but verifiers will need the issuer.
std::string MissingIssuerWarning(const TQoX509Certificate& signer);

// The signer's subject name as one line of text (its common name when it has one).
std::string SignerName(const TQoX509Certificate& signer);

}  // namespace tessary
