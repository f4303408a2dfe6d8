#include "authenticode/authenticode_signer.h"

#include "asn1/der_reader.h"
#include "authenticode/nested_signature.h"
#include "authenticode/subject_formats.h"
#include "cms/cms_timestamp.h"
#include "crypto/hash/hash_function.h"
#include "crypto/provider/algorithm_constants.h"
#include "pki/keys/private_signing_key.h"
#include "pki/keys/public_key_crypto.h"
#include "platform/platform.h"
#include "util/date_time.h"
#include "util/errors.h"

namespace tessary {

namespace {

std::unique_ptr<TQoSignedCMSMessage> FreshMessage() {
    auto message = std::make_unique<TQoSignedCMSMessage>();
    // DER throughout, the content written as the SpcIndirectDataContent itself.
    message->SetUseUndefSize(false);
    message->SetUseImplicitContent(true);
    return message;
}

ByteArray Digest(ByteView hashOID, ByteView data) {
    TQoHashFunction hash(hashOID);
    hash.Update(data);
    return hash.Finish();
}

void SetAttribute(TQoPKCS7Attributes& attributes, int index, ByteView oid, ByteView value) {
    attributes.SetAttribute(index, oid);
    attributes.GetValues(index)->assign(1, ByteArray(value.begin(), value.end()));
}

}  // namespace

TQoAuthenticodeSigner::TQoAuthenticodeSigner() : FCMSMessage(FreshMessage()) {}

TQoAuthenticodeSigner::~TQoAuthenticodeSigner() { Clear(); }

int TQoAuthenticodeSigner::OpenFile(const std::string& fileName) { return Open(nullptr, fileName); }

int TQoAuthenticodeSigner::OpenStream(TQoStream& stream) { return Open(&stream, {}); }

int TQoAuthenticodeSigner::Open(TQoStream* stream, const std::string& fileName) {
    CloseFile(false);
    const TKvSubjectPurpose purpose = FReplaceExistingSignature ? spReplace : spSign;
    TKvOpenedSubject opened = stream ? OpenSignedSubject(*stream, false, purpose, FObserver)
                                     : OpenSignedSubject(fileName, false, purpose, FObserver);
    FRecoveryNote = std::move(opened.RecoveryNote);
    FOpenFault = std::move(opened.Fault);
    if (opened.Code != 0) {
        Clear();
        return opened.Code;
    }
    FSubject = std::move(opened.Subject);
    FSubject->SetExtendedSignature(FExtendedSignature);
    return 0;
}

bool TQoAuthenticodeSigner::AddAuthenticode(TKvAuthenticodeDigestAlgorithm digestAlgorithm) {
    FContent.clear();
    const ByteArray hashOID = AuthenticodeDigestAlgorithmToOID(digestAlgorithm);
    if (!FSubject || hashOID.empty() || !TQoHashFunction::IsAlgorithmSupported(hashOID))
        return false;
    ByteArray digest;
    if (FSubject->SigningDigest(hashOID, digest) != 0) return false;
    try {
        FContent = FSubject->IndirectData(hashOID, digest);
        FCMSMessage->CreateNew(FContent);
        // Set after CreateNew, which starts the message afresh.
        FCMSMessage->SetUseImplicitContent(true);
        FCMSMessage->SetContentType(FSubject->ContentType());
        FCMSMessage->SetContentVersion(1);
        return true;
    } catch (const std::exception& e) {
        if (ExceptionFilter().HandleException(e)) throw;
        FContent.clear();
        return false;
    }
}

int TQoAuthenticodeSigner::AddSignature(const std::string& description, const std::string& url,
                                        TKvAuthenticodeDigestAlgorithm algorithm,
                                        const TQoX509Certificate* signer, bool addSigner,
                                        bool addTimestamp, bool trustedTimestamp) {
    if (FContent.empty()) return AUTHENTICODE_ERROR_NO_CONTENT;
    if (signer == nullptr) return AUTHENTICODE_ERROR_NO_SIGNER;
    const std::unique_ptr<TQoPrivateSigningKey> key =
        signer->PrivateKeyExists() ? TQoPrivateSigningKey::Attached(*signer) : nullptr;
    if (key == nullptr) return AUTHENTICODE_ERROR_NO_PRIVATE_KEY;
    return AddSignature(description, url, algorithm, *key, addSigner, addTimestamp,
                        trustedTimestamp);
}

int TQoAuthenticodeSigner::AddSignature(const std::string& description, const std::string& url,
                                        TKvAuthenticodeDigestAlgorithm algorithm,
                                        const TQoSigningKey& key, bool addSigner, bool addTimestamp,
                                        bool trustedTimestamp) {
    if (FContent.empty()) return AUTHENTICODE_ERROR_NO_CONTENT;
    const TQoX509Certificate* signer = &key.Certificate();
    const ByteArray hashOID = AuthenticodeDigestAlgorithmToOID(algorithm);
    if (hashOID.empty() || !TQoHashFunction::IsAlgorithmSupported(hashOID))
        return AUTHENTICODE_ERROR_UNSUPPORTED_DIGEST;

    const int index = FCMSMessage->AddSignature();
    try {
        TQoCMSSignature& signature = *FCMSMessage->GetSignature(index);
        signature.Signer().SetIssuerType(itIssuerAndSerialNumber);
        signature.Signer().SetIssuerOf(*signer);
        signature.Signer().SetSerialNumber(signer->SerialNumber());
        signature.SetDigestAlgorithm(OIDToDigestAlgorithm(hashOID));
        // The contentType attribute names the content signed, as Authenticode requires.
        signature.SetContentType(FSubject->ContentType());
        // The certificate goes into the signed data only when the caller asks (addSigner).
        signature.SetSigningOptions(signature.SigningOptions() & ~csoIncludeCertToMessage);
        TQoPKCS7Attributes& attributes = signature.CustomSignedAttributes();
        attributes.SetCount(2);
        SetAttribute(attributes, 0, OID_SPC_SP_OPUS_INFO, BuildSpcSpOpusInfo(description, url));
        SetAttribute(attributes, 1, OID_SPC_STATEMENT_TYPE, BuildSpcStatementType(FStatementType));
        // A signature claims the moment it was made (UTC), not the zero date.
        signature.SetSigningTime(platform::NowUtc());
        if (!FSigningTimeIncluded)
            signature.SetSigningOptions(signature.SigningOptions() & ~csoInsertSigningTime);
        if (addSigner) AddCertificate(*signer);
        // In Authenticode mode the message digest covers the content octets of the
        // SpcIndirectDataContent, without its identifier and length.
        signature.SetAuthenticodeMode(true);
        signature.Sign(key);

        const ByteArray timestampOID =
            FTimestampDigestChosen ? AuthenticodeDigestAlgorithmToOID(FTimestampDigestAlgorithm)
                                   : hashOID;
        int result = AUTHENTICODE_ERROR_SUCCESS;
        if (addTimestamp)
            result = trustedTimestamp && !timestampOID.empty() &&
                             TQoHashFunction::IsAlgorithmSupported(timestampOID)
                         ? AddTrustedTimestamp(signature, timestampOID)
                         : AUTHENTICODE_ERROR_TIMESTAMP_FAILED;
        if (result != 0) FCMSMessage->RemoveSignature(index);
        return result;
    } catch (...) {
        FCMSMessage->RemoveSignature(index);
        throw;
    }
}

int TQoAuthenticodeSigner::AddTrustedTimestamp(TQoCMSSignature& signature,
                                               const ByteArray& hashOID) {
    const ByteArray request = Digest(hashOID, signature.EncryptedDigest());
    ByteArray reply;
    bool succeeded = false;
    FSuppliedCheck.reset();
    if (FOnTimestampNeeded) {
        try {
            FOnTimestampNeeded(*this, request, reply, succeeded);
        } catch (const std::exception& e) {
            if (ExceptionFilter().HandleException(e)) throw;
            succeeded = false;
        }
    }
    if (!succeeded) return AUTHENTICODE_ERROR_TIMESTAMP_FAILED;
    // The reply is stored as it came, so it must be one token in DER and nothing else (not a
    // whole response, not Base64 text, which the token reader would take), and it must stamp
    // this signature value. Its signature and its signer were checked where it was received:
    // the handler's timestamp client checks every reply, once, and a handler that hands that
    // check over spares the reply another reading.
    const std::shared_ptr<const TKvTimestampTokenCheck> supplied = std::move(FSuppliedCheck);
    try {
        const TQoCMSTimestamp token = supplied && SameBytes(supplied->Token, reply)
                                          ? TQoCMSTimestamp(&signature, *supplied)
                                          : TQoCMSTimestamp(&signature, reply);
        if (!SameBytes(token.Token(), reply) || !token.ReceivedAsDER() ||
            !TSTInfoStamps(token.Info()->TSTInfo(), signature.EncryptedDigest()))
            return AUTHENTICODE_ERROR_TIMESTAMP_FAILED;
        TQoPKCS7Attributes& unsignedAttributes = signature.CustomUnsignedAttributes();
        unsignedAttributes.SetCount(1);
        SetAttribute(unsignedAttributes, 0, TextToOid(kRFC3161TimestampAttribute), reply);
        signature.WriteUnsignedAttributes();
    } catch (const std::exception& e) {
        if (ExceptionFilter().HandleException(e)) throw;
        return AUTHENTICODE_ERROR_TIMESTAMP_FAILED;
    }
    return AUTHENTICODE_ERROR_SUCCESS;
}

bool TQoAuthenticodeSigner::AddCertificate(const TQoX509Certificate& certificate) {
    TQoMemoryCertStorage& certificates = FCMSMessage->Message().SignedData().Certificates();
    if (!certificates.IsPresent(certificate)) certificates.Add(&certificate, false);
    return true;
}

int TQoAuthenticodeSigner::SignatureCount() const { return FCMSMessage->SignatureCount(); }

ByteArray TQoAuthenticodeSigner::EncodeSignedData() { return FCMSMessage->SaveToBytes(); }

int TQoAuthenticodeSigner::CloseFile(bool apply) {
    if (apply) {
        if (!FSubject) return AUTHENTICODE_ERROR_NOT_OPEN;
        if (SignatureCount() == 0) return AUTHENTICODE_ERROR_NOTHING_TO_SAVE;
        FSubject->WriteSignature(FOuterSignature.empty()
                                     ? EncodeSignedData()
                                     : NestSignature(FOuterSignature, EncodeSignedData()));
    }
    Clear();
    return AUTHENTICODE_ERROR_SUCCESS;
}

int TQoAuthenticodeSigner::NestInExistingSignature() {
    FOuterSignature.clear();
    if (!FSubject || !FSubject->HasSignature()) return AUTHENTICODE_ERROR_SUCCESS;
    std::vector<ByteArray> entries;
    if (FSubject->ReadSignatures(entries) != 0 || entries.empty())
        return AUTHENTICODE_ERROR_MALFORMED;
    try {
        // An entry may carry zero padding after the signed data.
        const TKvAsn1Element first = Asn1ReadFirst(entries.front());
        FOuterSignature.assign(first.Raw.begin(), first.Raw.end());
    } catch (const EKorvaneError&) {
        return AUTHENTICODE_ERROR_MALFORMED;
    }
    if (!CanNestSignature(FOuterSignature)) {
        FOuterSignature.clear();
        return AUTHENTICODE_ERROR_MALFORMED;
    }
    return AUTHENTICODE_ERROR_SUCCESS;
}

void TQoAuthenticodeSigner::Clear() {
    FOuterSignature.clear();
    FSubject.reset();
    FCMSMessage = FreshMessage();
    FContent.clear();
}

}  // namespace tessary
