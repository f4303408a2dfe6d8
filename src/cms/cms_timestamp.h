// An RFC 3161 timestamp token held by a CMS signature: the bytes it came from (a token or a
// whole TimeStampResp), its certificates, its signers and its TSTInfo. It is built from bytes
// (read here, once) or from a token that CheckTimestampToken has already read and checked,
// which is then not read again.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "cms/cms_chain_element.h"
#include "cms/timestamp_token.h"
#include "cms/tsp_info.h"
#include "pki/storage/memory_cert_storage.h"
#include "util/byte_array.h"

namespace tessary {

class TQoCMSSignature;

enum TKvCMSTimestampType : int {
    cvtGeneric = 0,  // the signature timestamp
    cvtESC,
    cvtCertsAndCRLs,
    cvtArchive,
    cvtArchive2,
    cvtArchive3,
    cvtContent,
};

class TQoCMSTimestamp : public TQoCMSChainElement {
  public:
    // An empty timestamp of subject (not owned).
    explicit TQoCMSTimestamp(TQoCMSChainElement* subject);
    // Reads a token, or a TimeStampResp holding one; CMS keeps a copy of data. Raises
    // EQoCMSError 0x240E "Invalid TSP CMS (error %d)" when neither reads, the content is not
    // a TSTInfo, or the TSTInfo does not read.
    TQoCMSTimestamp(TQoCMSChainElement* subject, ByteView data);
    // A token that has been checked (it read, as DER signed data of a TSTInfo), taken over
    // without reading it again; CMS is the token.
    TQoCMSTimestamp(TQoCMSChainElement* subject, const TKvTimestampTokenCheck& checked);
    ~TQoCMSTimestamp() override;
    TQoCMSTimestamp(const TQoCMSTimestamp&) = delete;
    TQoCMSTimestamp& operator=(const TQoCMSTimestamp&) = delete;

    // The bytes the timestamp was created from, written back as the attribute value.
    const ByteArray& CMS() const { return FCMS; }
    // The token itself (inside a TimeStampResp, the token alone).
    const ByteArray& Token() const { return FTokenBytes; }
    // Whether the token was DER throughout.
    bool ReceivedAsDER() const { return FReceivedAsDER; }
    // The DER TSTInfo the token encapsulates.
    const ByteArray& TSTInfo() const { return FTSTInfo; }
    TQoCMSChainElement* Subject() const { return FSubject; }
    TQoCMSChainElement* ChainParent() const override { return FSubject; }
    // The token's certificates, as the token's signed data holds them.
    TQoMemoryCertStorage& Certificates() {
        return FToken ? FToken->SignedData().Certificates() : FNoCertificates;
    }
    const TQoMemoryCertStorage& Certificates() const {
        return FToken ? FToken->SignedData().Certificates() : FNoCertificates;
    }
    int SignatureCount() const { return static_cast<int>(FSignatures.size()); }
    TQoCMSSignature* GetSignature(int index) const;
    // The parsed TSTInfo (null for an empty timestamp).
    const TQoTSPInfo* Info() const { return FInfo.get(); }
    TKvCMSTimestampType TimestampType() const { return FTimestampType; }
    void SetTimestampType(TKvCMSTimestampType v) { FTimestampType = v; }

  private:
    // Takes the certificates, signers and content of a token read as signed data.
    void TakeOver(std::shared_ptr<TQoPKCS7Message> token);

    ByteArray FCMS;
    ByteArray FTokenBytes;
    bool FReceivedAsDER = false;
    ByteArray FTSTInfo;
    TQoCMSChainElement* FSubject;
    // The token as read: the signed data its certificates and signers come from.
    std::shared_ptr<TQoPKCS7Message> FToken;
    TQoMemoryCertStorage FNoCertificates;
    // Faces over the signers of FToken: declared after it, so they are destroyed first.
    std::vector<std::shared_ptr<TQoCMSSignature>> FSignatures;
    std::unique_ptr<TQoTSPInfo> FInfo;
    TKvCMSTimestampType FTimestampType = cvtGeneric;
};

}  // namespace tessary
