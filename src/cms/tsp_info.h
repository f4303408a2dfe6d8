// RFC 3161 timestamp token information (the parsed TSTInfo with its nonce, imprint and TSA
// name), the server status and result codes, and the abstract timestamp client.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "asn1/asn1_tree.h"
#include "cms/message_verifier.h"
#include "cms/tst_info.h"
#include "crypto/provider/algorithm_constants.h"
#include "pki/names/relative_distinguished_name.h"
#include "pki/x509/x509_certificate.h"
#include "util/byte_array.h"
#include "util/date_time.h"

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

enum TKvGeneralNameType : int {
    gnOtherName = 0,
    gnRFC822Name = 1,
    gnDNSName = 2,
    gnX400Address = 3,
    gnDirectoryName = 4,
    gnEdiPartyName = 5,
    gnUniformResourceIdentifier = 6,
    gnIPAddress = 7,
    gnRegisteredID = 8,
    gnUnknown = 9
};

// One GeneralName: its choice, the complete element as read, and the decoded value of the
// common choices (a directory name, or the text of an e-mail, DNS or URI name).
class TQoGeneralName {
  public:
    TKvGeneralNameType NameType() const { return FNameType; }
    const ByteArray& Encoded() const { return FEncoded; }
    const TQoRelativeDistinguishedName& DirectoryName() const { return FDirectoryName; }
    const std::string& Text() const { return FText; }
    // The IP address octets, or the registered identifier's content octets.
    const ByteArray& Octets() const { return FOctets; }

    void Clear();
    // Reads a GeneralName element (context-specific [0]..[8]); false leaves it cleared.
    bool LoadFromTag(const TQoASN1CustomTag& tag);

  private:
    TKvGeneralNameType FNameType = gnUnknown;
    ByteArray FEncoded;
    TQoRelativeDistinguishedName FDirectoryName;
    std::string FText;
    ByteArray FOctets;
};

// The information of one timestamp token.
class TQoTSPInfo {
  public:
    // The nonce is 8 fresh random octets, the first made positive and non-zero.
    TQoTSPInfo();
    virtual ~TQoTSPInfo() = default;
    TQoTSPInfo(const TQoTSPInfo&) = delete;
    TQoTSPInfo& operator=(const TQoTSPInfo&) = delete;

    // Empties nonce and serial number, zeroes time and accuracy, clears the TSA name.
    virtual void Reset();

    const ByteArray& Nonce() const { return FNonce; }
    void SetNonce(ByteView v) { FNonce.assign(v.begin(), v.end()); }
    // INTEGER content octets of the serial number.
    const ByteArray& SerialNumber() const { return FSerialNumber; }
    TDateTime Time() const { return FTime; }
    bool AccuracySet() const { return FAccuracySet; }
    int32_t AccuracySec() const { return FAccuracySec; }
    int32_t AccuracyMilli() const { return FAccuracyMilli; }
    int32_t AccuracyMicro() const { return FAccuracyMicro; }
    const TQoGeneralName& TSAName() const { return FTSAName; }
    bool TSANameSet() const { return FTSANameSet; }

  protected:
    ByteArray FNonce;
    ByteArray FSerialNumber;
    TDateTime FTime = 0;
    bool FAccuracySet = false;
    int32_t FAccuracySec = 0;
    int32_t FAccuracyMilli = 0;
    int32_t FAccuracyMicro = 0;
    TQoGeneralName FTSAName;
    bool FTSANameSet = false;
};

// Token information as a client reads it: the token checked (CheckTimestampToken: signature,
// TSTInfo, the signer as a time-stamping authority), then its TSTInfo taken over.
class TQoClientTSPInfo : public TQoTSPInfo {
  public:
    TQoClientTSPInfo();
    ~TQoClientTSPInfo() override;

    // Checks the token and takes over its TSTInfo; with noOuterInfo the octets are a TSTInfo
    // to read, and nothing is checked. 0, a verifier code, TSP_ERROR_BAD_TSTINFO,
    // TSP_ERROR_NOT_AN_AUTHORITY or TSP_ERROR_IMPLAUSIBLE_TIME; LastValidationReason() says
    // why in words.
    int ParseCMS(ByteView token, bool noOuterInfo = false);
    // The certificate of the token's first signer among the token's certificates, or null.
    const TQoX509Certificate* GetSignerCertificate() const;
    // Also empties imprint, response nonce and token.
    void Reset() override;
    // Forgets everything read from the last token (and the verifier's results), keeping the
    // nonce of the requests.
    void ClearToken();

    // The token's certificates.
    TQoMemoryCertStorage& Certificates() { return FVerifier->Certificates(); }
    const TQoMemoryCertStorage& Certificates() const { return FVerifier->Certificates(); }
    TQoMessageVerifier& Verifier() { return *FVerifier; }
    // The encoded MessageImprint of the token.
    const ByteArray& MessageImprint() const { return FMessageImprint; }
    // The nonce INTEGER content of the token; empty when it has none.
    const ByteArray& ResponseNonce() const { return FResponseNonce; }
    const ByteArray& CMS() const { return FCMS; }
    bool IgnoreBadSignature() const { return FIgnoreBadSignature; }
    void SetIgnoreBadSignature(bool v) { FIgnoreBadSignature = v; }
    int32_t LastValidationResult() const { return FLastValidationResult; }
    const std::string& LastValidationReason() const { return FLastValidationReason; }
    // The local clock (UTC) when the token to check arrived: its time must lie within a day of
    // it. 0 (after creation) checks no time: a token kept in a signature is old by nature.
    TDateTime ReceivedAt() const { return FReceivedAt; }
    void SetReceivedAt(TDateTime v) { FReceivedAt = v; }
    // Algorithm and digest of the token's imprint (algUnknown when unreadable).
    int32_t HashAlgorithm() const { return FHashAlgorithm; }
    const ByteArray& HashedData() const { return FHashedData; }
    // Whether the client asked for the TSA certificate: without it, a token whose signer
    // certificate is missing is accepted.
    bool IncludeCertificates() const { return FIncludeCertificates; }
    void SetIncludeCertificates(bool v) { FIncludeCertificates = v; }

  private:
    int ParseTSTInfo(ByteView tstInfo);
    void TakeOver(const TKvTSTInfo& info);

    std::unique_ptr<TQoMessageVerifier> FVerifier;
    ByteArray FMessageImprint;
    ByteArray FResponseNonce;
    ByteArray FCMS;
    bool FIgnoreBadSignature = false;
    int32_t FLastValidationResult = 0;
    std::string FLastValidationReason;
    TDateTime FReceivedAt = 0;
    int32_t FHashAlgorithm = 0;
    ByteArray FHashedData;
    bool FIncludeCertificates = true;
};

// A timestamp client: sends a digest to a time-stamping authority and returns its token.
class TQoTSPClass {
  public:
    virtual ~TQoTSPClass() = default;

    // Timestamps hashedData (a digest by HashAlgorithm). 0 or a result code; serverResult and
    // failureInfo receive the server's status; replyCMS the token (a ContentInfo).
    virtual int Timestamp(ByteView hashedData, TKvPKIStatus& serverResult, int32_t& failureInfo,
                          ByteArray& replyCMS) = 0;

    int32_t HashAlgorithm() const { return FHashAlgorithm; }
    void SetHashAlgorithm(int32_t v) { FHashAlgorithm = v; }

  protected:
    TQoTSPClass() = default;

    int32_t FHashAlgorithm = algSHA1;
};

}  // namespace tessary
