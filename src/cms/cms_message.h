// CMS signed messages as objects: the content to sign or the content read, the certificates
// and an ordered list of signatures, opened from and saved to streams over the PKCS#7 codec.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "cms/cms_chain_element.h"
#include "cms/cms_content.h"
#include "cms/pkcs7_message.h"
#include "pki/storage/memory_cert_storage.h"
#include "pki/storage/memory_crl_storage.h"
#include "util/byte_array.h"
#include "util/stream.h"

namespace tessary {

class TQoCMSSignature;

// A message: the PKCS#7 object it owns, its content, and opening and saving.
class TQoCMSMessage {
  public:
    TQoCMSMessage();
    virtual ~TQoCMSMessage();
    TQoCMSMessage(const TQoCMSMessage&) = delete;
    TQoCMSMessage& operator=(const TQoCMSMessage&) = delete;

    // Reads cmsCount bytes (the rest when 0) of cmsStream. With a dataStream the content is
    // its first dataCount bytes (detached content supplied apart). Raises EQoCMSError 0x2410
    // when the reader fails; a failed open leaves an empty message.
    void Open(TQoStream* cmsStream, TQoStream* dataStream = nullptr, int64_t cmsCount = 0,
              int64_t dataCount = 0);
    // Opens a copy of the bytes.
    void Open(ByteView cms);
    // Writes the whole ContentInfo; nothing for a null stream. Raises EQoCMSError 0x2447 for
    // the stream the message was opened from.
    void Save(TQoStream* destStream);
    ByteArray SaveToBytes();
    // Drops the PKCS#7 tree; signatures and content stay.
    void Close();
    void Clear() { ResetState(); }

    // A new message over a range of the caller's stream, which must stay readable until the
    // message is saved.
    void CreateNew(TQoStream& dataStream, int64_t offset, int64_t size);
    // A new message over a copy of the bytes.
    void CreateNew(const void* buffer, int64_t size);
    void CreateNew(ByteView bytes) { CreateNew(bytes.data(), static_cast<int64_t>(bytes.size())); }

    TQoCMSContent* Content() const { return FContent.get(); }
    bool Detached() const { return FDetached; }
    void SetDetached(bool v) { FDetached = v; }
    bool UseUndefSize() const { return FUseUndefSize; }
    void SetUseUndefSize(bool v) { FUseUndefSize = v; }
    bool IsNew() const { return FNew; }
    TQoPKCS7Message& Message() { return *FMessage; }
    const TQoPKCS7Message& Message() const { return *FMessage; }

  protected:
    virtual void ParseLoadedMessage() {}
    virtual void PrepareForSave() {}
    virtual void ResetState();

    std::unique_ptr<TQoCMSContent> FContent;
    std::unique_ptr<TQoPKCS7Message> FMessage;
    TQoStream* FStream = nullptr;
    bool FDetached = false;
    bool FUseUndefSize = true;
    bool FNew = true;

  private:
    std::unique_ptr<TQoMemoryStream> FOwnedStream;  // the copy opened by Open(ByteView)
};

class TQoSignedCMSMessage : public TQoCMSMessage, public TQoCMSChainElement {
  public:
    TQoSignedCMSMessage();
    ~TQoSignedCMSMessage() override;

    // Appends a new unsigned signature of this message and returns its index.
    int AddSignature();
    void RemoveSignature(int index);
    void ClearSignatures();
    // Null when the index is out of range.
    TQoCMSSignature* GetSignature(int index) const;
    int SignatureCount() const { return static_cast<int>(FSignatures.size()); }

    // Copies into storage the message's certificates and those carried by every signature,
    // countersignature and timestamp.
    void ExtractAllCertificates(TQoCustomCertStorage& storage) const;
    // As above for certificates, CRLs and OCSP responses; a null destination is skipped.
    void ExtractAllValidationElements(TQoCustomCertStorage* storage, TQoMemoryCRLStorage* crls,
                                      TQoMemoryOCSPStorage* ocsps) const;

    // The storages of the PKCS#7 signed data (null when the message holds none).
    TQoMemoryCertStorage* Certificates() const;
    TQoMemoryCRLStorage* CRLs() const;
    TQoMemoryOCSPStorage* OCSPResponses() const;

    const ByteArray& ContentType() const { return FContentType; }
    void SetContentType(ByteView oid) { FContentType.assign(oid.begin(), oid.end()); }
    // The SignedData version to write; 0 derives it (3 for key-identifier signers or a content
    // type other than id-data, else 1).
    int32_t ContentVersion() const { return FContentVersion; }
    void SetContentVersion(int32_t v) { FContentVersion = v; }
    bool SerializeContentOnUpdate() const { return FSerializeContentOnUpdate; }
    void SetSerializeContentOnUpdate(bool v) { FSerializeContentOnUpdate = v; }
    TQoCustomCertStorage* CertStorage() const { return FCertStorage; }
    void SetCertStorage(TQoCustomCertStorage* v) { FCertStorage = v; }
    TQoCMSContentHash& ContentHash() { return FContentHash; }
    // Of the current PKCS#7 message: lost at every reset, so set it after CreateNew or Open.
    bool UseImplicitContent() const { return FMessage->UseImplicitContent(); }
    void SetUseImplicitContent(bool v) { FMessage->SetUseImplicitContent(v); }

    // Rebuilds the PKCS#7 signed data from the signatures and the content (as Save does).
    void Update() { PrepareForSave(); }

    TQoSignedCMSMessage* SignedMessage() override { return this; }
    TQoCMSContent* MessageContent() const override { return Content(); }
    TQoCMSContentHash* MessageContentHash() override { return &FContentHash; }
    TQoMemoryCertStorage* MessageCertificates() override {
        return &FMessage->SignedData().Certificates();
    }
    void UpdateMessage() override { Update(); }

  protected:
    void ParseLoadedMessage() override;
    void PrepareForSave() override;
    void ResetState() override;
    virtual void ReadSignatures();

  private:
    ByteArray FContentType;
    std::vector<std::unique_ptr<TQoCMSSignature>> FSignatures;
    TQoCustomCertStorage* FCertStorage = nullptr;
    TQoCMSContentHash FContentHash;
    int32_t FContentVersion = 0;
    bool FSerializeContentOnUpdate = false;
};

}  // namespace tessary
