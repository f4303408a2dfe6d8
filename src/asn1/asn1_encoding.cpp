#include "asn1/asn1_encoding.h"

#include "asn1/der_writer.h"
#include "util/text.h"

namespace tessary {

// The element writers below are the named faces of the one DER writer.

namespace {

ByteView TextBytes(std::string_view text) {
    return ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

template <class Range>
ByteArray ConstructedOf(uint8_t tagId, const Range& elements) {
    TQoDerWriter<> w;
    w.AddConstructed(tagId, [&](auto& c) {
        for (const auto& e : elements) c.AddRaw(e);
    });
    return std::move(w).Take();
}

}  // namespace

ByteArray Asn1EncodeLength(int64_t length) {
    ByteArray out;
    DerAppendLength(out, static_cast<uint64_t>(length));
    return out;
}

ByteArray Asn1WritePrimitive(uint8_t tagId, ByteView content) {
    return DerBuild([&](auto& w) { w.Add(tagId, content); });
}

ByteArray Asn1WriteConstructed(uint8_t tagId, const std::vector<ByteArray>& elements) {
    return ConstructedOf(tagId, elements);
}

ByteArray Asn1WriteSequence(const std::vector<ByteArray>& elements) {
    return Asn1WriteConstructed(0x30, elements);
}

// The elements keep the order given; DER wants those of a SET OF sorted, and no sorting happens
// here.
ByteArray Asn1WriteSet(const std::vector<ByteArray>& elements) {
    return Asn1WriteConstructed(0x31, elements);
}

ByteArray Asn1WriteExplicit0(const std::vector<ByteArray>& elements) {
    return Asn1WriteConstructed(0xA0, elements);
}

ByteArray Asn1WriteListSequence(const TQoByteArrayList& elements, uint8_t tagId) {
    return ConstructedOf(tagId, elements);
}

ByteArray Asn1WriteInteger(ByteView magnitude, uint8_t tagId) {
    return DerBuild([&](auto& w) { w.AddUnsignedInteger(magnitude, tagId); });
}

ByteArray Asn1WriteUInt32(uint32_t value, uint8_t tagId) {
    return DerBuild([&](auto& w) { w.AddUint64(value, tagId); });
}

ByteArray Asn1WriteOID(ByteView oid) {
    return DerBuild([&](auto& w) { w.AddOid(oid); });
}

ByteArray Asn1WriteBitString(ByteView bits) {
    return DerBuild([&](auto& w) { w.AddBitString(bits); });
}

ByteArray Asn1WriteNull() {
    return DerBuild([](auto& w) { w.AddNull(); });
}

ByteArray Asn1WriteOctetString(ByteView octets) {
    return DerBuild([&](auto& w) { w.AddOctetString(octets); });
}

ByteArray Asn1WriteBoolean(bool value) {
    return DerBuild([&](auto& w) { w.AddBoolean(value); });
}

ByteArray Asn1WritePrintableString(std::string_view text) {
    return Asn1WritePrimitive(0x13, TextBytes(text));
}

ByteArray Asn1WriteIA5String(std::string_view text) {
    return Asn1WritePrimitive(0x16, TextBytes(text));
}

ByteArray Asn1WriteUTF8String(std::string_view utf8) {
    return Asn1WritePrimitive(0x0C, TextBytes(utf8));
}

ByteArray Asn1WriteVisibleString(std::string_view text) {
    return Asn1WritePrimitive(0x1A, TextBytes(text));
}

ByteArray Asn1WriteBMPString(std::u16string_view text) {
    return Asn1WritePrimitive(0x1E, Utf16ToBytes(text, true));
}

ByteArray Asn1WriteUTCTime(std::string_view text) {
    return Asn1WritePrimitive(0x17, TextBytes(text));
}

ByteArray Asn1WriteGeneralizedTime(TDateTime value) {
    return DerBuild([&](auto& w) { w.AddGeneralizedTime(value); });
}

// ---- Typed values on simple tags ----

void Asn1SetInteger(TQoASN1SimpleTag& tag, ByteView octets) {
    tag.SetTagId(0x02);
    // Empty input gives empty content here, where Asn1WriteInteger would write a single zero
    // octet.
    if (!octets.empty() && octets[0] >= 0x80) {
        tag.SetContent(JoinBytes(ByteArray{0x00}, octets));
    } else {
        tag.SetContent(octets);
    }
}

void Asn1SetUInt32(TQoASN1SimpleTag& tag, uint32_t value) {
    const ByteArray element = Asn1WriteUInt32(value);
    tag.SetTagId(0x02);
    // The content is at most five octets (0xFFFFFFFF gives 00 FF FF FF FF), so the length takes
    // one octet and the header is exactly two.
    tag.SetContent(ByteView(element).subspan(2));
}

uint32_t Asn1ReadInteger(const TQoASN1SimpleTag& tag) {
    const ByteArray content = tag.Content();
    uint32_t value = 0;
    // A five-octet content such as 00 FF FF FF FF starts at index 1, which drops the sign octet.
    // Empty content gives 0, and a sign bit is not honoured: FF reads as 255.
    const size_t start = content.size() > 4 ? content.size() - 4 : 0;
    for (size_t i = start; i < content.size(); ++i) value = value << 8 | content[i];
    return value;
}

void Asn1SetBoolean(TQoASN1SimpleTag& tag, bool value) {
    tag.SetTagId(0x01);
    tag.SetContent(ByteArray{uint8_t(value ? 0xFF : 0x00)});
}

bool Asn1ReadBoolean(const TQoASN1SimpleTag& tag) {
    // The size test guards the index. BER accepts other nonzero octets as true, but here they read
    // as false.
    return tag.ContentSize() == 1 && tag.Content()[0] == 0xFF;
}

void Asn1SetOctetString(TQoASN1SimpleTag& tag, ByteView octets) {
    tag.SetTagId(0x04);
    tag.SetContent(octets);
}

void Asn1SetBitString(TQoASN1SimpleTag& tag, ByteView bits) {
    tag.SetTagId(0x03);
    tag.SetContent(JoinBytes(ByteArray{0x00}, bits));
}

ByteArray Asn1ReadBitString(const TQoASN1SimpleTag& tag, int* unusedBits) {
    ByteArray content = tag.Content();
    // The count is passed on as read, without a range check, and the unused bits stay in the last
    // octet.
    if (unusedBits) *unusedBits = content.empty() ? 0 : content[0];
    if (!content.empty()) content.erase(content.begin());
    return content;
}

void Asn1SetString(TQoASN1SimpleTag& tag, uint8_t tagId, std::string_view utf8) {
    tag.SetTagId(tagId);
    switch (tagId) {
        case 0x1E:
            tag.SetContent(Utf16ToBytes(Utf8ToUtf16(utf8), true));
            break;
        case 0x1C: {
            ByteArray out;
            for (const char32_t cp : Utf8ToUtf32(utf8)) {
                const ByteArray be = UInt32ToBytesBE(cp);
                out.insert(out.end(), be.begin(), be.end());
            }
            tag.SetContent(out);
            break;
        }
        default:
            tag.SetContent(TextBytes(utf8));
            break;
    }
}

std::string Asn1ReadString(const TQoASN1SimpleTag& tag) {
    return Asn1DecodeString(tag.Content(), tag.TagNum());
}

void Asn1SetUTCTime(TQoASN1SimpleTag& tag, TDateTime value) {
    tag.SetTagId(0x17);
    tag.SetContent(TextBytes(FormatUtcTime(false, value)));
}

void Asn1SetGeneralizedTime(TQoASN1SimpleTag& tag, TDateTime value) {
    tag.SetTagId(0x18);
    tag.SetContent(TextBytes(FormatGeneralizedTime(value)));
}

TDateTime Asn1ReadTime(const TQoASN1SimpleTag& tag) {
    const std::string text = TextFromBytes(tag.Content());
    if (tag.TagId() == 0x17) return ParseUtcTime(text, false);
    if (tag.TagId() == 0x18) return ParseGeneralizedTime(text);
    return 0;
}

std::string Asn1DecodeString(ByteView content, int tagNumber) {
    switch (tagNumber) {
        case 12:
            // The round trip through UTF-16 is what replaces malformed sequences; returning the
            // bytes directly would let them through.
            return Utf16ToUtf8(Utf8ToUtf16(TextFromBytes(content)));
        case 28: {
            if (content.size() % 4 != 0) return Latin1ToUtf8(content);
            // The mark only selects the byte order here. It is not cut off: in either order it
            // decodes to 0xFEFF at index 0, where the loop drops it.
            const bool little = content.size() >= 4 && content[0] == 0xFF && content[1] == 0xFE &&
                                content[2] == 0 && content[3] == 0;
            std::u32string text;
            for (size_t i = 0; i < content.size(); i += 4) {
                const uint32_t cp =
                    little ? uint32_t(content[i + 3]) << 24 | uint32_t(content[i + 2]) << 16 |
                                 uint32_t(content[i + 1]) << 8 | content[i]
                           : uint32_t(content[i]) << 24 | uint32_t(content[i + 1]) << 16 |
                                 uint32_t(content[i + 2]) << 8 | content[i + 3];
                // One bad code point discards everything decoded so far and takes the whole
                // content as Latin-1, so the result never mixes the two readings.
                if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return Latin1ToUtf8(content);
                if (i == 0 && cp == 0xFEFF) continue;
                text.push_back(cp);
            }
            return Utf32ToUtf8(text);
        }
        case 30: {
            ByteView bytes = content;
            bool little = false;
            // Here the mark is cut off before conversion. Without one, the content is read as
            // big-endian.
            if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
                bytes = bytes.subspan(2);
            } else if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
                bytes = bytes.subspan(2);
                little = true;
            }
            return Utf16ToUtf8(BytesToUtf16(bytes, !little));
        }
        default:
            return Latin1ToUtf8(content);
    }
}

// ---- Whole-element helpers ----

ByteArray Asn1ParseSimple(ByteView encoded, uint8_t& tagId) {
    tagId = 0;
    TQoASN1ConstrainedTag root;
    // Trailing elements make the count differ from 1 and are refused, in contrast to
    // Asn1StripHeader.
    if (!root.LoadFromBytes(encoded) || root.Count() != 1) return {};
    const TQoASN1SimpleTag* tag = root.GetField(0)->AsSimple();
    if (!tag) return {};
    tagId = tag->TagId();
    return tag->Content();
}

ByteArray Asn1StripHeader(ByteView encoded, uint8_t& tagId) {
    tagId = 0;
    TQoASN1ConstrainedTag root;
    if (!root.LoadFromBytes(encoded) || root.Count() < 1)
        return ByteArray(encoded.begin(), encoded.end());
    TQoASN1CustomTag* first = root.GetField(0);
    // With its header switched off, the element saves as content only. The change touches only
    // this local tree, and elements after the first are ignored.
    first->SetWriteHeader(false);
    tagId = first->TagId();
    return first->SaveToBytes();
}

}  // namespace tessary
