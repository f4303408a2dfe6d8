// The PKCS#7 codec: a ContentInfo (DER or BER, optionally Base64 text) read into an object
// model of data, SignedData with its signers, or EncryptedData, and SignedData written back.
// Reading is exact (TQoDerReader): every field where the syntax puts it and nothing after the
// last one, a fault anywhere failing the whole read, and the encodings a signature covers kept
// as they were received. DER is read first, and read strictly: besides the DER forms, every
// field as this codec writes it (the smallest version INTEGER, a SignerInfo version that fits
// its signer identifier, no empty attribute list), so that a message read as DER is written
// back to the same octets. Input that is not is read by the BER rules (indefinite lengths,
// long length forms, the looser fields) and ReceivedAsDER() then tells so.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "asn1/der_reader.h"
#include "cms/pkcs7_attributes.h"
#include "pki/pkcs7/pkcs7_content.h"
#include "pki/storage/memory_cert_storage.h"
#include "pki/storage/memory_crl_storage.h"
#include "util/byte_array.h"
#include "util/stream.h"

namespace tessary {

enum TKvPKCS7ContentType : int {
    ctData,
    ctSignedData,
    ctEnvelopedData,
    ctSignedAndEnvelopedData,
    ctDigestedData,
    ctEncryptedData,
    ctAuthenticatedData,
    ctCompressedData,
    ctTimestampedData,
    ctUnknown
};

// The object identifier content bytes of a content type (empty for ctUnknown).
const ByteArray& PKCS7ContentTypeOid(TKvPKCS7ContentType type);

class TQoPKCS7Message;

// One SignerInfo.
class TQoPKCS7Signer {
  public:
    TQoPKCS7Signer() = default;
    TQoPKCS7Signer(const TQoPKCS7Signer&) = delete;
    TQoPKCS7Signer& operator=(const TQoPKCS7Signer&) = delete;

    void Reset();
    // Copies every field; attribute lists are appended to (use on fresh signers).
    void Assign(const TQoPKCS7Signer& source);

    int32_t Version() const { return FVersion; }
    void SetVersion(int32_t v) { FVersion = v; }
    TQoPKCS7Issuer& Issuer() { return FIssuer; }
    const TQoPKCS7Issuer& Issuer() const { return FIssuer; }
    const ByteArray& DigestAlgorithm() const { return FDigestAlgorithm; }
    void SetDigestAlgorithm(ByteView oid) { FDigestAlgorithm.assign(oid.begin(), oid.end()); }
    const ByteArray& DigestAlgorithmParams() const { return FDigestAlgorithmParams; }
    void SetDigestAlgorithmParams(ByteView p) { FDigestAlgorithmParams.assign(p.begin(), p.end()); }
    TQoPKCS7Attributes& AuthenticatedAttributes() { return FAuthenticatedAttributes; }
    const TQoPKCS7Attributes& AuthenticatedAttributes() const { return FAuthenticatedAttributes; }
    TQoPKCS7Attributes& UnauthenticatedAttributes() { return FUnauthenticatedAttributes; }
    const TQoPKCS7Attributes& UnauthenticatedAttributes() const {
        return FUnauthenticatedAttributes;
    }
    const ByteArray& DigestEncryptionAlgorithm() const { return FDigestEncryptionAlgorithm; }
    void SetDigestEncryptionAlgorithm(ByteView oid) {
        FDigestEncryptionAlgorithm.assign(oid.begin(), oid.end());
    }
    const ByteArray& DigestEncryptionAlgorithmParams() const {
        return FDigestEncryptionAlgorithmParams;
    }
    void SetDigestEncryptionAlgorithmParams(ByteView p) {
        FDigestEncryptionAlgorithmParams.assign(p.begin(), p.end());
    }
    const ByteArray& EncryptedDigest() const { return FEncryptedDigest; }
    void SetEncryptedDigest(ByteView v) { FEncryptedDigest.assign(v.begin(), v.end()); }
    // The DER of the signed attributes as a SET (first byte 0x31): the bytes a signature covers.
    const ByteArray& AuthenticatedAttributesPlain();
    // The signed attributes exactly as received, with the SET identifier in place of [0]:
    // what a signature read from outside is checked over. Empty for a signer made here.
    const ByteArray& AuthenticatedAttributesAsReceived() const {
        return FAuthenticatedAttributesAsReceived;
    }
    void SetAuthenticatedAttributesPlain(ByteView v) {
        FAuthenticatedAttributesPlain.assign(v.begin(), v.end());
    }
    const ByteArray& EncodedValue() const { return FEncodedValue; }
    const ByteArray& ArchivalEncodedValue() const { return FArchivalEncodedValue; }
    bool WriteNullInDigestEncryptionAlgID() const { return FWriteNullInDigestEncryptionAlgID; }
    void SetWriteNullInDigestEncryptionAlgID(bool v) { FWriteNullInDigestEncryptionAlgID = v; }

