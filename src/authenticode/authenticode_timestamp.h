// RFC 3161 timestamp tokens as an Authenticode signature carries them: reading the token's
// TSTInfo, checking that it stamps a given signature value and that its signature holds.
#pragma once

#include "cms/pkcs7_message.h"
#include "util/byte_array.h"
#include "util/date_time.h"

namespace tessary {

inline const ByteArray OID_TSTINFO = TextToOid("1.2.840.113549.1.9.16.1.4");

// The fields of a token's TSTInfo that the engine uses.
struct TKvTimestampTokenInfo {
    TDateTime Time = 0;  // genTime, UTC
    ByteArray Policy;
    ByteArray HashAlgorithmOID;
    ByteArray HashedMessage;
    ByteArray SerialNumber;
};

// Loads a token (a ContentInfo of signed data whose content is a TSTInfo) into message and
// reads its TSTInfo. False when the octets are not such a token.
bool ReadTimestampToken(ByteView token, TQoPKCS7Message& message, TKvTimestampTokenInfo& info);

// Whether the token's imprint is the digest, under its own algorithm, of signatureValue.
bool TimestampStamps(const TKvTimestampTokenInfo& info, ByteView signatureValue);

// Reads a token and checks that it stamps signatureValue and that each of its signatures holds
// (the signer's certificate among the token's, then in extra when given). False when the token
// does not read or any check fails.
bool CheckTimestampToken(ByteView token, ByteView signatureValue, TQoCustomCertStorage* extra,
                         TKvTimestampTokenInfo& info);

}  // namespace tessary
