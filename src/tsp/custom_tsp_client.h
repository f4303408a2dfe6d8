// The transport-independent half of the RFC 3161 client: builds the TimeStampReq, reads the
// TimeStampResp into status, failure info and verified token, and checks the token against it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "cms/tsp_info.h"
#include "pki/storage/memory_cert_storage.h"
#include "pki/x509/x509_certificate.h"
#include "tsp/client_tsp_info.h"
#include "util/byte_array.h"
#include "util/date_time.h"

namespace tessary {

enum TKvTSPOption : uint32_t {
    tsoIncludeReqPolicy = 1u << 0,
    tsoIgnoreBadSignature = 1u << 1,
    tsoIgnoreBadNonce = 1u << 2,
};
using TKvTSPOptions = uint32_t;

// What a certificate-validation handler concludes about a certificate.
enum TKvCertificateValidity : int {
    cvOk = 0,
    cvSelfSigned = 1,
    cvInvalid = 2,
    cvStorageError = 3,
    cvChainUnvalidated = 4
};

// Why a certificate is not valid (bits).
enum TKvCertificateValidityReason : uint32_t {
    vrBadData = 1u << 0,
    vrRevoked = 1u << 1,
    vrNotYetValid = 1u << 2,
    vrExpired = 1u << 3,
    vrInvalidSignature = 1u << 4,
    vrUnknownCA = 1u << 5,
    vrCAUnauthorized = 1u << 6,
    vrCRLNotVerified = 1u << 7,
    vrOCSPNotVerified = 1u << 8,
    vrIdentityMismatch = 1u << 9,
    vrNoKeyUsage = 1u << 10,
    vrBlocked = 1u << 11,
};
using TKvCertificateValidityReasons = uint32_t;

class TQoCustomTSPClient;

// (sender, certificate, additional certificates, in/out validity, in/out reason, in/out
// continue flag). The certificate may be null when the token names no certificate it carries.
using TKvCertificateValidationEvent = std::function<void(
    TQoCustomTSPClient& sender, const TQoX509Certificate* certificate,
    TQoCustomCertStorage& additionalCertificates, TKvCertificateValidity& validity,
    TKvCertificateValidityReasons& reason, bool& doContinue)>;
// (sender, result code).
using TKvTSPErrorEvent = std::function<void(TQoCustomTSPClient& sender, int resultCode)>;

// What one reply to a request comes to: the result code, the server's status, the token as it
// stands in the reply, and the check of that token (null when there is none).
struct TKvTimestampReply {
    int Result = 0;
    TKvPKIStatus Status = psGranted;
    int32_t FailureInfo = 0;
    ByteArray Token;
    std::shared_ptr<const TKvTimestampTokenCheck> Check;
};

class TQoCustomTSPClient : public TQoTSPClass {
  public:
    TQoCustomTSPClient();
    ~TQoCustomTSPClient() override;

    // Information of the last token processed.
    TQoClientTSPInfo& TSPInfo() { return FTSPInfo; }
    const TQoClientTSPInfo& TSPInfo() const { return FTSPInfo; }
    // Ask the server to include its certificate (certReq); true after creation.
    bool IncludeCertificates() const { return FIncludeCertificates; }
    void SetIncludeCertificates(bool v) { FIncludeCertificates = v; }
    // Requested policy identifier (content octets); empty after creation.
    const ByteArray& ReqPolicy() const { return FReqPolicy; }
    void SetReqPolicy(ByteView v) { FReqPolicy.assign(v.begin(), v.end()); }
    TKvTSPOptions Options() const { return FOptions; }
    void SetOptions(TKvTSPOptions v) { FOptions = v; }

    TKvCertificateValidationEvent OnCertificateValidate;
    TKvTSPErrorEvent OnTSPError;
    // The local clock (UTC) a reply's time is compared with; the platform's after creation.
    std::function<TDateTime()> Clock;

    // The DER TimeStampReq for a digest by HashAlgorithm, with the nonce of TSPInfo.
    ByteArray CreateRequest(ByteView hashedData) const;
    // Reads a TimeStampResp (DER, or Base64 text of one): status, failure info and token out,
    // TSPInfo filled. 0 or a result code; never raises for malformed replies.
    int ProcessReply(ByteView reply, TKvPKIStatus& serverResult, int32_t& failureInfo,
                     ByteArray& replyCMS);
    // Whether the processed token answers a request for hashedData: nonce, imprint and
    // certificates. 0 or a result code.
    int CheckReply(ByteView hashedData);
    // The one reading of a reply body to a request for hashedData (sent with this client's
    // nonce, algorithm and certificate request): processed, its token checked once, and the
    // token checked against the request when the server granted it; OnTSPError is raised with
    // a failing code. TSPInfo() keeps the same check.
    TKvTimestampReply ReadReplyTo(ByteView hashedData, ByteView reply);
    // The same with the results in the caller's variables (what a transport's Timestamp
    // returns).
    int HandleReply(ByteView hashedData, ByteView reply, TKvPKIStatus& serverResult,
                    int32_t& failureInfo, ByteArray& replyCMS);
    // Raises OnTSPError with the code (when a handler is set).
    void DoTSPError(int resultCode);

  private:
    int ReadReply(ByteView reply, TKvPKIStatus& serverResult, int32_t& failureInfo,
                  ByteArray& replyCMS);

    TQoClientTSPInfo FTSPInfo;
    bool FIncludeCertificates = true;
    ByteArray FReqPolicy;
    TKvTSPOptions FOptions = 0;
};

}  // namespace tessary
