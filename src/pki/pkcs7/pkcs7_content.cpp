#include "pki/pkcs7/pkcs7_content.h"

#include "asn1/asn1_tree.h"
#include "asn1/tag_access.h"
#include "util/oid.h"

namespace tessary {

const ByteArray& OidPKCS7Data() {
    static const ByteArray oid = TextToOid("1.2.840.113549.1.7.1");
    return oid;
}
const ByteArray& OidPKCS7SignedData() {
    static const ByteArray oid = TextToOid("1.2.840.113549.1.7.2");
    return oid;
}
const ByteArray& OidPKCS7EncryptedData() {
    static const ByteArray oid = TextToOid("1.2.840.113549.1.7.6");
    return oid;
}

int SplitContentInfo(const TQoASN1CustomTag* tag, ByteArray& contentType,
                     const TQoASN1CustomTag*& content) {
    contentType.clear();
    content = nullptr;
    if (tag == nullptr || !tag->CheckType(tags::SEQUENCE, true))
        return PKCS7_ERROR_INVALID_CONTENT_INFO;
    const auto* info = static_cast<const TQoASN1ConstrainedTag*>(tag);
    const auto* type = tags::Primitive(info, 0, tags::OBJECT_ID);
    if (type == nullptr) return PKCS7_ERROR_INVALID_CONTENT_INFO;
    if (info->Count() > 1) {
        const auto* wrapper = tags::AnyConstructed(info, 1);
        if (wrapper == nullptr || wrapper->Count() < 1) return PKCS7_ERROR_INVALID_CONTENT_INFO;
        content = wrapper->GetField(0);
    }
    contentType = type->Content();
    return 0;
}

namespace {

// Appends the octets of an OCTET STRING to data. Segments of a constructed OCTET STRING may
// themselves be constructed in BER; the recursion is bounded by the tree's depth limit, and
// every segment is copied once, whatever its depth.
int AppendDataContent(const TQoASN1CustomTag* content, ByteArray& data) {
    if (content->TagNum() != tags::OCTET_STRING) return PKCS7_ERROR_INVALID_DATA;
    if (!content->IsConstrained()) {
        const auto* simple = static_cast<const TQoASN1SimpleTag*>(content);
        const ByteView view = simple->ContentView();
        if (view.size() == static_cast<size_t>(simple->ContentSize())) {
            data.insert(data.end(), view.begin(), view.end());
        } else {
            const ByteArray bytes = simple->Content();
            data.insert(data.end(), bytes.begin(), bytes.end());
        }
        return 0;
    }
    const auto* outer = static_cast<const TQoASN1ConstrainedTag*>(content);
    for (int i = 0; i < outer->Count(); ++i)
        if (int r = AppendDataContent(outer->GetField(i), data); r != 0) return r;
    return 0;
}

}  // namespace

int ReadDataContent(const TQoASN1CustomTag* content, ByteArray& data) {
    data.clear();
    if (content == nullptr) return 0;
    const int result = AppendDataContent(content, data);
    if (result != 0) data.clear();
    return result;
}

int TQoPKCS7EncryptedData::LoadFromTag(const TQoASN1CustomTag* content, ByteView source) {
    Clear();
    if (content == nullptr || !content->CheckType(tags::SEQUENCE, true))
        return PKCS7_ERROR_INVALID_ENCRYPTED_DATA;
    const auto* seq = static_cast<const TQoASN1ConstrainedTag*>(content);
    if (seq->Count() != 2) return PKCS7_ERROR_INVALID_ENCRYPTED_DATA;
    const auto* version = tags::Primitive(seq, 0, tags::INTEGER);
    if (version == nullptr) return PKCS7_ERROR_INVALID_ENCRYPTED_DATA;
    if (version->Content() != ByteArray{0}) return PKCS7_ERROR_INVALID_ENCRYPTED_DATA_VERSION;
    const auto* eci = tags::Constructed(seq, 1, tags::SEQUENCE);
    if (eci == nullptr || eci->Count() < 3) return PKCS7_ERROR_INVALID_ENCRYPTED_CONTENT_INFO;
    const auto* type = tags::Primitive(eci, 0, tags::OBJECT_ID);
    if (type == nullptr) return PKCS7_ERROR_INVALID_ENCRYPTED_CONTENT_INFO;
    ContentType = type->Content();
    if (SplitAlgorithmIdentifier(Asn1ReceivedBytes(*eci->GetField(1), source), EncryptionAlgorithm,
                                 EncryptionAlgorithmParams) != 0)
        return PKCS7_ERROR_INVALID_ALGORITHM;
    const TQoASN1CustomTag* encrypted = eci->GetField(2);
    if (encrypted->CheckType(tags::IMPLICIT_0, false)) {
        EncryptedContent = static_cast<const TQoASN1SimpleTag*>(encrypted)->Content();
    } else if (encrypted->CheckType(tags::CONTEXT_0, true)) {
        const auto* parts = static_cast<const TQoASN1ConstrainedTag*>(encrypted);
        for (int i = 0; i < parts->Count(); ++i) {
            const auto* part = tags::Primitive(parts, i, tags::OCTET_STRING);
            if (part == nullptr) return PKCS7_ERROR_INVALID_ENCRYPTED_CONTENT_INFO;
            ByteArray bytes = part->Content();
            EncryptedContent.insert(EncryptedContent.end(), bytes.begin(), bytes.end());
        }
    } else {
        return PKCS7_ERROR_INVALID_ENCRYPTED_CONTENT_INFO;
    }
    return 0;
}

}  // namespace tessary
