#include "authenticode/authenticode_signer.h"

#include "asn1/asn1_encoding.h"
#include "asn1/asn1_tree.h"
#include "authenticode/authenticode_timestamp.h"
#include "authenticode/signer_info_check.h"
#include "crypto/algorithm_constants.h"
#include "crypto/hash_function.h"
#include "pki/public_key_crypto.h"
#include "pki/tag_access.h"
#include "platform/platform.h"
#include "util/date_time.h"
#include "util/errors.h"

namespace tessary {

namespace {

std::unique_ptr<TQoPKCS7Message> FreshMessage() {
    auto message = std::make_unique<TQoPKCS7Message>();
    message->SetContentType(ctSignedData);
    // DER throughout, the content written as the SpcIndirectDataContent itself.
    message->SetUseUndefSize(false);
    message->SetUseImplicitContent(true);
    message->SignedData().SetVersion(1);
    return message;
}

ByteArray Digest(ByteView hashOID, ByteView data) {
    TQoHashFunction hash(hashOID);
    hash.Update(data);
    return hash.Finish();
}

// SigningCertificate { certs SEQUENCE OF ESSCertID { certHash (SHA-1), IssuerSerial {
// GeneralNames { directoryName [4] issuer }, serialNumber } } }.
ByteArray SigningCertificateValue(const TQoX509Certificate& certificate) {
    const ByteArray issuerSerial = Asn1WriteSequence(
        {Asn1WriteSequence({Asn1WriteConstructed(0xA4, {certificate.IssuerRDN().SaveToBytes()})}),
         certificate.WriteSerialNumber()});
    const ByteArray certId =
        Asn1WriteSequence({Asn1WriteOctetString(certificate.GetHashSHA1()), issuerSerial});
    return Asn1WriteSequence({Asn1WriteSequence({certId})});
}

void SetAttribute(TQoPKCS7Attributes& attributes, int index, ByteView oid, ByteView value) {
    attributes.SetAttribute(index, oid);
    attributes.GetValues(index)->assign(1, ByteArray(value.begin(), value.end()));
}

}  // namespace

TQoAuthenticodeSigner::TQoAuthenticodeSigner() : FMessage(FreshMessage()) {}

TQoAuthenticodeSigner::~TQoAuthenticodeSigner() { Clear(); }

int TQoAuthenticodeSigner::OpenFile(const std::string& fileName) { return Open(nullptr, fileName); }

int TQoAuthenticodeSigner::OpenStream(TQoStream& stream) { return Open(&stream, {}); }

int TQoAuthenticodeSigner::Open(TQoStream* stream, const std::string& fileName) {
    CloseFile(false);
    const TKvPEOpenPurpose purpose = FReplaceExistingSignature ? ppReplace : ppSign;
    const int result = stream ? FImage.OpenStream(*stream, false, purpose)
                              : FImage.OpenFile(fileName, false, purpose);
    if (result != 0) Clear();
    return result;
}

bool TQoAuthenticodeSigner::AddAuthenticode(TKvAuthenticodeDigestAlgorithm digestAlgorithm) {
    FContent.clear();
    const ByteArray hashOID = AuthenticodeDigestAlgorithmToOID(digestAlgorithm);
    if (!FImage.IsOpen() || hashOID.empty() || !TQoHashFunction::IsAlgorithmSupported(hashOID))
        return false;
    ByteArray digest;
    if (ComputeSigningImageDigest(FImage, hashOID, digest) != 0) return false;
    try {
        FContent = BuildSpcIndirectDataContent(hashOID, digest);
        TQoPKCS7SignedData& data = FMessage->SignedData();
        data.ClearContentParts();
        data.AddContentPart(FContent);
        data.SetContentType(OID_SPC_INDIRECT_DATA);
        data.SetVersion(1);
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
    if (!signer->PrivateKeyExists()) return AUTHENTICODE_ERROR_NO_PRIVATE_KEY;
    const ByteArray hashOID = AuthenticodeDigestAlgorithmToOID(algorithm);
    if (hashOID.empty() || !TQoHashFunction::IsAlgorithmSupported(hashOID))
        return AUTHENTICODE_ERROR_UNSUPPORTED_DIGEST;

    TQoPKCS7SignedData& data = FMessage->SignedData();
    const int index = data.AddSigner();
    try {
        TQoPKCS7Signer& signature = *data.GetSigner(index);
        signature.Issuer().SetIssuerType(itIssuerAndSerialNumber);
        signature.Issuer().Issuer().LoadFromBytes(signer->IssuerRDN().SaveToBytes());
        signature.Issuer().SetSerialNumber(signer->SerialNumber());
        signature.SetDigestAlgorithm(hashOID);
        signature.SetDigestEncryptionAlgorithm(OID_RSA_ENCRYPTION);

        // The message digest covers the content octets of the SpcIndirectDataContent, without
        // its identifier and length.
        const ByteArray messageDigest = Digest(hashOID, ElementContent(FContent));
        TQoPKCS7Attributes& attributes = signature.AuthenticatedAttributes();
        attributes.SetCount(6);
        SetAttribute(attributes, 0, OID_CONTENT_TYPE, Asn1WriteOID(OID_PKCS7_DATA));
        SetAttribute(attributes, 1, OID_SPC_STATEMENT_TYPE, BuildSpcStatementType(FStatementType));
        SetAttribute(attributes, 2, OID_SIGNING_TIME,
                     Asn1WriteUTCTime(FormatUtcTime(false, platform::NowUtc())));
        SetAttribute(attributes, 3, OID_MESSAGE_DIGEST, Asn1WriteOctetString(messageDigest));
        SetAttribute(attributes, 4, OID_SPC_SP_OPUS_INFO, BuildSpcSpOpusInfo(description, url));
        SetAttribute(attributes, 5, OID_SIGNING_CERTIFICATE, SigningCertificateValue(*signer));
        signature.RecalculateAuthenticatedAttributes(true);

        if (addSigner) AddCertificate(*signer);

        TQoRSAPublicKeyCrypto crypto;
        crypto.SetKeyMaterial(signer->KeyMaterial());
        crypto.SetInputIsHash(true);
        crypto.SetHashAlgorithm(OIDToDigestAlgorithm(hashOID));
        signature.SetEncryptedDigest(
            crypto.SignDetached(Digest(hashOID, signature.AuthenticatedAttributesPlain())));

        int result = AUTHENTICODE_ERROR_SUCCESS;
        if (addTimestamp)
            result = trustedTimestamp ? AddTrustedTimestamp(signature, hashOID)
                                      : AUTHENTICODE_ERROR_TIMESTAMP_FAILED;
        if (result != 0) data.RemoveSigner(index);
        return result;
    } catch (...) {
        data.RemoveSigner(index);
        throw;
    }
}

int TQoAuthenticodeSigner::AddTrustedTimestamp(TQoPKCS7Signer& signature,
                                               const ByteArray& hashOID) {
    const ByteArray request = Digest(hashOID, signature.EncryptedDigest());
    ByteArray reply;
    bool succeeded = false;
    if (FOnTimestampNeeded) {
        try {
            FOnTimestampNeeded(*this, request, reply, succeeded);
        } catch (const std::exception& e) {
            if (ExceptionFilter().HandleException(e)) throw;
            succeeded = false;
        }
    }
    if (!succeeded) return AUTHENTICODE_ERROR_TIMESTAMP_FAILED;
    // The reply must be exactly one token that stamps this signature and whose own signature
    // holds; it is stored as it came.
    TQoPKCS7Message token;
    TKvTimestampTokenInfo info;
    if (!ReadTimestampToken(reply, token, info) ||
        !TimestampStamps(info, signature.EncryptedDigest()))
        return AUTHENTICODE_ERROR_TIMESTAMP_FAILED;
    TQoASN1ConstrainedTag root;
    if (!tags::LoadSingle(root, reply) ||
        root.GetField(0)->TagSize() != static_cast<int64_t>(reply.size()))
        return AUTHENTICODE_ERROR_TIMESTAMP_FAILED;
    TQoPKCS7SignedData& tokenData = token.SignedData();
    if (VerifySignerInfo(*tokenData.GetSigner(0), tokenData.Content(), tokenData.Certificates(),
                         nullptr) != 0)
        return AUTHENTICODE_ERROR_TIMESTAMP_FAILED;
    TQoPKCS7Attributes& unsignedAttributes = signature.UnauthenticatedAttributes();
    unsignedAttributes.SetCount(1);
    SetAttribute(unsignedAttributes, 0, TextToOid(kRFC3161TimestampAttribute), reply);
    return AUTHENTICODE_ERROR_SUCCESS;
}

bool TQoAuthenticodeSigner::AddCertificate(const TQoX509Certificate& certificate) {
    TQoMemoryCertStorage& certificates = FMessage->SignedData().Certificates();
    if (!certificates.IsPresent(certificate)) certificates.Add(&certificate, false);
    return true;
}

int TQoAuthenticodeSigner::SignatureCount() const { return FMessage->SignedData().SignerCount(); }

ByteArray TQoAuthenticodeSigner::EncodeSignedData() { return FMessage->Encode(); }

int TQoAuthenticodeSigner::CloseFile(bool apply) {
    if (apply) {
        if (!FImage.IsOpen()) return AUTHENTICODE_ERROR_NOT_OPEN;
        if (SignatureCount() == 0) return AUTHENTICODE_ERROR_NOTHING_TO_SAVE;
        FImage.AppendCertificateTable(EncodeSignedData());
    }
    Clear();
    return AUTHENTICODE_ERROR_SUCCESS;
}

void TQoAuthenticodeSigner::Clear() {
    FImage.Close();
    FMessage = FreshMessage();
    FContent.clear();
}

}  // namespace tessary
