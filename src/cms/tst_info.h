// The TSTInfo of an RFC 3161 timestamp token, read exactly (DER, every field where the syntax
// puts it and nothing after the extensions): the one reading of timestamp information that
// the timestamp client, the signer and the verifier share.
#pragma once

#include <cstdint>

#include "crypto/provider/algorithm_constants.h"
#include "util/byte_array.h"
#include "util/date_time.h"
#include "util/oid.h"

namespace tessary {

// id-ct-TSTInfo, the eContentType of a timestamp token.
inline const ByteArray OID_TSTINFO = TextToOid("1.2.840.113549.1.9.16.1.4");

struct TKvTSTInfo {
    ByteArray Raw;  // the TSTInfo as received: what the token's message digest covers
    ByteArray Policy;
    ByteArray MessageImprint;  // the MessageImprint element as received
    ByteArray HashAlgorithmOID;
    int32_t HashAlgorithm = algUnknown;  // of HashAlgorithmOID; algUnknown when not a digest
    ByteArray HashedMessage;
    ByteArray SerialNumber;  // INTEGER content octets
    TDateTime GenTime = 0;   // UTC
    bool AccuracySet = false;
    int32_t AccuracySec = 0;
    int32_t AccuracyMilli = 0;
    int32_t AccuracyMicro = 0;
    bool Ordering = false;
    ByteArray Nonce;    // INTEGER content octets; empty without a nonce
    ByteArray TSAName;  // the GeneralName inside [0], as received; empty without one
};

// TSTInfo ::= SEQUENCE { version INTEGER { v1(1) }, policy OBJECT IDENTIFIER,
//     messageImprint SEQUENCE { hashAlgorithm AlgorithmIdentifier, hashedMessage OCTET STRING },
//     serialNumber INTEGER, genTime GeneralizedTime, accuracy Accuracy OPTIONAL,
//     ordering BOOLEAN DEFAULT FALSE, nonce INTEGER OPTIONAL, tsa [0] GeneralName OPTIONAL,
//     extensions [1] IMPLICIT Extensions OPTIONAL }
// Raises EQoDERError when tstInfo is not exactly one TSTInfo of version 1 with a genTime.
TKvTSTInfo ReadTSTInfo(ByteView tstInfo);

// Whether the imprint is the digest of value under the imprint's own algorithm.
bool TSTInfoStamps(const TKvTSTInfo& info, ByteView value);

}  // namespace tessary
