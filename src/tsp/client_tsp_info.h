// Token information as a timestamp client reads it: the token checked once (CheckTimestampToken:
// signature, TSTInfo, the signer as a time-stamping authority), its TSTInfo taken over, and the
// check kept, so that whoever stores or reports the token takes it from here unread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cms/timestamp_token.h"
#include "cms/tsp_info.h"
#include "pki/storage/memory_cert_storage.h"
#include "pki/x509/x509_certificate.h"
#include "util/byte_array.h"
#include "util/date_time.h"

namespace tessary {

class TQoClientTSPInfo : public TQoTSPInfo {
  public:
    TQoClientTSPInfo();
    ~TQoClientTSPInfo() override;

    // Checks the token and takes over its TSTInfo; with noOuterInfo the octets are a TSTInfo
    // to read, and nothing is checked. 0, a verifier code, TSP_ERROR_BAD_TSTINFO,
    // TSP_ERROR_NOT_AN_AUTHORITY or TSP_ERROR_IMPLAUSIBLE_TIME; LastValidationReason() says
    // why in words.
    int ParseCMS(ByteView token, bool noOuterInfo = false);
    // Takes over a token that has been checked, without reading it again.
    void TakeOverCheck(std::shared_ptr<const TKvTimestampTokenCheck> check);
    // The certificate of the token's first signer among the token's certificates, or null.
    const TQoX509Certificate* GetSignerCertificate() const;
    // Also empties imprint, response nonce and token.
    void Reset() override;
    // Forgets everything read from the last token, keeping the nonce of the requests.
    void ClearToken();

    // The check of the last token; null before one.
    const std::shared_ptr<const TKvTimestampTokenCheck>& Check() const { return FCheck; }
    // The token's certificates.
    TQoMemoryCertStorage& Certificates();
    const TQoMemoryCertStorage& Certificates() const;
    const ByteArray& CMS() const { return FCMS; }
    bool IgnoreBadSignature() const { return FIgnoreBadSignature; }
    void SetIgnoreBadSignature(bool v) { FIgnoreBadSignature = v; }
    int32_t LastValidationResult() const { return FLastValidationResult; }
    const std::string& LastValidationReason() const { return FLastValidationReason; }
    // The local clock (UTC) when the token to check arrived: its time must lie within a day of
    // it. 0 (after creation) checks no time: a token kept in a signature is old by nature.
    TDateTime ReceivedAt() const { return FReceivedAt; }
    void SetReceivedAt(TDateTime v) { FReceivedAt = v; }
    // Whether the client asked for the TSA certificate: without it, a token whose signer
    // certificate is missing is accepted.
    bool IncludeCertificates() const { return FIncludeCertificates; }
    void SetIncludeCertificates(bool v) { FIncludeCertificates = v; }
    // Certificates looked in after the token's own; not owned.
    const TQoCustomCertStorage* CertStorage() const { return FCertStorage; }
    void SetCertStorage(const TQoCustomCertStorage* v) { FCertStorage = v; }

  private:
    int ParseTSTInfo(ByteView tstInfo);

    std::shared_ptr<const TKvTimestampTokenCheck> FCheck;
    TQoMemoryCertStorage FNoCertificates;
    ByteArray FCMS;
    bool FIgnoreBadSignature = false;
    int32_t FLastValidationResult = 0;
    std::string FLastValidationReason;
    TDateTime FReceivedAt = 0;
    bool FIncludeCertificates = true;
    const TQoCustomCertStorage* FCertStorage = nullptr;
};

}  // namespace tessary
