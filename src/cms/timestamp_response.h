// The one reading of an RFC 3161 TimeStampResp, shared by the timestamp client and by a
// timestamp built from a whole response: status, failure info and the token exactly as it
// stands in the reply (kept, never encoded again).
#pragma once

#include <cstdint>

#include "util/byte_array.h"

namespace tessary {

// TimeStampResp ::= SEQUENCE { status PKIStatusInfo, timeStampToken ContentInfo OPTIONAL }
// PKIStatusInfo ::= SEQUENCE { status PKIStatus, statusString PKIFreeText OPTIONAL,
//     failInfo PKIFailureInfo OPTIONAL }
struct TKvTimeStampResp {
    // The PKIStatus INTEGER (its last four octets, as servers send small values).
    uint32_t Status = 0;
    // The failInfo BIT STRING read as a big-endian number; 0 without one.
    int32_t FailureInfo = 0;
    // The token element as received; empty when the response carries none.
    ByteView Token;
    // The reply is exactly one SEQUENCE of a status SEQUENCE and a token SEQUENCE.
    bool Plain = false;
};

// Reads the first element of reply (BER forms taken, as servers send them): a constructed
// element whose first child is the constructed status information, led by the status INTEGER;
// the failure info is its next primitive child, or the one after a status text; a constructed
// second child is the token. Raises EQoDERError when reply is not such a response.
TKvTimeStampResp ReadTimeStampResp(ByteView reply);

}  // namespace tessary