    // Optionally sorts the signed attributes, then rebuilds AuthenticatedAttributesPlain.
    void RecalculateAuthenticatedAttributes(bool reorder = false);
    // Encodes the signer and reads it back, refreshing every cached encoding.
    void Recalculate();

    // The SignerInfo SEQUENCE as written.
    ByteArray Encode();
    // Reads a SignerInfo element read by reader; 0 or a PKCS#7 code.
    int LoadFromElement(const TQoDerReader& reader, const TKvAsn1Element& element);
    // Reads bytes that hold exactly one SignerInfo (a countersignature); 0, a PKCS#7 code, or
    // PKCS7_ERROR_INVALID_ASN_DATA when they are not one element by the rules given.
    int LoadFromBytes(ByteView signerInfo, TKvAsn1Rules rules = arDER);
    // The digest algorithm identifier as written (also in digestAlgorithms).
    ByteArray EncodeDigestAlgorithm() const;

  private:
    int ReadSignerIdentifier(const TQoDerReader& fields, const TKvAsn1Element& sid);
    int ReadSignedAttributes(const TQoDerReader& fields, const TKvAsn1Element& signedAttrs);
    int32_t FVersion = 1;
    TQoPKCS7Issuer FIssuer;
    ByteArray FDigestAlgorithm;
    ByteArray FDigestAlgorithmParams;
    TQoPKCS7Attributes FAuthenticatedAttributes;
    TQoPKCS7Attributes FUnauthenticatedAttributes;
    ByteArray FDigestEncryptionAlgorithm;
    ByteArray FDigestEncryptionAlgorithmParams;
    ByteArray FEncryptedDigest;
    ByteArray FAuthenticatedAttributesPlain;
    ByteArray FAuthenticatedAttributesAsReceived;
    ByteArray FEncodedValue;
    ByteArray FArchivalEncodedValue;
    bool FWriteNullInDigestEncryptionAlgID = true;
    bool FWriteNullInDigestAlgID = true;
};

class TQoPKCS7SignedData {
  public:
    explicit TQoPKCS7SignedData(TQoPKCS7Message* owner) : FOwner(owner) {}
    TQoPKCS7SignedData(const TQoPKCS7SignedData&) = delete;
    TQoPKCS7SignedData& operator=(const TQoPKCS7SignedData&) = delete;

    int32_t Version() const { return FVersion; }
    void SetVersion(int32_t v) { FVersion = v; }
    int AddSigner();
    bool RemoveSigner(int index);
    TQoPKCS7Signer* GetSigner(int index);
    int SignerCount() const { return static_cast<int>(FSignerList.size()); }
    TQoMemoryCertStorage& Certificates() { return FCertStorage; }
    TQoMemoryCRLStorage& CRLs() { return FCRLStorage; }
    TQoMemoryOCSPStorage& OCSPs() { return FOCSPStorage; }
    // The certificates of the set read that did not load and dropped out of Certificates(),
    // each with its place in the set (from 1) and why in words.
    struct TKvUnreadCertificate {
        int Index = 0;
        std::string Reason;
    };
    const std::vector<TKvUnreadCertificate>& UnreadCertificates() const {
        return FUnreadCertificates;
    }
    const ByteArray& EncodedCertificates() const { return FEncodedCertificates; }
    void SetEncodedCertificates(ByteView v) { FEncodedCertificates.assign(v.begin(), v.end()); }
    const ByteArray& EncodedCRLs() const { return FEncodedCRLs; }
    void SetEncodedCRLs(ByteView v) { FEncodedCRLs.assign(v.begin(), v.end()); }
    // The digestAlgorithms SET as read, written back when cached elements are preserved.
    const ByteArray& EncodedDigestAlgorithms() const { return FEncodedDigestAlgorithms; }
    const ByteArray& EnvelopedContentPrefix() const { return FEnvelopedContentPrefix; }
    const ByteArray& EnvelopedContentPostfix() const { return FEnvelopedContentPostfix; }
    const ByteArray& ContentType() const { return FContentType; }
    void SetContentType(ByteView oid) { FContentType.assign(oid.begin(), oid.end()); }

