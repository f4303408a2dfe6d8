// RFC 3161 timestamp token information (a face over the TSTInfo read, with the nonce of the
// requests), the GeneralName of its TSA, and the abstract timestamp client a signature asks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cms/tsp_errors.h"
#include "cms/tst_info.h"
#include "crypto/provider/algorithm_constants.h"
#include "pki/names/relative_distinguished_name.h"
#include "pki/x509/x509_certificate.h"
#include "util/byte_array.h"
#include "util/date_time.h"

namespace tessary {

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
    // Reads one GeneralName element (context-specific [0]..[8]) as DER, keeping its bytes as
    // received; false leaves it cleared.
    bool LoadFromBytes(ByteView encoded);

  private:
    TKvGeneralNameType FNameType = gnUnknown;
    ByteArray FEncoded;
    TQoRelativeDistinguishedName FDirectoryName;
    std::string FText;
    ByteArray FOctets;
};

// The information of one timestamp token: a face over the token's TSTInfo as read, with the
// nonce of the requests a client sends.
class TQoTSPInfo {
  public:
    // The nonce is 8 fresh random octets, the first made positive and non-zero.
    TQoTSPInfo();
    // The information of a TSTInfo that has been read; no request nonce.
    explicit TQoTSPInfo(TKvTSTInfo info);
    virtual ~TQoTSPInfo() = default;
    TQoTSPInfo(const TQoTSPInfo&) = delete;
    TQoTSPInfo& operator=(const TQoTSPInfo&) = delete;

    // Empties nonce and serial number, zeroes time and accuracy, clears the TSA name.
    virtual void Reset();

    const ByteArray& Nonce() const { return FNonce; }
    void SetNonce(ByteView v) { FNonce.assign(v.begin(), v.end()); }
    // The TSTInfo the information is taken from.
    const TKvTSTInfo& TSTInfo() const { return FInfo; }
    // INTEGER content octets of the serial number.
    const ByteArray& SerialNumber() const { return FInfo.SerialNumber; }
    TDateTime Time() const { return FInfo.GenTime; }
    bool AccuracySet() const { return FInfo.AccuracySet; }
    int32_t AccuracySec() const { return FInfo.AccuracySec; }
    int32_t AccuracyMilli() const { return FInfo.AccuracyMilli; }
    int32_t AccuracyMicro() const { return FInfo.AccuracyMicro; }
    const TQoGeneralName& TSAName() const { return FTSAName; }
    bool TSANameSet() const { return FTSANameSet; }
    // The encoded MessageImprint of the token.
    const ByteArray& MessageImprint() const { return FInfo.MessageImprint; }
    // The nonce INTEGER content of the token; empty when it has none.
    const ByteArray& ResponseNonce() const { return FInfo.Nonce; }
    // Algorithm and digest of the token's imprint (algUnknown when unreadable).
    int32_t HashAlgorithm() const { return FInfo.HashAlgorithm; }
    const ByteArray& HashedData() const { return FInfo.HashedMessage; }

  protected:
    // Takes over a TSTInfo that has been read, keeping the nonce.
    void TakeOver(TKvTSTInfo info);

    ByteArray FNonce;

  private:
    TKvTSTInfo FInfo;
    TQoGeneralName FTSAName;
    bool FTSANameSet = false;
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
