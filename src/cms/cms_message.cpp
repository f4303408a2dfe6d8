/*
 * Keeps a message in two forms, the PKCS#7 tree in FMessage and the editable objects (content,
 * signatures, settings), and moves data between them. Open loads the tree and lets
 * ParseLoadedMessage build the objects from it; Save calls PrepareForSave to rebuild the tree from
 * the objects and then writes it. Changes to signatures or content therefore reach the output only
 * through PrepareForSave. ResetState starts both forms afresh and comes first in Open and
 * CreateNew, so per-message settings belong after those calls.
 */
#include "cms/cms_message.h"

#include "cms/cms_errors.h"
#include "cms/cms_signature.h"
#include "cms/cms_timestamp.h"
#include "util/errors.h"

namespace tessary {

// ---- message ----------------------------------------------------------------------------------

TQoCMSMessage::TQoCMSMessage() : FMessage(std::make_unique<TQoPKCS7Message>()) {
    TQoCMSMessage::ResetState();
}

TQoCMSMessage::~TQoCMSMessage() = default;

// FMessage is replaced before FContent goes, because after a save the tree may hold a callback
// that reads from FContent. FDetached and FUseUndefSize keep their values.
void TQoCMSMessage::ResetState() {
    FNew = true;
    FMessage = std::make_unique<TQoPKCS7Message>();
    FContent.reset();
    FStream = nullptr;
    FOwnedStream.reset();
}

void TQoCMSMessage::Open(TQoStream* cmsStream, TQoStream* dataStream, int64_t cmsCount,
                         int64_t dataCount) {
    ResetState();
    if (cmsStream == nullptr)
        throw EQoCMSError(CMS_ERROR_LOAD_FAILED, PKCS7_ERROR_NO_DATA,
                          "Failed to load CMS message, error %d", PKCS7_ERROR_NO_DATA);
    try {
        const int result = FMessage->LoadFromStream(*cmsStream, cmsCount);
        if (result != 0)
            throw EQoCMSError(CMS_ERROR_LOAD_FAILED, result, "Failed to load CMS message, error %d",
                              result);
        FNew = false;
        FStream = cmsStream;
        // Must be set before ParseLoadedMessage, which takes the content from the message itself
        // only when FContent is still null.
        if (dataStream != nullptr) {
            FContent = std::make_unique<TQoCMSContent>();
            FContent->Init(*dataStream, 0, dataCount);
        }
        // Takes over the form of the loaded message, since Save writes this flag back into the
        // tree.
        FUseUndefSize = FMessage->UseUndefSize();
        ParseLoadedMessage();
    } catch (...) {
        // The call is virtual, so signatures already read by a derived class are dropped too
        // before the error goes on to the caller.
        ResetState();
        throw;
    }
}

void TQoCMSMessage::Open(ByteView cms) {
    auto stream = std::make_unique<TQoMemoryStream>(ByteArray(cms.begin(), cms.end()));
    Open(stream.get());
    // Stored only after Open, whose ResetState would otherwise destroy the copy while it is being
    // read. Moving the pointer leaves the stream at the same address, so FStream stays valid.
    FOwnedStream = std::move(stream);
}

void TQoCMSMessage::Save(TQoStream* destStream) {
    if (destStream == nullptr) return;
    // Compares addresses, so it recognises only the very stream object given to Open.
    if (destStream == FStream)
        throw EQoCMSError(CMS_ERROR_SAVE_TO_SOURCE, "Cannot save message to source stream");
    FMessage->SetUseUndefSize(FUseUndefSize);
    PrepareForSave();
    FMessage->SaveToStream(*destStream);
}

ByteArray TQoCMSMessage::SaveToBytes() {
    TQoMemoryStream out;
    Save(&out);
    return std::move(out.Bytes());
}

void TQoCMSMessage::Close() { FMessage->Reset(); }

void TQoCMSMessage::CreateNew(TQoStream& dataStream, int64_t offset, int64_t size) {
    // Also sets FNew, which makes PrepareForSave write the content given here and not look for
    // cached content.
    ResetState();
    FContent = std::make_unique<TQoCMSContent>();
    FContent->Init(dataStream, offset, size);
}

void TQoCMSMessage::CreateNew(const void* buffer, int64_t size) {
    ResetState();
    FContent = std::make_unique<TQoCMSContent>();
    FContent->Init(buffer, size);
}

// ---- signed message ---------------------------------------------------------------------------

TQoSignedCMSMessage::TQoSignedCMSMessage() : FContentType(PKCS7ContentTypeOid(ctData)) {
    // The base constructor could only run its own ResetState, so the signed-data setup is done
    // here.
    TQoSignedCMSMessage::ResetState();
}

// Signatures are built with a pointer to this message, so they are destroyed while all its members
// still exist.
TQoSignedCMSMessage::~TQoSignedCMSMessage() { FSignatures.clear(); }

void TQoSignedCMSMessage::ResetState() {
    FSignatures.clear();
    // Has to precede the lines below, because it creates the new FMessage that they set up. The
    // version 0 is provisional; PrepareForSave sets the one to be written.
    TQoCMSMessage::ResetState();
    FMessage->SetContentType(ctSignedData);
    FMessage->SignedData().SetVersion(0);
    FMessage->SignedData().SetContentType(PKCS7ContentTypeOid(ctData));
}

int TQoSignedCMSMessage::AddSignature() {
    // Each signature is a separate heap object, so pointers from GetSignature survive the growth
    // of the list and end only when that signature is removed or the list is cleared.
    FSignatures.push_back(std::make_unique<TQoCMSSignature>(this));
    return SignatureCount() - 1;
}

void TQoSignedCMSMessage::RemoveSignature(int index) {
    if (index < 0 || index >= SignatureCount()) return;
    FSignatures.erase(FSignatures.begin() + index);
}

void TQoSignedCMSMessage::ClearSignatures() { FSignatures.clear(); }

TQoCMSSignature* TQoSignedCMSMessage::GetSignature(int index) const {
    if (index < 0 || index >= SignatureCount()) return nullptr;
    return FSignatures[static_cast<size_t>(index)].get();
}

// The pointer leads into FMessage, so it must not be kept across Open, CreateNew or Clear, which
// replace that object.
TQoMemoryCertStorage* TQoSignedCMSMessage::Certificates() const {
    return FMessage->ContentType() == ctSignedData ? &FMessage->SignedData().Certificates()
                                                   : nullptr;
}

TQoMemoryCRLStorage* TQoSignedCMSMessage::CRLs() const {
    return FMessage->ContentType() == ctSignedData ? &FMessage->SignedData().CRLs() : nullptr;
}

TQoMemoryOCSPStorage* TQoSignedCMSMessage::OCSPResponses() const {
    return FMessage->ContentType() == ctSignedData ? &FMessage->SignedData().OCSPs() : nullptr;
}

namespace {

// Skips certificates the destination already holds, so one shared by several timestamps is added
// once.
void AddMissing(TQoCustomCertStorage& storage, const TQoCustomCertStorage& from) {
    for (int i = 0; i < from.Count(); ++i) {
        const TQoX509Certificate* certificate = from.GetCertificates(i);
        if (certificate != nullptr && storage.IndexOf(*certificate) < 0)
            storage.Add(certificate, false);
    }
}

// The certificates of a signature's timestamps, recursively through countersignatures.
void ExtractFromSignature(const TQoCMSSignature& signature, TQoCustomCertStorage& storage) {
    // Countersignatures and the signatures inside timestamps can carry timestamps of their own,
    // hence the two recursive calls. Only timestamps supply certificates here; those of the
    // message are added by the caller.
    for (int i = 0; i < signature.CountersignatureCount(); ++i)
        ExtractFromSignature(*signature.GetCountersignature(i), storage);
    for (int i = 0; i < signature.TimestampCount(); ++i) {
        const TQoCMSTimestamp& timestamp = *signature.GetTimestamp(i);
        AddMissing(storage, timestamp.Certificates());
        for (int j = 0; j < timestamp.SignatureCount(); ++j)
            ExtractFromSignature(*timestamp.GetSignature(j), storage);
    }
}

}  // namespace

void TQoSignedCMSMessage::ExtractAllCertificates(TQoCustomCertStorage& storage) const {
    ExtractAllValidationElements(&storage, nullptr, nullptr);
}

void TQoSignedCMSMessage::ExtractAllValidationElements(TQoCustomCertStorage* storage,
                                                       TQoMemoryCRLStorage* crls,
                                                       TQoMemoryOCSPStorage* ocsps) const {
    if (storage != nullptr) {
        if (const TQoMemoryCertStorage* own = Certificates()) AddMissing(*storage, *own);
        for (const auto& signature : FSignatures) ExtractFromSignature(*signature, *storage);
    }
    // CRLs and OCSP responses come from the message's own storages, without the check for
    // duplicates that certificates get.
    if (crls != nullptr)
        if (const TQoMemoryCRLStorage* own = CRLs())
            for (int i = 0; i < own->Count(); ++i) crls->Add(own->Get(i));
    if (ocsps != nullptr)
        if (const TQoMemoryOCSPStorage* own = OCSPResponses())
            for (int i = 0; i < own->Count(); ++i) ocsps->Add(own->Get(i));
}

void TQoSignedCMSMessage::ParseLoadedMessage() {
    if (FMessage->ContentType() != ctSignedData)
        throw EQoCMSError(CMS_ERROR_NO_SIGNED_DATA, "No signed data found");
    ReadSignatures();
    TQoPKCS7SignedData& signedData = FMessage->SignedData();
    if (FContent == nullptr) FContent = std::make_unique<TQoCMSContent>(signedData);
    // Judged by size alone: a message with empty content counts as detached, while one opened with
    // a non-empty data stream does not.
    FDetached = FContent->Size() == 0;
    FContentType = signedData.ContentType();
    FContentVersion = signedData.Version();
}

void TQoSignedCMSMessage::ReadSignatures() {
    FSignatures.clear();
    TQoPKCS7SignedData& signedData = FMessage->SignedData();
    // Keeps the order of the signers, so signature i belongs to signer i of the loaded message.
    for (int i = 0; i < signedData.SignerCount(); ++i) {
        auto signature = std::make_unique<TQoCMSSignature>(this);
        signature->LoadFromSigner(*signedData.GetSigner(i));
        FSignatures.push_back(std::move(signature));
    }
}

void TQoSignedCMSMessage::PrepareForSave() {
    FMessage->SetContentType(ctSignedData);
    TQoPKCS7SignedData& signedData = FMessage->SignedData();
    while (signedData.SignerCount() > 0) signedData.RemoveSigner(0);

    bool keyIdentifierSigner = false;
    for (const auto& signature : FSignatures) {
        // Has to come before Assign, so that the signer copied into the tree includes the
        // attributes just written.
        signature->WriteUnsignedAttributes();
        TQoPKCS7Signer* signer = signedData.GetSigner(signedData.AddSigner());
        signer->Assign(signature->PKCS7Signer());
        keyIdentifierSigner |= signer->Issuer().IssuerType() == itSubjectKeyIdentifier;
    }

    // A version set by the caller or read from the loaded message wins. Otherwise the whole ||
    // expression is the condition, so a single key-identifier signer among many is enough for 3.
    if (FContentVersion != 0)
        signedData.SetVersion(FContentVersion);
    else
        signedData.SetVersion(
            keyIdentifierSigner || FContentType != PKCS7ContentTypeOid(ctData) ? 3 : 1);
    signedData.SetContentType(FContentType);

    // Content that was loaded in several parts stays as cached, and FContent and FDetached are not
    // consulted on this path. SetSerializeContentOnUpdate(true) makes it take the general path
    // below.
    if (!FNew && signedData.IsMultipart() && !FSerializeContentOnUpdate) {
        signedData.SetPreserveCachedContent(true);
        return;
    }
    signedData.SetPreserveCachedContent(false);
    // Removes what loading or an earlier Update left in the tree, so a message that is now
    // detached or empty ends up with no content.
    signedData.ClearContentParts();
    signedData.ClearStreamedContent();
    if (FDetached || FContent == nullptr || FContent->Size() == 0) return;
    // One source outside memory is enough to have the whole content streamed, including its memory
    // sources.
    bool fromStream = false;
    for (int i = 0; i < FContent->SourceCount(); ++i)
        fromStream |= FContent->GetSource(i).SourceType() != dstBuffer;
    if (!fromStream) {
        signedData.SetContent(FContent->ToBuffer());
        return;
    }
    // Content in a caller's stream is copied piece by piece while the message is written.
    const TQoCMSContent* content = FContent.get();
    // The callback holds a bare pointer to FContent and the size is fixed now, so the content must
    // be neither replaced nor changed until the message has been written.
    signedData.SetStreamedContent(content->Size(),
                                  [content](uint8_t* buffer, int64_t size, int64_t offset) {
                                      return content->Read(buffer, size, offset);
                                  });
}

}  // namespace tessary
