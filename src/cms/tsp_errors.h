// Result codes of the RFC 3161 timestamp client and of the token check, and the PKIStatus a
// time-stamping authority answers with.
#pragma once

#include <cstdint>

namespace tessary {

// Result codes of the timestamp client (0 is success). Codes of the message verifier met
// while checking a token's signature are passed on unchanged.
constexpr int TSP_ERROR_HTTP_STATUS = 0x14802;
constexpr int TSP_ERROR_NOT_CONFIGURED = 0x14803;
constexpr int TSP_ERROR_BAD_REPLY = 0x14805;
constexpr int TSP_ERROR_IMPRINT_MISMATCH = 0x14806;
constexpr int TSP_ERROR_NONCE_MISMATCH = 0x14807;
constexpr int TSP_ERROR_UNEXPECTED_CERTIFICATES = 0x14808;
constexpr int TSP_ERROR_NOT_GRANTED = 0x14005;
constexpr int TSP_ERROR_CERTIFICATE_REJECTED = 0x200C;
constexpr int TSP_ERROR_BAD_TSTINFO = -1;
// The token's signer is no time-stamping authority (usage, validity, self-signed, chain).
constexpr int TSP_ERROR_NOT_AN_AUTHORITY = 0x14809;
// The token's time is more than a day away from the local clock.
constexpr int TSP_ERROR_IMPLAUSIBLE_TIME = 0x1480A;
// The token is not made as a careful verifier wants it: no signed attributes, a weak digest
// over them, no ESS signing-certificate attribute naming its signer, or a certificate in its
// set that does not read.
constexpr int TSP_ERROR_WEAK_TOKEN = 0x1480B;
// LastValidationResult while the token's content is not (yet) a readable TSTInfo.
constexpr int TSP_VALIDATION_BAD_TSTINFO = 0x14001;
// The failure info reported when a reply could not be read or no reply came.
constexpr int32_t TSP_FAILURE_INFO_NO_REPLY = 25;

// PKIStatus of a TimeStampResp.
enum TKvPKIStatus : int {
    psGranted = 0,
    psGrantedWithMods = 1,
    psRejection = 2,
    psWaiting = 3,
    psRevocationWarning = 4,
    psRevocationNotification = 5,
    psKeyUpdateWarning = 6
};

}  // namespace tessary
