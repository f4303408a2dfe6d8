/*
 * Turns values into DER elements and back. The writers work from the inside out: content is
 * complete before its header is made, because the header carries the content's length, and a
 * finished element can then be input to a constructed writer. The setters give a tree tag its
 * identifier and bare content, which the readers interpret. The last two functions load bytes into
 * a temporary tree and take the first element from it.
 */
#include "asn1/asn1_encoding.h"

#include "util/text.h"

namespace tessary {

namespace {

// Callers pass either parts or list and null for the other. contentSize must equal the sum of the
// element sizes, because the length goes out first and is not corrected afterwards.
ByteArray Constructed(uint8_t tagId, size_t contentSize, const std::vector<ByteArray>* parts,
                      const TQoByteArrayList* list) {
    ByteArray out = Asn1TagHeader(tagId, static_cast<int64_t>(contentSize));
    out.reserve(out.size() + contentSize);
    if (parts)
        for (const auto& p : *parts) out.insert(out.end(), p.begin(), p.end());
    if (list)
        for (const auto& p : *list) out.insert(out.end(), p.begin(), p.end());
    return out;
}

size_t TotalSize(const std::vector<ByteArray>& parts) {
    size_t n = 0;
    for (const auto& p : parts) n += p.size();
    return n;
}

ByteArray TextBytes(std::string_view text) { return ByteArray(text.begin(), text.end()); }

}  // namespace

ByteArray Asn1EncodeLength(int64_t length) {
    // The identifier 0 fills one octet, so dropping the first octet leaves just the length: 200
    // gives 00 81 C8 and then 81 C8.
    ByteArray header = Asn1TagHeader(0, length);
    header.erase(header.begin());
    return header;
}

ByteArray Asn1WritePrimitive(uint8_t tagId, ByteView content) {
    ByteArray out = Asn1TagHeader(tagId, static_cast<int64_t>(content.size()));
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

ByteArray Asn1WriteConstructed(uint8_t tagId, const std::vector<ByteArray>& elements) {
    return Constructed(tagId, TotalSize(elements), &elements, nullptr);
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
    size_t total = 0;
    for (const auto& e : elements) total += e.size();
    return Constructed(tagId, total, nullptr, &elements);
}

ByteArray Asn1WriteInteger(ByteView magnitude, uint8_t tagId) {
    size_t start = 0;
    while (start < magnitude.size() && magnitude[start] == 0) ++start;
    ByteArray content;
    content.reserve(magnitude.size() - start + 1);
    // INTEGER is two's complement, so a magnitude with its top bit set needs a zero in front to
    // stay positive: 00 00 80 strips to 80 and becomes 02 02 00 80. The size test comes first
    // because it keeps magnitude[start] in range when the input is empty or all zeros.
    if (start == magnitude.size() || magnitude[start] >= 0x80) content.push_back(0x00);
    content.insert(content.end(), magnitude.begin() + static_cast<ptrdiff_t>(start),
                   magnitude.end());
    return Asn1WritePrimitive(tagId, content);
}

ByteArray Asn1WriteUInt32(uint32_t value, uint8_t tagId) {
    return Asn1WriteInteger(UInt32ToBytesBE(value), tagId);
}

ByteArray Asn1WriteOID(ByteView oid) { return Asn1WritePrimitive(0x06, oid); }

ByteArray Asn1WriteBitString(ByteView bits) {
    ByteArray content{0x00};
    content.insert(content.end(), bits.begin(), bits.end());
    return Asn1WritePrimitive(0x03, content);
}

ByteArray Asn1WriteNull() { return {0x05, 0x00}; }

ByteArray Asn1WriteOctetString(ByteView octets) { return Asn1WritePrimitive(0x04, octets); }

ByteArray Asn1WriteBoolean(bool value) { return {0x01, 0x01, uint8_t(value ? 0xFF : 0x00)}; }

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
    return Asn1WritePrimitive(0x18, TextBytes(FormatGeneralizedTime(value)));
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

void Asn1SetOID(TQoASN1SimpleTag& tag, ByteView oid) {
    tag.SetTagId(0x06);
    tag.SetContent(oid);
}

void Asn1SetNull(TQoASN1SimpleTag& tag) {
    tag.SetTagId(0x05);
    tag.SetContent({});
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
