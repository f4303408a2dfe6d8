#include "authenticode/authenticode_verifier.h"

#include <algorithm>

#include "asn1/asn1_encoding.h"
#include "asn1/der_reader.h"
#include "asn1/tag_access.h"
#include "authenticode/signer_info_check.h"
#include "cms/timestamp_token.h"
#include "crypto/hash/hash_function.h"
#include "util/errors.h"

namespace tessary {

namespace {

// The contentType signed attribute, when there is one, names the content: SpcIndirectData, or
// PKCS#7 data as some signers wrote it and Windows accepts.
bool ContentTypeAttributeFits(const TQoPKCS7Signer& signer) {
    const TQoPKCS7Attributes& attributes = signer.AuthenticatedAttributes();
    const int index = attributes.FindAttribute(OID_CONTENT_TYPE);
    if (index < 0) return true;
    const std::vector<ByteArray>& values = *attributes.GetValues(index);
    if (values.size() != 1) return false;
    uint8_t tag = 0;
    const ByteArray oid = Asn1ParseSimple(values.front(), tag);
    return tag == tags::OBJECT_ID &&
           (SameBytes(oid, OID_SPC_INDIRECT_DATA) || SameBytes(oid, OID_PKCS7_DATA));
}

}  // namespace

TQoAuthenticodeVerifier::TQoAuthenticodeVerifier() = default;

TQoAuthenticodeVerifier::~TQoAuthenticodeVerifier() { CloseFile(); }

int TQoAuthenticodeVerifier::OpenFile(const std::string& fileName, bool openReadOnly) {
    return Open(nullptr, fileName, openReadOnly);
}

int TQoAuthenticodeVerifier::OpenStream(TQoStream& stream, bool openReadOnly) {
    return Open(&stream, {}, openReadOnly);
}

int TQoAuthenticodeVerifier::Open(TQoStream* stream, const std::string& fileName,
                                  bool openReadOnly) {
    CloseFile();
    int result = stream ? FImage.OpenStream(*stream, openReadOnly, ppVerify)
                        : FImage.OpenFile(fileName, openReadOnly, ppVerify);
    if (result != 0) return result;
    // The table is sound for removal: it lies after the image (checked at open) and ends the
    // file.
    FTableSound = int64_t{FImage.CertTableOffset()} + FImage.CertTableSize() == FImage.FileSize();
    result = CatchToCode(AUTHENTICODE_ERROR_GENERAL, [&] { return LoadSignature(); });
    if (result == 0) return 0;
    const bool keepForRemoval = FTableSound && !openReadOnly &&
                                (result == AUTHENTICODE_ERROR_MALFORMED ||
                                 result == AUTHENTICODE_ERROR_UNSUPPORTED_DIGEST ||
                                 result == AUTHENTICODE_ERROR_DIGEST_SIZE);
    if (!keepForRemoval) {
        CloseFile();
        return result;
    }
    FMessage.reset();
    FContent.clear();
    FDigest.clear();
    FActualDigest.clear();
    FActualChecksum = 0;
    FDigestAlgorithm = acMD5;
    return result;
}

int TQoAuthenticodeVerifier::LoadSignature() {
    ByteArray table;
    if (int result = FImage.ReadCertificateTable(table); result != 0) return result;
    ByteView entry;
    if (TQoPEImage::ParseCertificateEntry(table, entry) != 0) return AUTHENTICODE_ERROR_MALFORMED;
    // The signature is one DER ContentInfo; what follows it up to the end of the entry is
    // padding, zeros only.
    ByteView signedData;
    try {
        signedData = Asn1ReadFirst(entry).Raw;
    } catch (const EQoASN1Error&) {
        return AUTHENTICODE_ERROR_MALFORMED;
    }
    const ByteView padding = entry.subspan(signedData.size());
    if (std::any_of(padding.begin(), padding.end(), [](uint8_t b) { return b != 0; }))
        return AUTHENTICODE_ERROR_MALFORMED;
    auto message = std::make_unique<TQoPKCS7Message>();
    if (message->LoadFromBuffer(signedData) != 0 || !message->ReceivedAsDER() ||
        message->ContentType() != ctSignedData)
        return AUTHENTICODE_ERROR_MALFORMED;
    TQoPKCS7SignedData& data = message->SignedData();
    // The content is the SpcIndirectDataContent SEQUENCE itself, not an OCTET STRING of it:
    // that is what the message digest of an Authenticode signature covers.
    if (!SameBytes(data.ContentType(), OID_SPC_INDIRECT_DATA) || data.ContentPartCount() != 1 ||
        !data.IsMultipart())
        return AUTHENTICODE_ERROR_MALFORMED;
    // A signature written with the content as one definite-length element; the stored
    // padding after the encoding is zeros.
    const ByteArray content = data.Content();
    TKvSpcIndirectData spc;
    if (int result = ParseSpcIndirectDataContent(content, spc); result != 0) return result;
    FDigestAlgorithm = spc.DigestAlgorithm;
    FDigest = spc.Digest;
    TKvVerifyingImageDigest computed;
    if (int result = ComputeVerifyingImageDigest(FImage, spc.DigestAlgorithmOID, computed);
        result != 0)
        return result;
    FActualDigest = computed.ActualDigest;
    FActualChecksum = computed.ActualChecksum;
    FBaseChecksum = computed.BaseChecksum;
    FContent = content;
    FMessage = std::move(message);
    return AUTHENTICODE_ERROR_SUCCESS;
}

void TQoAuthenticodeVerifier::CloseFile() {
    FImage.Close();
    FMessage.reset();
    FContent.clear();
    FActualChecksum = 0;
    FActualDigest.clear();
    ChecksumInit(FBaseChecksum);
    FDigest.clear();
    FDigestAlgorithm = acMD5;
    FTableSound = false;
}

int TQoAuthenticodeVerifier::RemoveAuthenticode() {
    if (FImage.IsOpen() && FImage.ReadOnly()) return AUTHENTICODE_ERROR_CANNOT_REMOVE;
    if (!FImage.IsOpen()) return AUTHENTICODE_ERROR_NOT_OPEN;
    if (FImage.CertTableOffset() == 0) return AUTHENTICODE_ERROR_NO_SIGNATURE;
    if (!FTableSound) return AUTHENTICODE_ERROR_TABLE_NOT_AT_END;
    // Without a loaded signature the base checksum is made here: everything before the table
    // but the checksum field and the directory entry.
    TChecksumContext base = FBaseChecksum;
    if (!FMessage) {
        ChecksumInit(base);
        const auto feed = [&](ByteView piece) { ChecksumUpdate(base, piece); };
        const int64_t field = FImage.ChecksumFieldOffset(),
                      directory = FImage.CertDirectoryOffset();
        if (!FImage.ReadRegion(0, field, feed) || !FImage.ReadRegion(field + 4, directory, feed) ||
            !FImage.ReadRegion(directory + 8, FImage.CertTableOffset(), feed))
            return AUTHENTICODE_ERROR_IO;
    }
    const int result = FImage.RemoveCertificateTable(base);
    if (result == 0) CloseFile();
    return result;
}

int TQoAuthenticodeVerifier::SignatureCount() const {
    return FMessage ? FMessage->SignedData().SignerCount() : 0;
}

TQoPKCS7Signer* TQoAuthenticodeVerifier::GetSignature(int index) {
    if (!FMessage || index < 0 || index >= SignatureCount()) return nullptr;
    return FMessage->SignedData().GetSigner(index);
}

TQoMemoryCertStorage* TQoAuthenticodeVerifier::Certificates() {
    return FMessage ? &FMessage->SignedData().Certificates() : nullptr;
}

int TQoAuthenticodeVerifier::VerifySignature(int index) {
    if (!FMessage) return AUTHENTICODE_ERROR_NO_SIGNATURE;
    if (!SameBytes(FDigest, FActualDigest)) return AUTHENTICODE_ERROR_MALFORMED;
    TQoPKCS7Signer* signature = GetSignature(index);
    if (signature == nullptr) return AUTHENTICODE_ERROR_BAD_INDEX;
    return CatchToCode(AUTHENTICODE_ERROR_GENERAL, [&] {
        // The message digest covers the content octets of the SpcIndirectDataContent.
        const int result = VerifySignerInfo(*signature, Asn1ReadExact(FContent).Content,
                                            FMessage->SignedData().Certificates(), FCertStorage);
        if (result != 0)
            return result == AUTHENTICODE_ERROR_UNSUPPORTED_DIGEST ? AUTHENTICODE_ERROR_MALFORMED
                                                                   : result;
        return ContentTypeAttributeFits(*signature) ? AUTHENTICODE_ERROR_SUCCESS
                                                    : AUTHENTICODE_ERROR_BAD_SIGNATURE;
    });
}

bool TQoAuthenticodeVerifier::GetSignatureInfo(int index, std::string& description,
                                               std::string& url, TDateTime& time,
                                               std::optional<TKvTSTInfo>& trustedTimestamp) {
    description.clear();
    url.clear();
    time = 0;
    trustedTimestamp.reset();
    TQoPKCS7Signer* signature = GetSignature(index);
    if (signature == nullptr || signature->AuthenticatedAttributes().Count() == 0) return false;
    time = GetTimestamp(index);
    trustedTimestamp = GetTrustedTimestamp(index);
    const TQoPKCS7Attributes& attributes = signature->AuthenticatedAttributes();
    const auto* values = attributes.GetValues(attributes.FindAttribute(OID_SPC_SP_OPUS_INFO));
    if (values == nullptr || values->empty()) return true;
    return ParseSpcSpOpusInfo(values->front(), description, url);
}

TDateTime TQoAuthenticodeVerifier::GetTimestamp(int index) {
    TQoPKCS7Signer* signature = GetSignature(index);
    if (signature == nullptr) return 0;
    const TQoPKCS7Attributes& attributes = signature->UnauthenticatedAttributes();
    for (int i = 0; i < attributes.Count(); ++i) {
        if (!SameBytes(attributes.GetAttribute(i), OID_COUNTERSIGNATURE)) continue;
        for (const ByteArray& value : *attributes.GetValues(i)) {
            try {
                TQoPKCS7Signer counter;
                if (counter.LoadFromBytes(value) != 0) continue;
                const TQoPKCS7Attributes& signedAttributes = counter.AuthenticatedAttributes();
                const auto* times =
                    signedAttributes.GetValues(signedAttributes.FindAttribute(OID_SIGNING_TIME));
                if (times == nullptr || times->empty()) continue;
                if (VerifySignerInfo(counter, signature->EncryptedDigest(),
                                     FMessage->SignedData().Certificates(), FCertStorage) != 0)
                    continue;
                TQoASN1ConstrainedTag timeRoot;
                if (!tags::LoadSingle(timeRoot, times->front())) continue;
                const auto* t = tags::AnyPrimitive(&timeRoot, 0);
                if (t != nullptr) return Asn1ReadTime(*t);
            } catch (const std::exception& e) {
                if (ExceptionFilter().HandleException(e)) throw;
            }
        }
    }
    return 0;
}

namespace {

// The RFC 3161 tokens of a signature: the first value of each timestamp attribute, in order.
std::vector<const ByteArray*> TrustedTimestampTokens(const TQoPKCS7Signer& signature) {
    const ByteArray type = TextToOid(kRFC3161TimestampAttribute);
    const TQoPKCS7Attributes& attributes = signature.UnauthenticatedAttributes();
    std::vector<const ByteArray*> tokens;
    for (int i = 0; i < attributes.Count(); ++i) {
        const auto* values = attributes.GetValues(i);
        if (SameBytes(attributes.GetAttribute(i), type) && !values->empty())
            tokens.push_back(&values->front());
    }
    return tokens;
}

}  // namespace

TKvTimestampTokenCheck TQoAuthenticodeVerifier::CheckToken(const TQoPKCS7Signer& signature,
                                                           ByteView token) const {
    TQoMessageVerifier verifier;
    verifier.SetCertStorage(FCertStorage);
    TKvTimestampTokenCheckOptions options;
    options.StampedValue = signature.EncryptedDigest();
    return CheckTimestampToken(verifier, token, options);
}

const ByteArray* TQoAuthenticodeVerifier::FindTrustedTimestamp(int index, TKvTSTInfo& info) {
    TQoPKCS7Signer* signature = GetSignature(index);
    if (signature == nullptr) return nullptr;
    for (const ByteArray* token : TrustedTimestampTokens(*signature)) {
        TKvTimestampTokenCheck check = CheckToken(*signature, *token);
        if (check.Result == 0 && check.Info) {
            info = std::move(*check.Info);
            return token;
        }
    }
    return nullptr;
}

std::optional<TKvTimestampTokenCheck> TQoAuthenticodeVerifier::CheckTrustedTimestamp(int index) {
    TQoPKCS7Signer* signature = GetSignature(index);
    if (signature == nullptr) return std::nullopt;
    const std::vector<const ByteArray*> tokens = TrustedTimestampTokens(*signature);
    if (tokens.empty()) return std::nullopt;
    return CheckToken(*signature, *tokens.front());
}

std::optional<TKvTSTInfo> TQoAuthenticodeVerifier::GetTrustedTimestamp(int index) {
    TKvTSTInfo info;
    if (FindTrustedTimestamp(index, info) == nullptr) return std::nullopt;
    return info;
}

std::unique_ptr<TQoClientTSPInfo> TQoAuthenticodeVerifier::GetTrustedTimestampInfo(int index) {
    TKvTSTInfo info;
    const ByteArray* token = FindTrustedTimestamp(index, info);
    if (token == nullptr) return nullptr;
    auto client = std::make_unique<TQoClientTSPInfo>();
    try {
        if (client->ParseCMS(*token) != 0) return nullptr;
    } catch (const std::exception& e) {
        if (ExceptionFilter().HandleException(e)) throw;
        return nullptr;
    }
    return client;
}

}  // namespace tessary
