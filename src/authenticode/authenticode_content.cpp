#include "authenticode/authenticode_content.h"

#include "asn1/asn1_encoding.h"
#include "asn1/asn1_tree.h"
#include "asn1/der_reader.h"
#include "asn1/tag_access.h"
#include "authenticode/indirect_data.h"
#include "crypto/hash/hash_function.h"
#include "util/errors.h"
#include "util/text.h"

namespace tessary {

namespace {

// SpcString: [0] IMPLICIT BMPString or [1] IMPLICIT IA5String.
bool IsSpcString(const TQoASN1CustomTag* t) {
    return t != nullptr &&
           (t->CheckType(tags::IMPLICIT_0, false) || t->CheckType(tags::IMPLICIT_1, false));
}

// SpcLink: url [0] IMPLICIT IA5String, moniker [1] IMPLICIT SpcSerializedObject, or
// file [2] EXPLICIT SpcString.
bool IsSpcLink(const TQoASN1CustomTag* t) {
    if (t == nullptr) return false;
    if (t->CheckType(tags::IMPLICIT_0, false) || t->CheckType(tags::CONTEXT_1, true)) return true;
    if (!t->CheckType(0xA2, true)) return false;
    const auto* file = static_cast<const TQoASN1ConstrainedTag*>(t);
    return file->Count() == 1 && IsSpcString(file->GetField(0));
}

// SpcPeImageData ::= SEQUENCE { flags BIT STRING DEFAULT, file [0] EXPLICIT SpcLink OPTIONAL }.
// Signers differ in the file they name ("<<<Obsolete>>>", an empty name) and in the flags;
// every form the type allows describes the same image digest.
bool IsPeImageData(const TQoASN1ConstrainedTag* p) {
    if (p == nullptr || !p->CheckType(tags::SEQUENCE, true) || p->Count() > 2) return false;
    int at = 0;
    if (tags::Primitive(p, at, tags::BIT_STRING) != nullptr) ++at;
    if (at < p->Count()) {
        const auto* file = tags::Constructed(p, at, tags::CONTEXT_0);
        if (file == nullptr || file->Count() != 1 || !IsSpcLink(file->GetField(0))) return false;
        ++at;
    }
    return at == p->Count();
}

// What a signature covers loads into a tree only as DER: the first element of bytes, else
// nothing.
std::unique_ptr<TQoASN1ConstrainedTag> SignedTree(ByteView bytes) {
    try {
        return Asn1TreeOf(Asn1ReadFirst(bytes));
    } catch (const EQoASN1Error&) {
        return nullptr;
    }
}

}  // namespace

ByteArray BuildSpcIndirectDataContent(ByteView hashOID, ByteView digest) {
    // SpcPeImageData { flags: no bits, file [0] { the obsolete file link } }.
    const ByteArray link = Asn1WriteConstructed(0xA0, {ObsoleteFileLink()});
    const ByteArray peImageData =
        Asn1WriteSequence({Asn1WritePrimitive(tags::BIT_STRING, ByteArray{0x00}), link});
    return BuildIndirectData(OID_SPC_PE_IMAGE_DATA, peImageData, hashOID, digest);
}

int ParseSpcIndirectDataContent(ByteView content, TKvSpcIndirectData& result, ByteView dataType) {
    result = TKvSpcIndirectData{};
    return CatchToCode(AUTHENTICODE_ERROR_GENERAL, [&] {
        const std::unique_ptr<TQoASN1ConstrainedTag> root = SignedTree(content);
        if (root == nullptr) return AUTHENTICODE_ERROR_MALFORMED;
        const auto* s = tags::AnyConstructed(root.get(), 0);
        if (s == nullptr || s->Count() != 2) return AUTHENTICODE_ERROR_MALFORMED;
        const auto* a = tags::AnyConstructed(s, 0);
        if (a == nullptr || a->Count() < 2) return AUTHENTICODE_ERROR_MALFORMED;
        const auto* type = tags::Primitive(a, 0, tags::OBJECT_ID);
        if (type == nullptr || !SameBytes(type->Content(), dataType))
            return AUTHENTICODE_ERROR_MALFORMED;
        if (a->Count() > 2) return AUTHENTICODE_ERROR_MALFORMED;
        if (SameBytes(dataType, OID_SPC_PE_IMAGE_DATA) &&
            !IsPeImageData(tags::AnyConstructed(a, 1)))
            return AUTHENTICODE_ERROR_MALFORMED;

        const auto* digestInfo = tags::AnyConstructed(s, 1);
        if (digestInfo == nullptr || digestInfo->Count() < 2) return AUTHENTICODE_ERROR_MALFORMED;
        const auto* algorithm = tags::AnyConstructed(digestInfo, 0);
        const auto* oid = tags::Primitive(algorithm, 0, tags::OBJECT_ID);
        if (oid == nullptr) return AUTHENTICODE_ERROR_MALFORMED;
        const ByteArray oidBytes = oid->Content();
        int found = -1;
        for (int a = acMD5; a <= acSHA512; ++a)
            if (SameBytes(oidBytes, AuthenticodeDigestAlgorithmToOID(a))) found = a;
        if (found < 0) return AUTHENTICODE_ERROR_UNSUPPORTED_DIGEST;
        result.DigestAlgorithm = static_cast<TKvAuthenticodeDigestAlgorithm>(found);
        result.DigestAlgorithmOID = oidBytes;
        const auto* digest = tags::Primitive(digestInfo, 1, tags::OCTET_STRING);
        if (digest == nullptr) return AUTHENTICODE_ERROR_MALFORMED;
        const ByteArray value = digest->Content();
        if (!TQoHashFunction::IsAlgorithmSupported(oidBytes))
            return AUTHENTICODE_ERROR_UNSUPPORTED_DIGEST;
        if (static_cast<int>(value.size()) * 8 != TQoHashFunction::GetDigestSizeBits(oidBytes))
            return AUTHENTICODE_ERROR_DIGEST_SIZE;
        result.Digest = value;
        return AUTHENTICODE_ERROR_SUCCESS;
    });
}

namespace {

// An internationalized address (RFC 3987) as the URI it maps to: every octet of a character
// outside ASCII percent-encoded from its UTF-8 form, so that the IA5String holds the same
// address in characters it can carry.
ByteArray IriToUri(std::string_view iri) {
    static const char* const digits = "0123456789ABCDEF";
    ByteArray uri;
    uri.reserve(iri.size());
    for (char c : iri) {
        const auto octet = static_cast<uint8_t>(c);
        if (octet < 0x80) {
            uri.push_back(octet);
            continue;
        }
        uri.push_back('%');
        uri.push_back(static_cast<uint8_t>(digits[octet >> 4]));
        uri.push_back(static_cast<uint8_t>(digits[octet & 15]));
    }
    return uri;
}

}  // namespace

ByteArray BuildSpcSpOpusInfo(const std::string& description, const std::string& url) {
    const ByteArray name = Utf16ToBytes(Utf8ToUtf16(description), true);
    const ByteArray link = IriToUri(url);
    return Asn1WriteSequence({Asn1WriteConstructed(0xA0, {Asn1WritePrimitive(0x80, name)}),
                              Asn1WriteConstructed(0xA1, {Asn1WritePrimitive(0x80, link)})});
}

bool ParseSpcSpOpusInfo(ByteView value, std::string& description, std::string& url) {
    description.clear();
    url.clear();
    try {
        const std::unique_ptr<TQoASN1ConstrainedTag> root = SignedTree(value);
        if (root == nullptr) return false;
        const auto* info = tags::Constructed(root.get(), 0, tags::SEQUENCE);
        if (info == nullptr) return false;
        bool haveUrl = false;
        for (int i = 0; i < info->Count(); ++i) {
            const auto* part = tags::AnyConstructed(info, i);
            const auto* text = tags::AnyPrimitive(part, 0);
            if (text == nullptr) continue;
            const ByteArray octets = text->Content();
            if (part->TagId() == 0xA0 && text->TagId() == 0x81) {
                // The octet form: UTF-8 as some writers put it, else one character each.
                const std::string text(octets.begin(), octets.end());
                description = IsValidUtf8(text)
                                  ? text
                                  : Utf16ToUtf8(std::u16string(octets.begin(), octets.end()));
            } else if (part->TagId() == 0xA0 && text->TagId() == 0x80) {
                std::u16string wide;
                for (size_t k = 0; k + 1 < octets.size(); k += 2)
                    wide += static_cast<char16_t>(octets[k] << 8 | octets[k + 1]);
                description = Utf16ToUtf8(wide);
            } else if (part->TagId() == 0xA1) {
                std::u16string latin(octets.begin(), octets.end());
                url = Utf16ToUtf8(latin);
                haveUrl = true;
            }
        }
        return haveUrl;
    } catch (const std::exception& e) {
        if (ExceptionFilter().HandleException(e)) throw;
        description.clear();
        url.clear();
        return false;
    }
}

ByteArray BuildSpcStatementType(TKvAuthenticodeStatementType type) {
    return Asn1WriteSequence({Asn1WriteOID(type == acCommercial ? OID_SPC_COMMERCIAL_SIGNING
                                                                : OID_SPC_INDIVIDUAL_SIGNING)});
}

}  // namespace tessary
