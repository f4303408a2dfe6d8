// The one check of an RFC 3161 timestamp token, used by the timestamp client on every reply and
// by the verifiers on the tokens kept in signatures: the token read as DER, its signature
// verified (by the message verifier given, which keeps the token's certificates and signer
// identifiers), its TSTInfo read, and its signer judged as a time-stamping authority: the
// critical time-stamping extended key usage, not self-signed, valid at genTime, and the token's
// certificates chaining signature by signature from the signer up to a self-issued certificate
// or to the last one present. A token that has just arrived must also bear a time within a day
// of the local clock, every certificate of its set readable, and signed attributes digested with
// SHA-256 or stronger that name its signer in an ESS signing-certificate attribute.
#pragma once

#include <optional>
#include <string>

#include "cms/message_verifier.h"
#include "cms/tsp_info.h"
#include "cms/tst_info.h"
#include "util/byte_array.h"
#include "util/date_time.h"

namespace tessary {

struct TKvTimestampTokenCheckOptions {
    // When not empty: the imprint must be the digest of these octets (the signature value a
    // token kept in a signature stamps).
    ByteView StampedValue;
    // The local clock (UTC) when the token has just been received; 0 for a token kept in a
    // signature, whose time lies in the past by nature.
    TDateTime ReceivedAt = 0;
    // A token signed by a certificate that neither it nor the verifier's local storage holds
    // is taken unverified (its certificate was not asked for).
    bool CertificateMayBeMissing = false;
    // A signature that does not verify is let through (the TSTInfo is still read).
    bool IgnoreBadSignature = false;
};

struct TKvTimestampTokenCheck {
    // 0, or what failed first: a message verifier code, TSP_ERROR_BAD_TSTINFO,
    // TSP_ERROR_IMPLAUSIBLE_TIME, TSP_ERROR_WEAK_TOKEN, TSP_ERROR_NOT_AN_AUTHORITY or
    // TSP_ERROR_IMPRINT_MISMATCH.
    int Result = 0;
    // What the signature check gave (non-zero also when it was let through).
    int SignatureResult = 0;
    // Why the token fails, in words; empty when it passes.
    std::string Reason;
    // The TSTInfo, when it reads.
    std::optional<TKvTSTInfo> Info;
};

TKvTimestampTokenCheck CheckTimestampToken(TQoMessageVerifier& verifier, ByteView token,
                                           const TKvTimestampTokenCheckOptions& options);

}  // namespace tessary