    // The encapsulated content as a list of parts whose concatenation is the content.
    void AddContentPart(ByteView bytes) { FContentParts.emplace_back(bytes.begin(), bytes.end()); }
    const ByteArray* GetContentPart(int index) const;
    int ContentPartCount() const { return static_cast<int>(FContentParts.size()); }
    void ClearContentParts() { FContentParts.clear(); }
    ByteArray Content() const;
    void SetContent(ByteView bytes);

    // Content of a known size read on demand instead of the content parts, so that writing
    // to a stream never holds it whole: reader(buffer, size, offset) delivers up to size bytes
    // from offset on. Encode reads it into memory.
    using TKvContentReader = std::function<int64_t(uint8_t* buffer, int64_t size, int64_t offset)>;
    void SetStreamedContent(int64_t size, TKvContentReader reader);
    void ClearStreamedContent();
    bool HasStreamedContent() const { return static_cast<bool>(FStreamedContentReader); }

    bool IsMultipart() const { return FIsMultipart; }
    const ByteArray& RawMultipartContent() const { return FRawMultipartContent; }
    bool PreserveCachedContent() const { return FPreserveCachedContent; }
    void SetPreserveCachedContent(bool v) { FPreserveCachedContent = v; }
    bool PreserveCachedElements() const { return FPreserveCachedElements; }
    void SetPreserveCachedElements(bool v) { FPreserveCachedElements = v; }

    // Rebuilds the cached certificate and CRL elements as the writer would emit them.
    void PreSerialize(bool serializeContent, bool serializeCertsAndCrls);
    // Where PreSerialize placed the content inside the encoded encapContentInfo.
    const ByteArray& SerializedContentInfo() const { return FCurrContentSerialization; }
    int64_t SerializedContentStart() const { return FCurrContentSerializationStartOffset; }
    int64_t SerializedContentEnd() const { return FCurrContentSerializationEndOffset; }

    // The SignedData SEQUENCE alone, without ContentInfo.
    ByteArray Encode(bool undefSize, bool implicitContent);
    void SaveToStream(TQoStream& stream);

    // Reads a SignedData element read by reader; 0 or a PKCS#7 code. undefSize receives
    // whether its SEQUENCE had an indefinite length.
    int LoadFromElement(const TQoDerReader& reader, const TKvAsn1Element& content, bool& undefSize);

  private:
    int ReadFields(TQoDerReader& fields);
    void ReadEncapContentInfo(const TQoDerReader& reader, const TKvAsn1Element& info);
    void ReadEncapContentParts(const TQoDerReader& reader, const TKvAsn1Element& info);
    void ReadCertificates(const TQoDerReader& reader, const TKvAsn1Element& list);
    void ReadCRLs(const TQoDerReader& reader, const TKvAsn1Element& list);
    ByteArray EncodeEncapContentInfo(bool undefSize, bool implicitContent, int64_t* contentStart,
                                     int64_t* contentEnd) const;
    ByteArray EncodeCertificates() const;
    ByteArray EncodeCRLs() const;
    ByteArray ReadStreamedContent() const;
    // The SignedData content before and after the encapContentInfo.
    ByteArray EncodeBeforeContentInfo() const;
    ByteArray EncodeAfterContentInfo();
    // Whether SaveToStream writes the streamed content piece by piece.
    bool CanStream() const;
    // Writes the ContentInfo around the streamed content, which is copied in bounded pieces.
    void SaveStreamed(TQoStream& stream, ByteView contentTypeElement, bool undefSize,
                      bool implicitContent);
    friend class TQoPKCS7Message;

