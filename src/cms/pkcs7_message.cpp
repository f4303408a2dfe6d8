#include "cms/pkcs7_message.h"

#include <algorithm>
#include <optional>

#include "asn1/der_writer.h"
#include "asn1/tag_access.h"
#include "cms/cms_errors.h"
#include "util/errors.h"
#include "util/oid.h"

namespace tessary {

namespace {

void Append(ByteArray& out, ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// One of the elements a message written with UseUndefSize has around its content: the DER form,
// or the BER indefinite form (0x80 ... 00 00) that the DER writer has none of.
ByteArray Wrap(uint8_t tagId, ByteView content, bool undefSize) {
    ByteArray out;
    DerAppendIdentifier(out, tagId);
    if (undefSize)
        out.push_back(0x80);
    else
        DerAppendLength(out, content.size());
    Append(out, content);
    if (undefSize) out.insert(out.end(), {0, 0});
    return out;
}

// The identifier and shortest definite length octets of an element of that length.
ByteArray Header(uint8_t tagId, int64_t length) {
    ByteArray out;
    DerAppendIdentifier(out, tagId);
    DerAppendLength(out, static_cast<uint64_t>(length));
    return out;
}

ByteArray Primitive(TKvAsn1Tag tag, ByteView content) {
    return DerBuild([&](TQoDerWriter<>& w) { w.Add(tag, content); });
}

// AlgorithmIdentifier as this codec writes it: the parameters kept as received, else NULL when
// asked for.
void AddAlgorithm(TQoDerWriter<>& w, ByteView oid, ByteView params, bool writeNull) {
    w.AddSequence([&](TQoDerWriter<>& a) {
        a.AddOid(oid);
        if (!params.empty())
            a.AddRaw(params);
        else if (writeNull)
            a.AddNull();
    });
}

// Raised inside the readers with the PKCS#7 code the read ends with.
struct TReadFailure {
    int Code;
};

// Runs a reading step: a fault of the DER reader becomes code.
template <class Work>
auto Expect(int code, Work&& work) {
    try {
        return work();
    } catch (const EQoASN1RestrictionViolationError&) {
        throw;
    } catch (const EQoASN1Error&) {
        throw TReadFailure{code};
    }
}

// AlgorithmIdentifier ::= SEQUENCE { algorithm OBJECT IDENTIFIER, parameters ANY OPTIONAL }:
// the identifier, the parameters element as received (empty when absent or NULL), and
// whether the SEQUENCE had a second element.
bool ReadAlgorithm(const TQoDerReader& reader, const TKvAsn1Element& element, ByteArray& oid,
                   ByteArray& params) {
    if (!element.Is(tags::SEQUENCE)) throw TReadFailure{PKCS7_ERROR_INVALID_ALGORITHM};
    return Expect(PKCS7_ERROR_INVALID_ALGORITHM, [&] {
        TQoDerReader fields = reader.Children(element);
        const ByteView id = fields.Next(tags::OBJECT_ID).Content;
        oid.assign(id.begin(), id.end());
        params.clear();
        const bool second = !fields.AtEnd();
        if (second) {
            const TKvAsn1Element p = fields.Next();
            if (!(p.Is(tags::NULL_TAG) && p.Content.empty()))
                params.assign(p.Raw.begin(), p.Raw.end());
        }
        fields.ExpectEnd();
        return second;
    });
}

// The octets of an OCTET STRING: its content, or (BER) the contents of its segments.
void AppendOctets(const TQoDerReader& reader, const TKvAsn1Element& element, ByteArray& out) {
    if (element.Class != 0 || element.TagNumber != tags::OCTET_STRING)
        throw TReadFailure{PKCS7_ERROR_INVALID_DATA};
    if (!element.Constructed) {
        Append(out, element.Content);
        return;
    }
    TQoDerReader segments = reader.Children(element);
    while (!segments.AtEnd()) AppendOctets(segments, segments.Next(), out);
}

// The header of an element as received (identifier and length octets).
ByteView HeaderOf(const TKvAsn1Element& element) { return element.Raw.first(element.HeaderSize()); }

// An element under construction around content that is written apart: the bytes before the
// content, the content's size, and the bytes after it.
struct TKvFrame {
    ByteArray Prefix;
    int64_t ContentSize = 0;
    ByteArray Suffix;
    int64_t Size() const {
        return static_cast<int64_t>(Prefix.size() + Suffix.size()) + ContentSize;
    }
};

// inner wrapped in an element with the given identifier, between before and after, written
// as Wrap would write it.
TKvFrame Around(uint8_t tagId, TKvFrame inner, bool undefSize, ByteView before = {},
                ByteView after = {}) {
    const int64_t length = static_cast<int64_t>(before.size() + after.size()) + inner.Size();
    TKvFrame out;
    out.Prefix = undefSize ? ByteArray{tagId, 0x80} : Header(tagId, length);
    Append(out.Prefix, before);
    Append(out.Prefix, inner.Prefix);
    out.ContentSize = inner.ContentSize;
    out.Suffix = std::move(inner.Suffix);
    Append(out.Suffix, after);
    if (undefSize) out.Suffix.insert(out.Suffix.end(), {0, 0});
    return out;
}

}  // namespace

const ByteArray& PKCS7ContentTypeOid(TKvPKCS7ContentType type) {
    static const ByteArray oids[] = {
        TextToOid("1.2.840.113549.1.7.1"),       TextToOid("1.2.840.113549.1.7.2"),
        TextToOid("1.2.840.113549.1.7.3"),       TextToOid("1.2.840.113549.1.7.4"),
        TextToOid("1.2.840.113549.1.7.5"),       TextToOid("1.2.840.113549.1.7.6"),
        TextToOid("1.2.840.113549.1.9.16.1.2"),  TextToOid("1.2.840.113549.1.9.16.1.9"),
        TextToOid("1.2.840.113549.1.9.16.1.31"), ByteArray(),
    };
    return oids[type];
}

// ---- signer ---------------------------------------------------------------------------------

void TQoPKCS7Signer::Reset() {
    FVersion = 1;
    FIssuer.Reset();
    FDigestAlgorithm.clear();
    FDigestAlgorithmParams.clear();
    FAuthenticatedAttributes.Clear();
    FUnauthenticatedAttributes.Clear();
    FDigestEncryptionAlgorithm.clear();
    FDigestEncryptionAlgorithmParams.clear();
    FEncryptedDigest.clear();
    FAuthenticatedAttributesPlain.clear();
    FAuthenticatedAttributesAsReceived.clear();
    FEncodedValue.clear();
    FArchivalEncodedValue.clear();
    FWriteNullInDigestEncryptionAlgID = true;
    FWriteNullInDigestAlgID = true;
}

void TQoPKCS7Signer::Assign(const TQoPKCS7Signer& source) {
    if (&source == this) return;
    FVersion = source.FVersion;
    FIssuer.Assign(source.FIssuer);
    FDigestAlgorithm = source.FDigestAlgorithm;
    FDigestAlgorithmParams = source.FDigestAlgorithmParams;
    source.FAuthenticatedAttributes.Copy(&FAuthenticatedAttributes);
    source.FUnauthenticatedAttributes.Copy(&FUnauthenticatedAttributes);
    FDigestEncryptionAlgorithm = source.FDigestEncryptionAlgorithm;
    FDigestEncryptionAlgorithmParams = source.FDigestEncryptionAlgorithmParams;
    FEncryptedDigest = source.FEncryptedDigest;
    FAuthenticatedAttributesPlain = source.FAuthenticatedAttributesPlain;
    FAuthenticatedAttributesAsReceived = source.FAuthenticatedAttributesAsReceived;
    FEncodedValue = source.FEncodedValue;
    FArchivalEncodedValue = source.FArchivalEncodedValue;
    FWriteNullInDigestEncryptionAlgID = source.FWriteNullInDigestEncryptionAlgID;
    FWriteNullInDigestAlgID = source.FWriteNullInDigestAlgID;
}

const ByteArray& TQoPKCS7Signer::AuthenticatedAttributesPlain() {
    if (FAuthenticatedAttributesPlain.empty() && FAuthenticatedAttributes.Count() > 0)
        FAuthenticatedAttributesPlain = FAuthenticatedAttributes.Encode(tags::SET);
    return FAuthenticatedAttributesPlain;
}

void TQoPKCS7Signer::RecalculateAuthenticatedAttributes(bool reorder) {
    if (reorder) FAuthenticatedAttributes.SortLexicographically();
    FAuthenticatedAttributesPlain.clear();
    if (FAuthenticatedAttributes.Count() > 0)
        FAuthenticatedAttributesPlain = FAuthenticatedAttributes.Encode(tags::SET);
}

ByteArray TQoPKCS7Signer::EncodeDigestAlgorithm() const {
    return DerBuild([&](TQoDerWriter<>& w) {
        AddAlgorithm(w, FDigestAlgorithm, FDigestAlgorithmParams, FWriteNullInDigestAlgID);
    });
}

ByteArray TQoPKCS7Signer::Encode() {
    FVersion = FIssuer.IssuerType() == itSubjectKeyIdentifier ? 3 : 1;
    return DerBuild([&](TQoDerWriter<>& w) {
        w.AddSequence([&](TQoDerWriter<>& info) {
            info.AddUint64(static_cast<uint64_t>(FVersion));
            if (FIssuer.IssuerType() == itSubjectKeyIdentifier)
                info.Add(TKvAsn1Tag::ContextPrimitive(0), FIssuer.SubjectKeyIdentifier());
            else
                info.AddRaw(FIssuer.EncodeIssuerAndSerialNumber());
            AddAlgorithm(info, FDigestAlgorithm, FDigestAlgorithmParams, FWriteNullInDigestAlgID);
            if (FAuthenticatedAttributes.Count() > 0)
                info.AddRaw(FAuthenticatedAttributes.Encode(tags::CONTEXT_0));
            AddAlgorithm(info, FDigestEncryptionAlgorithm, FDigestEncryptionAlgorithmParams,
                         FWriteNullInDigestEncryptionAlgID);
            info.AddOctetString(FEncryptedDigest);
            if (FUnauthenticatedAttributes.Count() > 0)
                info.AddRaw(FUnauthenticatedAttributes.Encode(tags::CONTEXT_1));
        });
    });
}

void TQoPKCS7Signer::Recalculate() {
    TQoPKCS7Signer copy;
    if (copy.LoadFromBytes(Encode()) != 0) return;
    Reset();
    Assign(copy);
}

int TQoPKCS7Signer::LoadFromBytes(ByteView signerInfo, TKvAsn1Rules rules) {
    Reset();
    try {
        TQoDerReader reader(signerInfo, rules);
        const TKvAsn1Element element = reader.Next();
        reader.ExpectEnd();
        return LoadFromElement(reader, element);
    } catch (const EQoASN1Error&) {
        return PKCS7_ERROR_INVALID_ASN_DATA;
    }
}

// SignerInfo ::= SEQUENCE { version, sid, digestAlgorithm, signedAttrs [0] IMPLICIT OPTIONAL,
//     signatureAlgorithm, signature OCTET STRING, unsignedAttrs [1] IMPLICIT OPTIONAL }
// The sid of a SignerInfo, and the version it calls for (1 for issuer and serial number, 3 for
// a key identifier).
int TQoPKCS7Signer::ReadSignerIdentifier(const TQoDerReader& fields, const TKvAsn1Element& sid) {
    if (sid.Is(tags::SEQUENCE)) {
        if (int r = FIssuer.LoadIssuerAndSerialNumber(fields, sid); r != 0) return r;
        FVersion = 1;
    } else if (sid.Is(tags::IMPLICIT_0)) {
        FIssuer.SetSubjectKeyIdentifier(sid.Content);
        FIssuer.SetIssuerType(itSubjectKeyIdentifier);
        FVersion = 3;
    } else {
        return -1;
    }
    return 0;
}

// The [0] signed attributes, kept as received under the SET tag: the bytes the signature covers.
int TQoPKCS7Signer::ReadSignedAttributes(const TQoDerReader& fields,
                                         const TKvAsn1Element& signedAttrs) {
    if (int r = FAuthenticatedAttributes.LoadFromElement(fields, signedAttrs); r != 0) return r;
    // An attribute list is never empty (SIZE (1..MAX)); an empty one is not written.
    if (fields.Rules() == arDER && FAuthenticatedAttributes.Count() == 0)
        return PKCS7_ERROR_INVALID_ATTRIBUTES;
    FAuthenticatedAttributesAsReceived.assign(signedAttrs.Raw.begin(), signedAttrs.Raw.end());
    FAuthenticatedAttributesAsReceived[0] = tags::SET;
    FAuthenticatedAttributesPlain = FAuthenticatedAttributesAsReceived;
    return 0;
}

int TQoPKCS7Signer::LoadFromElement(const TQoDerReader& reader, const TKvAsn1Element& element) {
    Reset();
    FEncodedValue.assign(element.Raw.begin(), element.Raw.end());
    try {
        if (!element.Is(tags::SEQUENCE)) return PKCS7_ERROR_INVALID_SIGNER_INFO;
        // Fewer than the five fields every SignerInfo has is a malformed one, whatever the
        // fields are.
        int count = 0;
        for (TQoDerReader all = reader.Children(element); !all.AtEnd(); all.Next()) ++count;
        if (count < 5) return PKCS7_ERROR_INVALID_SIGNER_INFO;
        TQoDerReader fields = reader.Children(element);
        const auto next = [&](auto... tagId) {
            return Expect(PKCS7_ERROR_INVALID_SIGNER_INFO, [&] {
                const TKvAsn1Element e = fields.Next(tagId...);
                Append(FArchivalEncodedValue, e.Raw);
                return e;
            });
        };
        const TKvAsn1Element version = next(tags::INTEGER);
        if (version.Content.size() != 1 ||
            (version.Content[0] != 0 && version.Content[0] != 1 && version.Content[0] != 3))
            return PKCS7_ERROR_INVALID_SIGNER_INFO_VERSION;

        if (int r = ReadSignerIdentifier(fields, next()); r != 0) return r;
        // In DER the version is the one the signer identifier calls for (1 for issuer and
        // serial number, 3 for a key identifier), the one this SignerInfo is written with.
        const bool der = fields.Rules() == arDER;
        if (der && version.Content[0] != FVersion) return PKCS7_ERROR_INVALID_SIGNER_INFO_VERSION;

        FWriteNullInDigestAlgID =
            ReadAlgorithm(fields, next(), FDigestAlgorithm, FDigestAlgorithmParams);

        if (fields.PeekIs(tags::CONTEXT_0))
            if (int r = ReadSignedAttributes(fields, next()); r != 0) return r;

        FWriteNullInDigestEncryptionAlgID = ReadAlgorithm(
            fields, next(), FDigestEncryptionAlgorithm, FDigestEncryptionAlgorithmParams);
        const TKvAsn1Element signature = next(tags::OCTET_STRING);
        FEncryptedDigest.assign(signature.Content.begin(), signature.Content.end());

        if (const auto unsignedAttrs = fields.NextIf(tags::CONTEXT_1)) {
            if (int r = FUnauthenticatedAttributes.LoadFromElement(fields, *unsignedAttrs); r != 0)
                return r;
            if (der && FUnauthenticatedAttributes.Count() == 0)
                return PKCS7_ERROR_INVALID_ATTRIBUTES;
        }
        if (!fields.AtEnd()) return PKCS7_ERROR_INVALID_SIGNER_INFO;
        return 0;
    } catch (const TReadFailure& failure) {
        return failure.Code;
    }
}

// ---- signed data ----------------------------------------------------------------------------

int TQoPKCS7SignedData::AddSigner() {
    FSignerList.push_back(std::make_unique<TQoPKCS7Signer>());
    return static_cast<int>(FSignerList.size()) - 1;
}

bool TQoPKCS7SignedData::RemoveSigner(int index) {
    if (index < 0 || index >= SignerCount()) return false;
    FSignerList.erase(FSignerList.begin() + index);
    return true;
}

TQoPKCS7Signer* TQoPKCS7SignedData::GetSigner(int index) {
    if (index < 0 || index >= SignerCount()) return nullptr;
    return FSignerList[static_cast<size_t>(index)].get();
}

const ByteArray* TQoPKCS7SignedData::GetContentPart(int index) const {
    if (index < 0 || index >= ContentPartCount()) return nullptr;
    return &FContentParts[static_cast<size_t>(index)];
}

ByteArray TQoPKCS7SignedData::Content() const {
    ByteArray out;
    for (const ByteArray& part : FContentParts) Append(out, part);
    return out;
}

void TQoPKCS7SignedData::SetContent(ByteView bytes) {
    FContentParts.clear();
    FContentParts.emplace_back(bytes.begin(), bytes.end());
}

void TQoPKCS7SignedData::SetStreamedContent(int64_t size, TKvContentReader reader) {
    FStreamedContentSize = size > 0 ? size : 0;
    FStreamedContentReader = std::move(reader);
}

void TQoPKCS7SignedData::ClearStreamedContent() {
    FStreamedContentSize = 0;
    FStreamedContentReader = nullptr;
}

ByteArray TQoPKCS7SignedData::ReadStreamedContent() const {
    ByteArray out(static_cast<size_t>(FStreamedContentSize));
    int64_t done = 0;
    while (done < FStreamedContentSize) {
        const int64_t got =
            FStreamedContentReader(out.data() + done, FStreamedContentSize - done, done);
        if (got <= 0) throw EQoCMSError(CMS_ERROR_UNEXPECTED_END_OF_DATA, "Unexpected end of data");
        done += got;
    }
    return out;
}

// SignedData ::= SEQUENCE { version, digestAlgorithms SET, encapContentInfo,
//     certificates [0] IMPLICIT OPTIONAL, crls [1] IMPLICIT OPTIONAL, signerInfos SET }
int TQoPKCS7SignedData::LoadFromElement(const TQoDerReader& reader, const TKvAsn1Element& content,
                                        bool& undefSize) {
    FEncodedCertificates.clear();
    FEncodedCRLs.clear();
    FEncodedDigestAlgorithms.clear();
    FSignerList.clear();
    FContentParts.clear();
    ClearStreamedContent();
    if (!content.Is(tags::SEQUENCE)) return PKCS7_ERROR_INVALID_SIGNED_DATA;
    undefSize = content.Indefinite;
    try {
        TQoDerReader fields = reader.Children(content);
        return ReadFields(fields);
    } catch (const TReadFailure& failure) {
        return failure.Code;
    }
}

int TQoPKCS7SignedData::ReadFields(TQoDerReader& fields) {
    const auto next = [&](auto... tagId) {
        return Expect(PKCS7_ERROR_INVALID_SIGNED_DATA, [&] { return fields.Next(tagId...); });
    };
    const TKvAsn1Element version = next(tags::INTEGER);
    if (fields.Rules() == arDER) {
        FVersion = static_cast<int32_t>(Expect(PKCS7_ERROR_INVALID_SIGNED_DATA_VERSION,
                                               [&] { return Asn1SmallInteger(version); }));
        if (FVersion >= 6) return PKCS7_ERROR_INVALID_SIGNED_DATA_VERSION;
    } else {
        // Only the last octet counts, as long as it is below 6.
        if (version.Content.empty() || version.Content.back() >= 6)
            return PKCS7_ERROR_INVALID_SIGNED_DATA_VERSION;
        FVersion = version.Content.back();
    }
    const TKvAsn1Element digests = next(tags::SET);
    FEncodedDigestAlgorithms.assign(digests.Raw.begin(), digests.Raw.end());
    ReadEncapContentInfo(fields, next(tags::SEQUENCE));
    if (const auto certs = fields.NextIf(tags::CONTEXT_0)) {
        ReadCertificates(fields, *certs);
        FEncodedCertificates.assign(certs->Raw.begin(), certs->Raw.end());
    }
    if (const auto crls = fields.NextIf(tags::CONTEXT_1)) {
        ReadCRLs(fields, *crls);
        FEncodedCRLs.assign(crls->Raw.begin(), crls->Raw.end());
    }
    const TKvAsn1Element infos = next();
    if (infos.Class != 0 || infos.TagNumber != 17) return PKCS7_ERROR_INVALID_SIGNED_DATA;
    if (!infos.Constructed) return PKCS7_ERROR_INVALID_SIGNER_INFOS;
    if (!fields.AtEnd()) return PKCS7_ERROR_INVALID_SIGNED_DATA;
    TQoDerReader list = fields.Children(infos);
    while (!list.AtEnd()) {
        TQoPKCS7Signer* signer = GetSigner(AddSigner());
        if (int r = signer->LoadFromElement(list, list.Next()); r != 0) return r;
    }
    return 0;
}

// EncapsulatedContentInfo ::= SEQUENCE { eContentType, eContent [0] EXPLICIT OPTIONAL }
void TQoPKCS7SignedData::ReadEncapContentInfo(const TQoDerReader& reader,
                                              const TKvAsn1Element& info) {
    FIsMultipart = false;
    FRawMultipartContent.clear();
    FEnvelopedContentPrefix.clear();
    FEnvelopedContentPostfix.clear();
    // A segment of a constructed OCTET STRING that is no OCTET STRING fails the SignedData.
    try {
        ReadEncapContentParts(reader, info);
    } catch (const TReadFailure&) {
        throw TReadFailure{PKCS7_ERROR_INVALID_SIGNED_DATA};
    }
}

void TQoPKCS7SignedData::ReadEncapContentParts(const TQoDerReader& reader,
                                               const TKvAsn1Element& info) {
    Expect(PKCS7_ERROR_INVALID_SIGNED_DATA, [&] {
        TQoDerReader fields = reader.Children(info);
        const TKvAsn1Element type = fields.Next(tags::OBJECT_ID);
        FContentType.assign(type.Content.begin(), type.Content.end());
        FRawEncapContentInfo.assign(info.Raw.begin(), info.Raw.end());
        const auto wrapper = fields.NextIf(tags::CONTEXT_0);
        fields.ExpectEnd();
        if (!wrapper) {
            FEnvelopedContentPrefix = FRawEncapContentInfo;
            return 0;
        }
        TQoDerReader wrapped = fields.Children(*wrapper);
        const TKvAsn1Element inner = wrapped.Next();
        wrapped.ExpectEnd();
        if (inner.Constructed) {
            FIsMultipart = true;
            FRawMultipartContent.assign(inner.Raw.begin(), inner.Raw.end());
            ByteArray joined;
            if (inner.Class == 0 && inner.TagNumber == tags::OCTET_STRING) {
                AppendOctets(wrapped, inner, joined);
                FContentParts.push_back(std::move(joined));
            } else {
                FContentParts.push_back(FRawMultipartContent);
            }
        } else {
            FContentParts.emplace_back(inner.Content.begin(), inner.Content.end());
        }
        // What comes before and after the content inside encapContentInfo; each indefinite
        // header closes with 00 00, the innermost first.
        for (const TKvAsn1Element* e : {&info, &*wrapper, &inner})
            if (e->Indefinite)
                FEnvelopedContentPostfix.insert(FEnvelopedContentPostfix.begin(), {0, 0});
        // The received headers, kept as they came.
        FEnvelopedContentPrefix.clear();
        for (ByteView part : {HeaderOf(info), type.Raw, HeaderOf(*wrapper), HeaderOf(inner)})
            Append(FEnvelopedContentPrefix, part);
        return 0;
    });
}

void TQoPKCS7SignedData::ReadCertificates(const TQoDerReader& reader, const TKvAsn1Element& list) {
    FCertStorage.Clear();
    FUnreadCertificates.clear();
    TQoDerReader items = reader.Children(list);
    for (int index = 1; !items.AtEnd(); ++index) {
        const TKvAsn1Element item = items.Next();
        TQoX509Certificate certificate;
        try {
            certificate.LoadFromBuffer(item.Raw);
        } catch (const EQoCertificateAlgorithmsDiffer&) {
            FUnreadCertificates.push_back(
                {index, "its two signature algorithm identifiers differ"});
            continue;
        } catch (const std::exception& e) {
            if (ExceptionFilter().HandleException(e)) throw;
            // Attribute certificates and unreadable ones drop out.
            FUnreadCertificates.push_back({index, "it does not read"});
            continue;
        }
        FCertStorage.Add(&certificate, true);
    }
}

void TQoPKCS7SignedData::ReadCRLs(const TQoDerReader& reader, const TKvAsn1Element& list) {
    static const ByteArray ocspOid = TextToOid("1.3.6.1.5.5.7.16.2");
    FCRLStorage.Clear();
    FOCSPStorage.Clear();
    TQoDerReader items = reader.Children(list);
    while (!items.AtEnd()) {
        const TKvAsn1Element item = items.Next();
        if (item.Is(tags::SEQUENCE)) {
            FCRLStorage.Add(item.Raw);
        } else if (item.Is(tags::CONTEXT_1)) {
            // [1] { OBJECT IDENTIFIER id-ri-ocsp-response, response }
            TQoDerReader other = items.Children(item);
            const auto id = other.NextIf(tags::OBJECT_ID);
            if (!id || !SameBytes(id->Content, ocspOid) || other.AtEnd()) continue;
            const TKvAsn1Element response = other.Next();
            if (other.AtEnd()) FOCSPStorage.Add(response.Raw);
        }
    }
}

ByteArray TQoPKCS7SignedData::EncodeEncapContentInfo(bool undefSize, bool implicitContent,
                                                     int64_t* contentStart,
                                                     int64_t* contentEnd) const {
    if (FPreserveCachedContent && !FRawMultipartContent.empty()) {
        if (contentStart) *contentStart = 0;
        if (contentEnd) *contentEnd = 0;
        return FRawEncapContentInfo;
    }
    const ByteArray& typeOid = FContentType.empty() ? PKCS7ContentTypeOid(ctData) : FContentType;
    ByteArray typeElement = Primitive(asn1tag::Oid, typeOid);
    ByteArray body = typeElement;
    const ByteArray* part = GetContentPart(0);
    ByteArray streamed;
    if (HasStreamedContent()) {
        streamed = ReadStreamedContent();
        part = &streamed;
    }
    int64_t start = 0, end = 0;
    if (part != nullptr && !part->empty()) {
        ByteArray wrapped;
        ByteArray wrapperHeader;
        if (implicitContent) {
            wrapped = Wrap(tags::CONTEXT_0, *part, undefSize);
            wrapperHeader = undefSize ? ByteArray{tags::CONTEXT_0, 0x80}
                                      : Header(tags::CONTEXT_0, static_cast<int64_t>(part->size()));
            start = static_cast<int64_t>(wrapperHeader.size());
        } else {
            ByteArray octets = Primitive(asn1tag::OctetString, *part);
            wrapped = Wrap(tags::CONTEXT_0, octets, undefSize);
            wrapperHeader = undefSize
                                ? ByteArray{tags::CONTEXT_0, 0x80}
                                : Header(tags::CONTEXT_0, static_cast<int64_t>(octets.size()));
            start = static_cast<int64_t>(wrapperHeader.size() + octets.size() - part->size());
        }
        start += static_cast<int64_t>(typeElement.size());
        end = start + static_cast<int64_t>(part->size());
        Append(body, wrapped);
    }
    ByteArray out = Wrap(tags::SEQUENCE, body, undefSize);
    const int64_t headerSize = undefSize ? 2 : static_cast<int64_t>(out.size() - body.size());
    if (contentStart) *contentStart = end > 0 ? start + headerSize : 0;
    if (contentEnd) *contentEnd = end > 0 ? end + headerSize : 0;
    return out;
}

ByteArray TQoPKCS7SignedData::EncodeCertificates() const {
    if (FCertStorage.Count() == 0) return {};
    // In storage order, each as it was read: not a sorted SET OF.
    return DerBuild([&](TQoDerWriter<>& w) {
        w.AddConstructed(TKvAsn1Tag::ContextConstructed(0), [&](TQoDerWriter<>& list) {
            for (int i = 0; i < FCertStorage.Count(); ++i)
                list.AddRaw(FCertStorage.GetCertificates(i)->Binary());
        });
    });
}

ByteArray TQoPKCS7SignedData::EncodeCRLs() const {
    static const ByteArray ocspOid = TextToOid("1.3.6.1.5.5.7.16.2");
    if (FCRLStorage.Count() == 0 && FOCSPStorage.Count() == 0) return {};
    const TKvAsn1Tag list = TKvAsn1Tag::ContextConstructed(1);
    return DerBuild([&](TQoDerWriter<>& w) {
        w.AddConstructed(list, [&](TQoDerWriter<>& items) {
            for (int i = 0; i < FCRLStorage.Count(); ++i) items.AddRaw(FCRLStorage.Get(i));
            for (int i = 0; i < FOCSPStorage.Count(); ++i)
                items.AddConstructed(list, [&](TQoDerWriter<>& other) {
                    other.AddOid(ocspOid);
                    other.AddRaw(FOCSPStorage.Get(i));
                });
        });
    });
}

void TQoPKCS7SignedData::PreSerialize(bool serializeContent, bool serializeCertsAndCrls) {
    if (serializeCertsAndCrls) {
        if (!(FPreserveCachedElements && !FEncodedCertificates.empty()))
            FEncodedCertificates = EncodeCertificates();
        if (!(FPreserveCachedElements && !FEncodedCRLs.empty())) FEncodedCRLs = EncodeCRLs();
    }
    if (serializeContent) {
        bool undef = FOwner ? FOwner->UseUndefSize() : false;
        bool implicit = FOwner ? FOwner->UseImplicitContent() : false;
        FCurrContentSerialization =
            EncodeEncapContentInfo(undef, implicit, &FCurrContentSerializationStartOffset,
                                   &FCurrContentSerializationEndOffset);
    }
}

ByteArray TQoPKCS7SignedData::EncodeBeforeContentInfo() const {
    ByteArray body = Primitive(asn1tag::Integer, ByteArray{static_cast<uint8_t>(FVersion & 0xFF)});
    // One digest algorithm per distinct identifier, in the order the signers first use them.
    std::vector<ByteArray> digests;
    for (const auto& signer : FSignerList) {
        ByteArray id = signer->EncodeDigestAlgorithm();
        if (std::find(digests.begin(), digests.end(), id) == digests.end()) digests.push_back(id);
    }
    if (FPreserveCachedElements && !FEncodedDigestAlgorithms.empty()) {
        Append(body, FEncodedDigestAlgorithms);
        return body;
    }
    TQoDerWriter<> w;
    w.AddConstructed(asn1tag::Set, [&](TQoDerWriter<>& set) {
        for (const ByteArray& d : digests) set.AddRaw(d);
    });
    Append(body, w.View());
    return body;
}

ByteArray TQoPKCS7SignedData::EncodeAfterContentInfo() {
    ByteArray body = FPreserveCachedElements && !FEncodedCertificates.empty()
                         ? FEncodedCertificates
                         : EncodeCertificates();
    Append(body, FPreserveCachedElements && !FEncodedCRLs.empty() ? FEncodedCRLs : EncodeCRLs());
    // In list order: the signers are not re-sorted.
    TQoDerWriter<> w;
    w.AddConstructed(asn1tag::Set, [&](TQoDerWriter<>& set) {
        for (auto& signer : FSignerList) set.AddRaw(signer->Encode());
    });
    Append(body, w.View());
    return body;
}

ByteArray TQoPKCS7SignedData::Encode(bool undefSize, bool implicitContent) {
    ByteArray body = EncodeBeforeContentInfo();
    Append(body, EncodeEncapContentInfo(undefSize, implicitContent, nullptr, nullptr));
    Append(body, EncodeAfterContentInfo());
    return Wrap(tags::SEQUENCE, body, undefSize);
}

bool TQoPKCS7SignedData::CanStream() const {
    return HasStreamedContent() && FStreamedContentSize > 0 &&
           !(FPreserveCachedContent && !FRawMultipartContent.empty());
}

void TQoPKCS7SignedData::SaveStreamed(TQoStream& stream, ByteView contentTypeElement,
                                      bool undefSize, bool implicitContent) {
    const ByteArray& typeOid = FContentType.empty() ? PKCS7ContentTypeOid(ctData) : FContentType;
    TKvFrame content;
    content.ContentSize = FStreamedContentSize;
    TKvFrame wrapped =
        implicitContent ? Around(tags::CONTEXT_0, std::move(content), undefSize)
                        : Around(tags::CONTEXT_0,
                                 Around(tags::OCTET_STRING, std::move(content), false), undefSize);
    TKvFrame encap =
        Around(tags::SEQUENCE, std::move(wrapped), undefSize, Primitive(asn1tag::Oid, typeOid));
    TKvFrame signedData = Around(tags::SEQUENCE, std::move(encap), undefSize,
                                 EncodeBeforeContentInfo(), EncodeAfterContentInfo());
    TKvFrame info =
        Around(tags::SEQUENCE, Around(tags::CONTEXT_0, std::move(signedData), undefSize), undefSize,
               contentTypeElement);

    stream.WriteBytes(info.Prefix);
    constexpr int64_t kPiece = 65536;
    ByteArray piece(static_cast<size_t>(std::min(kPiece, FStreamedContentSize)));
    for (int64_t done = 0; done < FStreamedContentSize;) {
        const int64_t want = std::min(kPiece, FStreamedContentSize - done);
        const int64_t got = FStreamedContentReader(piece.data(), want, done);
        if (got <= 0) throw EQoCMSError(CMS_ERROR_UNEXPECTED_END_OF_DATA, "Unexpected end of data");
        stream.WriteBuffer(piece.data(), got);
        done += got;
    }
    stream.WriteBytes(info.Suffix);
}

void TQoPKCS7SignedData::SaveToStream(TQoStream& stream) {
    stream.WriteBytes(Encode(FOwner ? FOwner->UseUndefSize() : false,
                             FOwner ? FOwner->UseImplicitContent() : false));
}

// ---- message --------------------------------------------------------------------------------

TQoPKCS7Message::TQoPKCS7Message() : FSignedData(std::make_unique<TQoPKCS7SignedData>(this)) {}

void TQoPKCS7Message::Reset() {
    FData.clear();
    FCustomContentType.clear();
    FReceivedAsDER = true;
}

int TQoPKCS7Message::LoadFromBuffer(const void* buffer, int32_t size) {
    Reset();
    ByteView input(static_cast<const uint8_t*>(buffer),
                   buffer != nullptr && size > 0 ? static_cast<size_t>(size) : 0);
    ByteArray decoded;
    if (DecodeBase64Input(input, decoded)) input = decoded;
    if (input.empty()) return PKCS7_ERROR_INVALID_ASN_DATA;
    if (input.size() > static_cast<size_t>(asn1MaxBufferLength))
        return PKCS7_ERROR_ASN_LIMIT_EXCEEDED;
    // DER first; what does not read as DER is read again by the BER rules, and the message
    // remembers that it was not DER.
    const int asDER = Read(input, arDER);
    if (asDER == 0 || asDER == PKCS7_ERROR_ASN_LIMIT_EXCEEDED) return asDER;
    const int asBER = Read(input, arBER);
    FReceivedAsDER = false;
    return asBER;
}

int TQoPKCS7Message::LoadFromStream(TQoStream& stream, int64_t count) {
    Reset();
    int64_t remaining = stream.Size() - stream.Position();
    if (count == 0 || count > remaining) count = remaining;
    if (count <= 0) return PKCS7_ERROR_INVALID_ASN_DATA;
    if (count > asn1MaxBufferLength) return PKCS7_ERROR_ASN_LIMIT_EXCEEDED;
    const ByteArray bytes = stream.ReadBytes(count);
    const int asDER = Read(bytes, arDER);
    if (asDER == 0 || asDER == PKCS7_ERROR_ASN_LIMIT_EXCEEDED) return asDER;
    FReceivedAsDER = false;
    return Read(bytes, arBER);
}

// ContentInfo ::= SEQUENCE { contentType OBJECT IDENTIFIER, content [0] EXPLICIT OPTIONAL }
int TQoPKCS7Message::Read(ByteView input, TKvAsn1Rules rules) {
    FData.clear();
    FCustomContentType.clear();
    try {
        TQoDerReader reader(input, rules);
        TKvAsn1Element first;
        try {
            first = reader.Next();
            reader.ExpectEnd();
        } catch (const EQoASN1RestrictionViolationError&) {
            return PKCS7_ERROR_ASN_LIMIT_EXCEEDED;
        } catch (const EQoASN1Error&) {
            return PKCS7_ERROR_INVALID_ASN_DATA;
        }
        if (FNoOuterContentInfo) return ReadContent(FContentType, reader, &first);

        ByteArray oid;
        std::optional<TKvAsn1Element> content;
        if (!first.Is(tags::SEQUENCE)) return PKCS7_ERROR_INVALID_CONTENT_INFO;
        TQoDerReader fields = reader.Children(first);
        try {
            const ByteView type = fields.Next(tags::OBJECT_ID).Content;
            oid.assign(type.begin(), type.end());
            if (const auto wrapper = fields.NextIf(tags::CONTEXT_0)) {
                TQoDerReader wrapped = fields.Children(*wrapper);
                content = wrapped.Next();
                wrapped.ExpectEnd();
            }
            fields.ExpectEnd();
        } catch (const EQoASN1Error&) {
            return PKCS7_ERROR_INVALID_CONTENT_INFO;
        }
        const TKvAsn1Element* element = content ? &*content : nullptr;
        for (int t = ctData; t < ctUnknown; ++t) {
            if (oid == PKCS7ContentTypeOid(static_cast<TKvPKCS7ContentType>(t))) {
                FContentType = static_cast<TKvPKCS7ContentType>(t);
                return ReadContent(FContentType, fields, element);
            }
        }
        if (!FAllowUnknownContentTypes) return PKCS7_ERROR_UNKNOWN_DATA_TYPE;
        FContentType = ctUnknown;
        FCustomContentType = oid;
        return ReadContent(ctUnknown, fields, element);
    } catch (const EQoASN1RestrictionViolationError&) {
        return PKCS7_ERROR_ASN_LIMIT_EXCEEDED;
    }
}

int TQoPKCS7Message::ReadContent(TKvPKCS7ContentType type, const TQoDerReader& reader,
                                 const TKvAsn1Element* content) {
    switch (type) {
        case ctData:
            if (content == nullptr) return 0;
            try {
                AppendOctets(reader, *content, FData);
                return 0;
            } catch (const TReadFailure& failure) {
                FData.clear();
                return failure.Code;
            }
        case ctSignedData: {
            if (content == nullptr) return PKCS7_ERROR_INVALID_SIGNED_DATA;
            bool undef = FUseUndefSize;
            int r = FSignedData->LoadFromElement(reader, *content, undef);
            FUseUndefSize = undef;
            return r;
        }
        case ctEncryptedData: {
            if (content == nullptr) return FEncryptedData.LoadFromTag(nullptr, {});
            const auto tree = Asn1TreeOf(*content);
            return FEncryptedData.LoadFromTag(tree->GetField(0), content->Raw);
        }
        case ctUnknown:
            if (content == nullptr)
                FData.clear();
            else if (content->Constructed)
                FData.assign(content->Raw.begin(), content->Raw.end());
            else
                FData.assign(content->Content.begin(), content->Content.end());
            return 0;
        default:
            // Recognised but not read by this program.
            return 0;
    }
}

ByteArray TQoPKCS7Message::Encode() {
    const ByteArray& oid =
        FContentType == ctUnknown ? FCustomContentType : PKCS7ContentTypeOid(FContentType);
    ByteArray content;
    switch (FContentType) {
        case ctData:
            content = Primitive(asn1tag::OctetString, FData);
            break;
        case ctSignedData:
            content = FSignedData->Encode(FUseUndefSize, FUseImplicitContent);
            break;
        case ctUnknown:
            content = FData;
            break;
        default:
            break;
    }
    ByteArray body = Primitive(asn1tag::Oid, oid);
    Append(body, Wrap(tags::CONTEXT_0, content, FUseUndefSize));
    return Wrap(tags::SEQUENCE, body, FUseUndefSize);
}

void TQoPKCS7Message::SaveToStream(TQoStream& stream) {
    if (FContentType == ctSignedData && FSignedData->CanStream()) {
        FSignedData->SaveStreamed(stream,
                                  Primitive(asn1tag::Oid, PKCS7ContentTypeOid(ctSignedData)),
                                  FUseUndefSize, FUseImplicitContent);
        return;
    }
    stream.WriteBytes(Encode());
}

}  // namespace tessary
