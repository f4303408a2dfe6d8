// Adds an Authenticode signature to a file of any signed-subject format (a PE file, an installer
// package): the format's digest in an SpcIndirectDataContent, one signature with the
// Authenticode attributes, an RFC 3161 timestamp fetched through an event, and the signed data
// written where the format keeps it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "authenticode/authenticode_content.h"
#include "authenticode/authenticode_processor.h"
#include "authenticode/signed_subject.h"
#include "cms/cms_message.h"
#include "cms/cms_signature.h"
#include "cms/timestamp_token.h"
#include "pki/keys/signing_key.h"
#include "pki/x509/x509_certificate.h"

namespace tessary {

class TQoAuthenticodeSigner;

// Raised inside AddSignature to obtain a timestamp: request is the digest of the signature
// value; the handler sets reply to the RFC 3161 timestamp token (the ContentInfo of signed
// data, not the whole TimeStampResp) and succeeded to true. Reply enters empty, succeeded false.
using TKvAuthenticodeTimestampNeeded = std::function<void(
    TQoAuthenticodeSigner& sender, const ByteArray& request, ByteArray& reply, bool& succeeded)>;

// Calling order: OpenFile or OpenStream, AddAuthenticode, AddSignature, CloseFile.
//
// Replacing a signature without touching the file before the end (SetReplaceExistingSignature
// true before opening): a file whose certificate table ends the file is opened as it is; the
// digest and the checksum are computed over the file as it will be without that table (the
// bytes before it, then the padding to 16), and CloseFile(true) cuts the old table and writes
// the new one and the header words in one final step (for a file opened by name, through a
// journal beside it that the next OpenFile completes if the step was cut short). Until that
// step the file is not written at all; when a write of that step fails, every byte is put
// back (the file is then identical to what it was) and the error is raised. A table followed by
// other data gives AUTHENTICODE_ERROR_TABLE_NOT_AT_END at open. Without the option a file with a
// table gives AUTHENTICODE_ERROR_ALREADY_SIGNED, and the old signature must be removed first.
class TQoAuthenticodeSigner : public TQoAuthenticodeProcessor {
  public:
    TQoAuthenticodeSigner();
    ~TQoAuthenticodeSigner() override;

    // Closes a file still open (without applying), opens the file for reading and writing
    // with other writers denied, and runs the header check. 0 or a code; a failure closes.
    int OpenFile(const std::string& fileName);
    // The same over a caller's stream, which is never freed here.
    int OpenStream(TQoStream& stream);

    bool ReplaceExistingSignature() const noexcept { return FReplaceExistingSignature; }
    void SetReplaceExistingSignature(bool value) noexcept { FReplaceExistingSignature = value; }
    // Without the signing time the signed attributes depend on the file and the options alone,
    // so that signing the same file again asks for a signature over the same digest.
    void SetSigningTimeIncluded(bool value) noexcept { FSigningTimeIncluded = value; }
    // An installer package also gets the pre-hash of its metadata beside the signature (see
    // TQoSignedSubject::SetExtendedSignature); given before the file is opened.
    void SetExtendedSignature(bool value) noexcept { FExtendedSignature = value; }
    // Why the last open failed, in words, where its code does not say it all.
    const std::string& OpenFault() const noexcept { return FOpenFault; }

    // Computes the image digest and prepares the SpcIndirectDataContent; false when the
    // algorithm is not supported, the file could not be read whole, or the content failed.
    bool AddAuthenticode(TKvAuthenticodeDigestAlgorithm digestAlgorithm);

    // Adds one signature made with signer's private key (signer is not kept). Description
    // and URL are UTF-8 texts. Returns 0, AUTHENTICODE_ERROR_NO_CONTENT (no AddAuthenticode),
    // ..._NO_SIGNER (null), ..._NO_PRIVATE_KEY, or ..._TIMESTAMP_FAILED; on any failure the
    // signature is taken out again. Only the trusted (RFC 3161) timestamp is provided:
    // trustedTimestamp false with addTimestamp true gives ..._TIMESTAMP_FAILED. Exceptions of
    // the key operation pass to the caller.
    int AddSignature(const std::string& description, const std::string& url,
                     TKvAuthenticodeDigestAlgorithm algorithm, const TQoX509Certificate* signer,
                     bool addSigner, bool addTimestamp, bool trustedTimestamp);
    // The same with a key wherever it lives (its certificate is the signer); the errors of the
    // key pass to the caller.
    int AddSignature(const std::string& description, const std::string& url,
                     TKvAuthenticodeDigestAlgorithm algorithm, const TQoSigningKey& key,
                     bool addSigner, bool addTimestamp, bool trustedTimestamp);

