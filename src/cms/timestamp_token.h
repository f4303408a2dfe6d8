// The one reading and the one check of an RFC 3161 timestamp token, used by the timestamp client
// on every reply and by the verifiers on the tokens kept in signatures: the token read once as
// DER into the signed-data model, its signature verified over that model, its TSTInfo read, and
// its signer judged as a time-stamping authority: the critical time-stamping extended key usage,
// not self-signed, valid at genTime, and the token's certificates chaining signature by
// signature from the signer up to a self-issued certificate or to the last one present. A token
// that has just arrived must also bear a time within a day of the local clock, every certificate
// of its set readable, and signed attributes digested with SHA-256 or stronger that name its
// signer in an ESS signing-certificate attribute. The check's result carries what was read, so
// nobody reads the token again.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "cms/pkcs7_message.h"
#include "cms/signed_data_check.h"
#include "cms/tsp_errors.h"
#include "cms/tst_info.h"
#include "pki/storage/memory_cert_storage.h"
#include "util/byte_array.h"
#include "util/date_time.h"

namespace tessary {

// Reads a token (a ContentInfo) into the signed-data model; null when it does not read, and
// then *result (when given) receives the reader's code. The only place a token is read.
std::shared_ptr<TQoPKCS7Message> ReadTimestampToken(ByteView token, int* result = nullptr);

struct TKvTimestampTokenCheckOptions {
    // When not empty: the imprint must be the digest of these octets (the signature value a
    // token kept in a signature stamps).
    ByteView StampedValue;
    // The local clock (UTC) when the token has just been received; 0 for a token kept in a
    // signature, whose time lies in the past by nature.
    TDateTime ReceivedAt = 0;
    // A token signed by a certificate that neither it nor the local storage holds is taken
    // unverified (its certificate was not asked for).
    bool CertificateMayBeMissing = false;
    // A signature that does not verify is let through (the TSTInfo is still read).
    bool IgnoreBadSignature = false;
    // Certificates looked in after the token's own; not owned, may be null.
    const TQoCustomCertStorage* LocalCertificates = nullptr;
    // How the token's signed data is verified (DER is always required).
    TKvVerificationOptions VerificationOptions = kDefaultVerificationOptions;
    bool VerifyCountersignatures = true;
    // How deep the token lies inside other tokens; tokens deeper than kMaxSignatureNesting
    // are not followed.
    int Depth = 0;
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
    // The token's bytes as checked.
    ByteArray Token;
    // The signature verification over the token as read: its signed data, certificates and
    // signers (Verification.Message is null when the token did not read).
    TKvMessageVerification Verification;

    // Whether the token read as DER signed data.
    bool ReadAsDER() const {
        return Verification.SignedData() != nullptr && Verification.Message->ReceivedAsDER();
    }
    // The certificates the token carries (empty when it did not read).
    const TQoCustomCertStorage& Certificates() const;
    // The certificate of the token's first signer among them, or null.
    const TQoX509Certificate* SignerCertificate() const {
        return Verification.FirstSignerCertificate();
    }
};

TKvTimestampTokenCheck CheckTimestampToken(ByteView token,
                                           const TKvTimestampTokenCheckOptions& options);

}  // namespace tessary
