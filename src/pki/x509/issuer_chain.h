// The chain a signer hands out with its signature: the issuers of its certificate found among
// the certificates it holds (a PFX's, a token's), up to but not including the self-signed root.
#pragma once

#include "pki/x509/certificate_bundle.h"

namespace tessary {

// The issuers of signer found in pool, nearest first, each once, without a self-signed root;
// the search ends where no issuer is found (or after 16 links).
TKvCertificateList IssuerChain(const TQoX509Certificate& signer, const TKvCertificateList& pool);

}  // namespace tessary