    int32_t FVersion = 1;
    std::vector<std::unique_ptr<TQoPKCS7Signer>> FSignerList;
    TQoMemoryCertStorage FCertStorage;
    std::vector<TKvUnreadCertificate> FUnreadCertificates;
    TQoMemoryCRLStorage FCRLStorage;
    TQoMemoryOCSPStorage FOCSPStorage;
    TQoPKCS7Message* FOwner;
    ByteArray FEncodedCertificates;
    ByteArray FEncodedCRLs;
    ByteArray FEncodedDigestAlgorithms;
    ByteArray FEnvelopedContentPrefix;
    ByteArray FEnvelopedContentPostfix;
    ByteArray FContentType;
    std::vector<ByteArray> FContentParts;
    ByteArray FCurrContentSerialization;
    int64_t FCurrContentSerializationStartOffset = 0;
    int64_t FCurrContentSerializationEndOffset = 0;
    bool FIsMultipart = false;
    ByteArray FRawMultipartContent;
    ByteArray FRawEncapContentInfo;  // encapContentInfo as read, written back when preserved
    bool FPreserveCachedContent = false;
    bool FPreserveCachedElements = false;
    int64_t FStreamedContentSize = 0;
    TKvContentReader FStreamedContentReader;
};

class TQoPKCS7Message {
  public:
    TQoPKCS7Message();
    TQoPKCS7Message(const TQoPKCS7Message&) = delete;
    TQoPKCS7Message& operator=(const TQoPKCS7Message&) = delete;

    // Reads one ContentInfo (DER, BER, or Base64 text of one); 0 or a PKCS#7 code.
    int LoadFromBuffer(const void* buffer, int32_t size);
    int LoadFromBuffer(ByteView bytes) {
        return LoadFromBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    }
    // Reads count bytes (the rest when 0) from the stream.
    int LoadFromStream(TQoStream& stream, int64_t count = 0);
    // Whether the last message read met the strict DER rules throughout (false after a read by
    // the BER rules).
    bool ReceivedAsDER() const { return FReceivedAsDER; }
    void SaveToStream(TQoStream& stream);
    ByteArray Encode();
    void Reset();

    TKvPKCS7ContentType ContentType() const { return FContentType; }
    void SetContentType(TKvPKCS7ContentType type) { FContentType = type; }
    const ByteArray& Data() const { return FData; }
    void SetData(ByteView data) { FData.assign(data.begin(), data.end()); }
    bool UseImplicitContent() const { return FUseImplicitContent; }
    void SetUseImplicitContent(bool v) { FUseImplicitContent = v; }
    bool UseUndefSize() const { return FUseUndefSize; }
    void SetUseUndefSize(bool v) { FUseUndefSize = v; }
    bool NoOuterContentInfo() const { return FNoOuterContentInfo; }
    void SetNoOuterContentInfo(bool v) { FNoOuterContentInfo = v; }
    bool AllowUnknownContentTypes() const { return FAllowUnknownContentTypes; }
    void SetAllowUnknownContentTypes(bool v) { FAllowUnknownContentTypes = v; }
    const ByteArray& CustomContentType() const { return FCustomContentType; }
    void SetCustomContentType(ByteView oid) { FCustomContentType.assign(oid.begin(), oid.end()); }

    TQoPKCS7SignedData& SignedData() { return *FSignedData; }
    TQoPKCS7EncryptedData& EncryptedData() { return FEncryptedData; }

  private:
    // Reads one ContentInfo (or content, without outer ContentInfo) by the rules given.
    int Read(ByteView input, TKvAsn1Rules rules);
    int ReadContent(TKvPKCS7ContentType type, const TQoDerReader& reader,
                    const TKvAsn1Element* content);

    TKvPKCS7ContentType FContentType = ctData;
    ByteArray FData;
    bool FUseImplicitContent = false;
    bool FUseUndefSize = true;
    std::unique_ptr<TQoPKCS7SignedData> FSignedData;
    TQoPKCS7EncryptedData FEncryptedData;
    bool FNoOuterContentInfo = false;
    bool FAllowUnknownContentTypes = true;
    ByteArray FCustomContentType;
    bool FReceivedAsDER = true;
};

}  // namespace tessary