    // Adds the certificate (without private key) to the signed data unless it is there.
    bool AddCertificate(const TQoX509Certificate& certificate);

    // With apply, writes the certificate table (AUTHENTICODE_ERROR_NOTHING_TO_SAVE without a
    // signature, the file then stays open); a file that changed since it was opened raises
    // EQoFileChangedError with nothing written, a write error raises with the file put back as
    // it was (EQoRestoreFailedError when that failed), and the file stays open. Then, and
    // always without apply, Clear; returns 0.
    int CloseFile(bool apply);
    // Forgets the file and drops the signed data (signatures and certificates).
    void Clear();

    // Once the file is open (with ReplaceExistingSignature): the new signature goes into the
    // file's first signature as a nested one instead of replacing it. Returns 0, or
    // AUTHENTICODE_ERROR_MALFORMED when that signature cannot take one (its table does not
    // read, or it is no DER signed data); a file without a signature is signed as usual.
    int NestInExistingSignature();

    // The digest of the signature value sent for the timestamp; by default the signature's own
    // digest algorithm.
    void SetTimestampDigestAlgorithm(TKvAuthenticodeDigestAlgorithm value) noexcept {
        FTimestampDigestAlgorithm = value;
        FTimestampDigestChosen = true;
    }

    TKvAuthenticodeStatementType StatementType() const noexcept { return FStatementType; }
    void SetStatementType(TKvAuthenticodeStatementType value) noexcept { FStatementType = value; }
    const TKvAuthenticodeTimestampNeeded& OnTimestampNeeded() const { return FOnTimestampNeeded; }
    void SetOnTimestampNeeded(TKvAuthenticodeTimestampNeeded handler) {
        FOnTimestampNeeded = std::move(handler);
    }

    bool IsOpen() const noexcept { return FSubject != nullptr; }
    // The format of the file open; sfUnknown when none is.
    TKvSubjectFormat Format() const noexcept { return FSubject ? FSubject->Format() : sfUnknown; }
    // What completing an interrupted final write at the last OpenFile did, in words.
    const std::string& RecoveryNote() const noexcept { return FRecoveryNote; }
    // Announces every step of the final write (and of a recovery at the next open) before it is
    // taken (a seam for tests).
    void SetUpdateObserver(TKvUpdateObserver observer) {
        FObserver = std::move(observer);
        if (FSubject) FSubject->SetUpdateObserver(FObserver);
    }
    int SignatureCount() const;
    // The signed data as CloseFile would write it (before its zero padding).
    ByteArray EncodeSignedData();
    // The message being built; replaced by a fresh one on every close.
    TQoSignedCMSMessage& CMSMessage() { return *FCMSMessage; }

    // Offered by a timestamp handler inside OnTimestampNeeded: the check its client made of the
    // reply it returns, so that the reply is stored without being read again. A check of other
    // bytes than the reply is not used.
    void SupplyCheckedTimestamp(std::shared_ptr<const TKvTimestampTokenCheck> check) {
        FSuppliedCheck = std::move(check);
    }

  private:
    int Open(TQoStream* stream, const std::string& fileName);
    int AddTrustedTimestamp(TQoCMSSignature& signature, const ByteArray& hashOID);

    std::unique_ptr<TQoSignedSubject> FSubject;
    std::string FRecoveryNote;
    std::string FOpenFault;
    TKvUpdateObserver FObserver;
    bool FExtendedSignature = false;
    TKvAuthenticodeStatementType FStatementType = acPrivate;
    TKvAuthenticodeTimestampNeeded FOnTimestampNeeded;
    std::unique_ptr<TQoSignedCMSMessage> FCMSMessage;
    ByteArray FContent;  // the SpcIndirectDataContent; empty before AddAuthenticode
    bool FReplaceExistingSignature = false;
    bool FSigningTimeIncluded = true;
    ByteArray FOuterSignature;  // the signature the new one is nested in; empty: none
    std::shared_ptr<const TKvTimestampTokenCheck> FSuppliedCheck;
    TKvAuthenticodeDigestAlgorithm FTimestampDigestAlgorithm = acSHA256;
    bool FTimestampDigestChosen = false;
};

}  // namespace tessary
