// Trust in a certificate: a path from it through the certificates at hand to one of the roots
// the user trusts, every link's signature checked, every issuer a CA (basic constraints, path
// length, key usage), the purpose asked for on the leaf and on every issuer that names
// purposes, each certificate valid at the time given (the caller's clock), none with a critical
// extension the check does not process or with different signature algorithms inside and
// outside its signed part, and no link signed over a digest weaker than SHA-1.
#pragma once

#include <string>
#include <vector>

#include "pki/x509/x509_certificate.h"
#include "util/byte_array.h"
#include "util/date_time.h"
#include "util/oid.h"

namespace tessary {

inline const ByteArray OID_KP_CODE_SIGNING = TextToOid("1.3.6.1.5.5.7.3.3");
inline const ByteArray OID_KP_TIME_STAMPING = TextToOid("1.3.6.1.5.5.7.3.8");

struct TKvTrustPolicy {
    // The extended key usage the leaf must carry, and every issuer that has the extension.
    ByteArray Purpose;
    // What the purpose is called in reasons ("code-signing").
    std::string PurposeName;
    // The time at which every certificate of the path must be valid.
    TDateTime At = 0;
};

struct TKvTrustResult {
    bool Trusted = false;
    // Why no path holds, in words; empty when trusted.
    std::string Reason;
    // The path from the leaf to the root, when trusted.
    std::vector<const TQoX509Certificate*> Path;
};

// Builds a path from leaf to a certificate of roots through intermediates (in any order, the
// roots may be among them). Every path is tried; when none holds, the reason is that of the
// path that came furthest.
TKvTrustResult BuildTrustChain(const TQoX509Certificate& leaf,
                               const std::vector<const TQoX509Certificate*>& intermediates,
                               const std::vector<const TQoX509Certificate*>& roots,
                               const TKvTrustPolicy& policy);

}  // namespace tessary
