// Whether a signature of a file deserves trust: its signer's certificate chains to a given root
// as a code-signing certificate, valid at the time of its RFC 3161 timestamp when that token
// holds, chains to a time-stamping root and is not dated after the present, otherwise at the
// present time.
#pragma once

#include <optional>
#include <vector>

#include "authenticode/authenticode_verifier.h"
#include "pki/x509/trust_chain.h"
#include "util/date_time.h"

namespace tessary {

struct TKvAuthenticodeTrustOptions {
    std::vector<const TQoX509Certificate*> Roots;
    // Roots of the time-stamping authorities.
    std::vector<const TQoX509Certificate*> TimestampRoots;
    // Further certificates that may complete a path (never trusted themselves).
    std::vector<const TQoX509Certificate*> Untrusted;
    // The present time (UTC), the caller's clock.
    TDateTime Now = 0;
};

struct TKvAuthenticodeTrust {
    TKvTrustResult Signer;
    // Nothing when the signature has no RFC 3161 timestamp.
    std::optional<TKvTrustResult> Timestamp;
    // The signature is stamped by a PKCS#9 countersignature only: its time is not relied on
    // (the signer is judged now, which can only lower trust).
    bool CountersignatureNotJudged = false;
    // The time the signer's certificates were judged at.
    TDateTime At = 0;
};

// Judges the signature of that index; a signature whose signer is not found is untrusted.
TKvAuthenticodeTrust JudgeAuthenticodeTrust(TQoAuthenticodeVerifier& verifier, int index,
                                            const TKvAuthenticodeTrustOptions& options);

}  // namespace tessary
