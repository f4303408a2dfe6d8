#include "cms/pkcs7_message.h"

#include <algorithm>

#include "asn1/asn1_encoding.h"
#include "cms/cms_errors.h"
#include "asn1/tag_access.h"
#include "util/errors.h"
#include "util/oid.h"

namespace tessary {

namespace {

void Append(ByteArray& out, ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// One element around content: definite length, or indefinite (0x80 ... 00 00).
ByteArray Wrap(uint8_t tagId, ByteView content, bool undefSize) {
    if (!undefSize) return Asn1WritePrimitive(tagId, content);
    ByteArray out{tagId, 0x80};
    Append(out, content);
    out.push_back(0);
    out.push_back(0);
    return out;
}

ByteArray Join(std::initializer_list<ByteView> parts) {
    ByteArray out;
    for (ByteView p : parts) Append(out, p);
    return out;
}

// The header of a loaded element: re-encoded from its tag and content size, or the tag and
// 0x80 for an indefinite length.
ByteArray HeaderOf(const TQoASN1CustomTag& tag, int64_t contentSize) {
    if (tag.UndefSize()) return ByteArray{tag.TagId(), 0x80};
    return Asn1TagHeader(tag.TagId(), contentSize);
}

const uint8_t kNull[] = {0x05, 0x00};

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
    out.Prefix = undefSize ? ByteArray{tagId, 0x80} : Asn1TagHeader(tagId, length);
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
    ByteArray content = Asn1WritePrimitive(tags::OBJECT_ID, FDigestAlgorithm);
    if (!FDigestAlgorithmParams.empty())
        Append(content, FDigestAlgorithmParams);
    else if (FWriteNullInDigestAlgID)
        Append(content, kNull);
    return Wrap(tags::SEQUENCE, content, false);
}

ByteArray TQoPKCS7Signer::Encode() {
    FVersion = FIssuer.IssuerType() == itSubjectKeyIdentifier ? 3 : 1;
    ByteArray content =
        Asn1WritePrimitive(tags::INTEGER, ByteArray{static_cast<uint8_t>(FVersion)});
    if (FIssuer.IssuerType() == itSubjectKeyIdentifier)
        Append(content, Asn1WritePrimitive(tags::IMPLICIT_0, FIssuer.SubjectKeyIdentifier()));
    else
        Append(content, FIssuer.EncodeIssuerAndSerialNumber());
    Append(content, EncodeDigestAlgorithm());
    if (FAuthenticatedAttributes.Count() > 0)
        Append(content, FAuthenticatedAttributes.Encode(tags::CONTEXT_0));
    ByteArray sigAlg = Asn1WritePrimitive(tags::OBJECT_ID, FDigestEncryptionAlgorithm);
    if (!FDigestEncryptionAlgorithmParams.empty())
        Append(sigAlg, FDigestEncryptionAlgorithmParams);
    else if (FWriteNullInDigestEncryptionAlgID)
        Append(sigAlg, kNull);
    Append(content, Wrap(tags::SEQUENCE, sigAlg, false));
    Append(content, Asn1WritePrimitive(tags::OCTET_STRING, FEncryptedDigest));
    if (FUnauthenticatedAttributes.Count() > 0)
        Append(content, FUnauthenticatedAttributes.Encode(tags::CONTEXT_1));
    return Wrap(tags::SEQUENCE, content, false);
}

void TQoPKCS7Signer::Recalculate() {
    ByteArray der = Encode();
    TQoASN1ConstrainedTag root;
    if (!tags::LoadSingle(root, der)) return;
    TQoPKCS7Signer copy;
    if (copy.LoadFromTag(root.GetField(0)) != 0) return;
    Reset();
    Assign(copy);
}

int TQoPKCS7Signer::LoadFromTag(const TQoASN1CustomTag* tag) {
    Reset();
    if (tag == nullptr) return PKCS7_ERROR_INVALID_SIGNER_INFO;
    FEncodedValue = tags::Encode(*tag);
    if (!tag->CheckType(tags::SEQUENCE, true)) return PKCS7_ERROR_INVALID_SIGNER_INFO;
    const auto* info = static_cast<const TQoASN1ConstrainedTag*>(tag);
    const auto* version = tags::Primitive(info, 0, tags::INTEGER);
    if (info->Count() <= 4 || version == nullptr) return PKCS7_ERROR_INVALID_SIGNER_INFO;
    const ByteArray v = version->Content();
    if (v.size() != 1 || (v[0] != 0 && v[0] != 1 && v[0] != 3))
        return PKCS7_ERROR_INVALID_SIGNER_INFO_VERSION;
    Append(FArchivalEncodedValue, tags::Encode(*version));

    const TQoASN1CustomTag* sid = info->GetField(1);
    if (sid->CheckType(tags::SEQUENCE, true)) {
        int r = FIssuer.LoadIssuerAndSerialNumber(sid);
        if (r != 0) return r;
        FVersion = 1;
    } else if (sid->CheckType(tags::IMPLICIT_0, false)) {
        FIssuer.SetSubjectKeyIdentifier(static_cast<const TQoASN1SimpleTag*>(sid)->Content());
        FIssuer.SetIssuerType(itSubjectKeyIdentifier);
        FVersion = 3;
    } else {
        return -1;
    }
    Append(FArchivalEncodedValue, tags::Encode(*sid));

    const TQoASN1CustomTag* digest = info->GetField(2);
    if (SplitAlgorithmIdentifier(digest, FDigestAlgorithm, FDigestAlgorithmParams) != 0)
        return PKCS7_ERROR_INVALID_ALGORITHM;
    FWriteNullInDigestAlgID = static_cast<const TQoASN1ConstrainedTag*>(digest)->Count() == 2;
    if (FDigestAlgorithmParams == ByteArray(kNull, kNull + 2)) FDigestAlgorithmParams.clear();
    Append(FArchivalEncodedValue, tags::Encode(*digest));

    int next = 3;
    if (const auto* signedAttrs = tags::Constructed(info, 3, tags::CONTEXT_0)) {
        int r = FAuthenticatedAttributes.LoadFromTag(signedAttrs);
        if (r != 0) return r;
        FAuthenticatedAttributesPlain = tags::Encode(*signedAttrs);
        if (!FAuthenticatedAttributesPlain.empty()) FAuthenticatedAttributesPlain[0] = tags::SET;
        Append(FArchivalEncodedValue, tags::Encode(*signedAttrs));
        next = 4;
    }

    const TQoASN1CustomTag* sigAlg = info->GetField(next);
    if (SplitAlgorithmIdentifier(sigAlg, FDigestEncryptionAlgorithm,
                                 FDigestEncryptionAlgorithmParams) != 0)
        return PKCS7_ERROR_INVALID_ALGORITHM;
    FWriteNullInDigestEncryptionAlgID =
        static_cast<const TQoASN1ConstrainedTag*>(sigAlg)->Count() == 2;
    if (FDigestEncryptionAlgorithmParams == ByteArray(kNull, kNull + 2))
        FDigestEncryptionAlgorithmParams.clear();
    Append(FArchivalEncodedValue, tags::Encode(*sigAlg));

    const auto* signature = tags::Primitive(info, next + 1, tags::OCTET_STRING);
    if (signature == nullptr) return PKCS7_ERROR_INVALID_SIGNER_INFO;
    FEncryptedDigest = signature->Content();
    Append(FArchivalEncodedValue, tags::Encode(*signature));

    if (const auto* unsignedAttrs = tags::Constructed(info, next + 2, tags::CONTEXT_1)) {
        int r = FUnauthenticatedAttributes.LoadFromTag(unsignedAttrs);
        if (r != 0) return r;
    }
    return 0;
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

int TQoPKCS7SignedData::LoadFromTag(const TQoASN1CustomTag* content, bool& undefSize) {
    FEncodedCertificates.clear();
    FEncodedCRLs.clear();
    FSignerList.clear();
    if (content == nullptr || !content->CheckType(tags::SEQUENCE, true))
        return PKCS7_ERROR_INVALID_SIGNED_DATA;
    const auto* sd = static_cast<const TQoASN1ConstrainedTag*>(content);
    const auto* version = tags::Primitive(sd, 0, tags::INTEGER);
    if (sd->Count() <= 3 || version == nullptr) return PKCS7_ERROR_INVALID_SIGNED_DATA;
    undefSize = sd->UndefSize();
    const ByteArray v = version->Content();
    if (v.empty() || v.back() >= 6) return PKCS7_ERROR_INVALID_SIGNED_DATA_VERSION;
    FVersion = v.back();
    if (tags::Constructed(sd, 1, tags::SET) == nullptr) return PKCS7_ERROR_INVALID_SIGNED_DATA;
    const auto* encap = tags::Constructed(sd, 2, tags::SEQUENCE);
    FContentParts.clear();
    ClearStreamedContent();
    if (encap == nullptr || ReadEncapContentInfo(*encap) != 0)
        return PKCS7_ERROR_INVALID_SIGNED_DATA;

    int signerIndex = 3;
    if (const auto* certs = tags::Constructed(sd, 3, tags::CONTEXT_0);
        certs != nullptr && sd->Count() > 4) {
        ReadCertificates(*certs);
        FEncodedCertificates = tags::Encode(*certs);
        signerIndex = 4;
        if (const auto* crls = tags::Constructed(sd, 4, tags::CONTEXT_1);
            crls != nullptr && sd->Count() > 5) {
            ReadCRLs(*crls);
            FEncodedCRLs = tags::Encode(*crls);
            signerIndex = 5;
        }
    } else if (const auto* crls = tags::Constructed(sd, 3, tags::CONTEXT_1);
               crls != nullptr && sd->Count() > 4) {
        ReadCRLs(*crls);
        FEncodedCRLs = tags::Encode(*crls);
        signerIndex = 4;
    }

    const TQoASN1CustomTag* infos = sd->GetField(signerIndex);
    if (infos == nullptr || infos->TagId() != tags::SET) return PKCS7_ERROR_INVALID_SIGNED_DATA;
    if (!infos->IsConstrained()) return PKCS7_ERROR_INVALID_SIGNER_INFOS;
    const auto* list = static_cast<const TQoASN1ConstrainedTag*>(infos);
    for (int i = 0; i < list->Count(); ++i) {
        TQoPKCS7Signer* signer = GetSigner(AddSigner());
        int r = signer->LoadFromTag(list->GetField(i));
        if (r != 0) return r;
    }
    return 0;
}

int TQoPKCS7SignedData::ReadEncapContentInfo(const TQoASN1ConstrainedTag& info) {
    FIsMultipart = false;
    FRawMultipartContent.clear();
    FEnvelopedContentPrefix.clear();
    FEnvelopedContentPostfix.clear();
    const auto* type = tags::Primitive(&info, 0, tags::OBJECT_ID);
    if (type == nullptr || info.Count() < 1 || info.Count() > 2)
        return PKCS7_ERROR_INVALID_SIGNED_DATA;
    FContentType = type->Content();
    if (info.Count() == 1) {
        FEnvelopedContentPrefix = tags::Encode(info);
        return 0;
    }
    const auto* wrapper = tags::Constructed(&info, 1, tags::CONTEXT_0);
    if (wrapper == nullptr || wrapper->Count() < 1) return PKCS7_ERROR_INVALID_SIGNED_DATA;
    const TQoASN1CustomTag* inner = wrapper->GetField(0);

    ByteArray innerEncoding = tags::Encode(*inner);
    ByteArray innerHeader;
    if (inner->IsConstrained()) {
        FIsMultipart = true;
        FRawMultipartContent = innerEncoding;
        ByteArray joined;
        if (inner->TagNum() == tags::OCTET_STRING && ReadDataContent(inner, joined) == 0)
            FContentParts.push_back(std::move(joined));
        else
            FContentParts.push_back(innerEncoding);
        innerHeader = HeaderOf(*inner, inner->TagContentSize());
    } else {
        ByteArray value = static_cast<const TQoASN1SimpleTag*>(inner)->Content();
        innerHeader = Asn1TagHeader(inner->TagId(), static_cast<int64_t>(value.size()));
        FContentParts.push_back(std::move(value));
    }
    // Each indefinite header closes with 00 00, the innermost first.
    for (const TQoASN1CustomTag* t : {static_cast<const TQoASN1CustomTag*>(&info),
                                      static_cast<const TQoASN1CustomTag*>(wrapper), inner})
        if (t->UndefSize())
            FEnvelopedContentPostfix.insert(FEnvelopedContentPostfix.begin(), {0, 0});
    FEnvelopedContentPrefix = Join({HeaderOf(info, info.TagContentSize()), tags::Encode(*type),
                                    HeaderOf(*wrapper, wrapper->TagContentSize()), innerHeader});
    FRawEncapContentInfo = tags::Encode(info);
    return 0;
}

void TQoPKCS7SignedData::ReadCertificates(const TQoASN1ConstrainedTag& list) {
    FCertStorage.Clear();
    for (int i = 0; i < list.Count(); ++i) {
        TQoX509Certificate certificate;
        try {
            certificate.LoadFromBuffer(tags::Encode(*list.GetField(i)));
        } catch (const std::exception& e) {
            if (ExceptionFilter().HandleException(e)) throw;
            continue;  // attribute certificates and unreadable ones drop out
        }
        FCertStorage.Add(&certificate, true);
    }
}

void TQoPKCS7SignedData::ReadCRLs(const TQoASN1ConstrainedTag& list) {
    static const ByteArray ocspOid = TextToOid("1.3.6.1.5.5.7.16.2");
    FCRLStorage.Clear();
    FOCSPStorage.Clear();
    for (int i = 0; i < list.Count(); ++i) {
        const TQoASN1CustomTag* item = list.GetField(i);
        if (item->CheckType(tags::SEQUENCE, true)) {
            FCRLStorage.Add(tags::Encode(*item));
        } else if (const auto* other = tags::Constructed(&list, i, tags::CONTEXT_1)) {
            const auto* id = tags::Primitive(other, 0, tags::OBJECT_ID);
            if (other->Count() == 2 && id != nullptr && id->Content() == ocspOid)
                FOCSPStorage.Add(tags::Encode(*other->GetField(1)));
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
    ByteArray typeElement = Asn1WritePrimitive(tags::OBJECT_ID, typeOid);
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
            wrapperHeader =
                undefSize ? ByteArray{tags::CONTEXT_0, 0x80}
                          : Asn1TagHeader(tags::CONTEXT_0, static_cast<int64_t>(part->size()));
            start = static_cast<int64_t>(wrapperHeader.size());
        } else {
            ByteArray octets = Asn1WritePrimitive(tags::OCTET_STRING, *part);
            wrapped = Wrap(tags::CONTEXT_0, octets, undefSize);
            wrapperHeader =
                undefSize ? ByteArray{tags::CONTEXT_0, 0x80}
                          : Asn1TagHeader(tags::CONTEXT_0, static_cast<int64_t>(octets.size()));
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
    ByteArray content;
    for (int i = 0; i < FCertStorage.Count(); ++i)
        Append(content, FCertStorage.GetCertificates(i)->Binary());
    return Wrap(tags::CONTEXT_0, content, false);
}

ByteArray TQoPKCS7SignedData::EncodeCRLs() const {
    static const ByteArray ocspOid = TextToOid("1.3.6.1.5.5.7.16.2");
    if (FCRLStorage.Count() == 0 && FOCSPStorage.Count() == 0) return {};
    ByteArray content;
    for (int i = 0; i < FCRLStorage.Count(); ++i) Append(content, FCRLStorage.Get(i));
    for (int i = 0; i < FOCSPStorage.Count(); ++i)
        Append(content,
               Wrap(tags::CONTEXT_1,
                    Join({Asn1WritePrimitive(tags::OBJECT_ID, ocspOid), FOCSPStorage.Get(i)}),
                    false));
    return Wrap(tags::CONTEXT_1, content, false);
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
    ByteArray body =
        Asn1WritePrimitive(tags::INTEGER, ByteArray{static_cast<uint8_t>(FVersion & 0xFF)});
    // One digest algorithm per distinct identifier, in the order the signers first use them.
    std::vector<ByteArray> digests;
    for (const auto& signer : FSignerList) {
        ByteArray id = signer->EncodeDigestAlgorithm();
        if (std::find(digests.begin(), digests.end(), id) == digests.end()) digests.push_back(id);
    }
    ByteArray digestSet;
    for (const ByteArray& d : digests) Append(digestSet, d);
    Append(body, Wrap(tags::SET, digestSet, false));
    return body;
}

ByteArray TQoPKCS7SignedData::EncodeAfterContentInfo() {
    ByteArray body = FPreserveCachedElements && !FEncodedCertificates.empty()
                         ? FEncodedCertificates
                         : EncodeCertificates();
    Append(body, FPreserveCachedElements && !FEncodedCRLs.empty() ? FEncodedCRLs : EncodeCRLs());
    ByteArray signers;
    for (auto& signer : FSignerList) Append(signers, signer->Encode());
    Append(body, Wrap(tags::SET, signers, false));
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
    TKvFrame encap = Around(tags::SEQUENCE, std::move(wrapped), undefSize,
                            Asn1WritePrimitive(tags::OBJECT_ID, typeOid));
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

TQoPKCS7Message::TQoPKCS7Message()
    : FMessage(std::make_unique<TQoASN1ConstrainedTag>()),
      FSignedData(std::make_unique<TQoPKCS7SignedData>(this)) {}

void TQoPKCS7Message::Reset() {
    FData.clear();
    FCustomContentType.clear();
    FMessage->Clear();
}

int TQoPKCS7Message::LoadFromBuffer(const void* buffer, int32_t size) {
    Reset();
    ByteView input(static_cast<const uint8_t*>(buffer),
                   buffer != nullptr && size > 0 ? static_cast<size_t>(size) : 0);
    ByteArray decoded;
    if (DecodeBase64Input(input, decoded)) input = decoded;
    try {
        if (input.empty() ||
            FMessage->LoadFromBufferSingle(input.data(), static_cast<int64_t>(input.size())) < 0)
            return PKCS7_ERROR_INVALID_ASN_DATA;
    } catch (const EQoASN1RestrictionViolationError&) {
        FMessage->Clear();
        return PKCS7_ERROR_ASN_LIMIT_EXCEEDED;
    } catch (const std::exception& e) {
        if (ExceptionFilter().HandleException(e)) throw;
        FMessage->Clear();
        return PKCS7_ERROR_INVALID_ASN_DATA;
    }
    return Dispatch();
}

int TQoPKCS7Message::LoadFromStream(TQoStream& stream, int64_t count) {
    Reset();
    int64_t remaining = stream.Size() - stream.Position();
    if (count == 0 || count > remaining) count = remaining;
    if (count <= 0) return PKCS7_ERROR_INVALID_ASN_DATA;
    ByteArray bytes = stream.ReadBytes(count);
    if (FMessage->LoadFromBufferSingle(bytes.data(), static_cast<int64_t>(bytes.size())) < 0)
        return PKCS7_ERROR_INVALID_ASN_DATA;
    return Dispatch();
}

int TQoPKCS7Message::Dispatch() {
    const int result = ReadContentInfo();
    // A message that does not read leaves no tree behind.
    if (result != 0) FMessage->Clear();
    return result;
}

int TQoPKCS7Message::ReadContentInfo() {
    if (FMessage->Count() == 0) return PKCS7_ERROR_NO_DATA;
    const TQoASN1CustomTag* first = FMessage->GetField(0);
    if (FNoOuterContentInfo) return ReadContent(FContentType, first);

    ByteArray oid;
    const TQoASN1CustomTag* content = nullptr;
    if (SplitContentInfo(first, oid, content) != 0) return PKCS7_ERROR_INVALID_CONTENT_INFO;
    for (int t = ctData; t < ctUnknown; ++t) {
        if (oid == PKCS7ContentTypeOid(static_cast<TKvPKCS7ContentType>(t))) {
            FContentType = static_cast<TKvPKCS7ContentType>(t);
            return ReadContent(FContentType, content);
        }
    }
    if (!FAllowUnknownContentTypes) return PKCS7_ERROR_UNKNOWN_DATA_TYPE;
    FContentType = ctUnknown;
    FCustomContentType = oid;
    return ReadContent(ctUnknown, content);
}

int TQoPKCS7Message::ReadContent(TKvPKCS7ContentType type, const TQoASN1CustomTag* content) {
    switch (type) {
        case ctData:
            return ReadDataContent(content, FData);
        case ctSignedData: {
            bool undef = FUseUndefSize;
            int r = FSignedData->LoadFromTag(content, undef);
            FUseUndefSize = undef;
            return r;
        }
        case ctEncryptedData:
            return FEncryptedData.LoadFromTag(content);
        case ctUnknown:
            if (content == nullptr)
                FData.clear();
            else if (content->IsConstrained())
                FData = tags::Encode(*content);
            else
                FData = static_cast<const TQoASN1SimpleTag*>(content)->Content();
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
            content = Asn1WritePrimitive(tags::OCTET_STRING, FData);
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
    ByteArray body = Asn1WritePrimitive(tags::OBJECT_ID, oid);
    Append(body, Wrap(tags::CONTEXT_0, content, FUseUndefSize));
    return Wrap(tags::SEQUENCE, body, FUseUndefSize);
}

void TQoPKCS7Message::SaveToStream(TQoStream& stream) {
    if (FContentType == ctSignedData && FSignedData->CanStream()) {
        FSignedData->SaveStreamed(
            stream, Asn1WritePrimitive(tags::OBJECT_ID, PKCS7ContentTypeOid(ctSignedData)),
            FUseUndefSize, FUseImplicitContent);
        return;
    }
    stream.WriteBytes(Encode());
}

}  // namespace tessary
