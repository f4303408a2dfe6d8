#include "asn1/der_reader.h"

#include <string>

#include "asn1/asn1_parser.h"

namespace tessary {

namespace {

[[noreturn]] void Fault(const char* what, size_t offset) {
    throw EQoDERError(asn1ErrInvalidSequence,
                      std::string("Invalid DER: ") + what + " at offset " + std::to_string(offset));
}

// Identifier and length of the element at pos; end is where the enclosing content ends.
struct THeader {
    uint8_t Class = 0;
    bool Constructed = false;
    uint64_t TagNumber = 0;
    size_t HeaderSize = 0;
    bool Indefinite = false;
    size_t Length = 0;  // content octets, for a definite length
};

THeader ReadHeader(ByteView input, size_t pos, TKvAsn1Rules rules) {
    const size_t start = pos;
    const size_t end = input.size();
    if (pos >= end) Fault("missing element", pos);
    THeader h;
    const uint8_t id = input[pos++];
    h.Class = id >> 6;
    h.Constructed = (id & 0x20) != 0;
    h.TagNumber = id & 0x1F;
    if (h.TagNumber == 0x1F) {
        // The long form: base-128 digits, no leading zero digit, and only for numbers that
        // do not fit the short form.
        uint64_t number = 0;
        for (bool first = true;; first = false) {
            if (pos >= end) Fault("truncated tag number", start);
            const uint8_t digit = input[pos++];
            if (first && digit == 0x80) Fault("tag number with a leading zero digit", start);
            if (number >> 57) Fault("tag number too large", start);
            number = number << 7 | (digit & 0x7F);
            if (!(digit & 0x80)) break;
        }
        if (number < 0x1F) Fault("tag number in the long form", start);
        h.TagNumber = number;
    } else if (id == 0x00) {
        Fault("end-of-contents outside an indefinite length", start);
    }
    if (pos >= end) Fault("missing length", start);
    const uint8_t first = input[pos++];
    if (first < 0x80) {
        h.Length = first;
    } else if (first == 0x80) {
        if (rules == arDER) Fault("indefinite length", start);
        if (!h.Constructed) Fault("indefinite length of a primitive element", start);
        h.Indefinite = true;
    } else {
        const size_t count = first & 0x7F;
        if (count > 8) Fault("length of more than eight octets", start);
        if (end - pos < count) Fault("truncated length", start);
        uint64_t length = 0;
        for (size_t i = 0; i < count; ++i) length = length << 8 | input[pos + i];
        if (rules == arDER && (input[pos] == 0 || length < 0x80))
            Fault("length octets not in their shortest form", start);
        pos += count;
        if (length > end - pos) Fault("element longer than its input", start);
        h.Length = static_cast<size_t>(length);
    }
    h.HeaderSize = pos - start;
    if (!h.Indefinite && h.Length > end - pos) Fault("element longer than its input", start);
    return h;
}

bool IsEndOfContents(ByteView input, size_t pos) {
    return input.size() - pos >= 2 && input[pos] == 0 && input[pos + 1] == 0;
}

// OBJECT IDENTIFIER content: one or more subidentifiers, each in base-128 digits without a
// leading zero digit (a 0x80 octet at its start), the last one complete.
bool WellFormedOid(ByteView content) {
    if (content.empty() || (content.back() & 0x80)) return false;
    for (size_t i = 0; i < content.size(); ++i)
        if (content[i] == 0x80 && (i == 0 || !(content[i - 1] & 0x80))) return false;
    return true;
}

// The universal primitives whose content has one valid form: a NULL is empty, an OBJECT
// IDENTIFIER well formed, a BOOLEAN one octet (00 or FF under DER).
void CheckPrimitiveContent(const THeader& h, ByteView content, TKvAsn1Rules rules, size_t pos) {
    if (h.Class != 0 || h.Constructed) return;
    if (h.TagNumber == 5 && !content.empty()) Fault("NULL with content", pos);
    if (h.TagNumber == 6 && !WellFormedOid(content))
        Fault("OBJECT IDENTIFIER not in its shortest form", pos);
    if (h.TagNumber == 1 &&
        (content.size() != 1 || (rules == arDER && content[0] != 0 && content[0] != 0xFF)))
        Fault("BOOLEAN not one octet 00 or FF", pos);
}

// The size of the element at pos, every element below it checked; depth is its own depth.
size_t Measure(ByteView input, size_t pos, TKvAsn1Rules rules, int depth) {
    if (depth > asn1MaxTreeDepth)
        throw EQoASN1RestrictionViolationError(asn1ErrDepthExceeded,
                                               "Max ASN.1 tree depth exceeded");
    const THeader h = ReadHeader(input, pos, rules);
    size_t at = pos + h.HeaderSize;
    if (h.Indefinite) {
        while (!IsEndOfContents(input, at)) at += Measure(input, at, rules, depth + 1);
        return at + 2 - pos;
    }
    const size_t end = at + h.Length;
    // A primitive BIT STRING starts with its count of unused bits (0 to 7, 0 when no bits
    // follow).
    if (h.Class == 0 && h.TagNumber == 3 && !h.Constructed &&
        (h.Length == 0 || input[at] > 7 || (h.Length == 1 && input[at] != 0)))
        Fault("BIT STRING without a valid count of unused bits", pos);
    CheckPrimitiveContent(h, input.subspan(at, h.Length), rules, pos);
    if (h.Constructed) {
        const ByteView content = input.first(end);
        while (at < end) at += Measure(content, at, rules, depth + 1);
    }
    return end - pos;
}

}  // namespace

TQoDerReader::TQoDerReader(ByteView input, TKvAsn1Rules rules)
    : TQoDerReader(input, rules, false, 0) {}

TQoDerReader::TQoDerReader(ByteView input, TKvAsn1Rules rules, bool validated, int depth)
    : FInput(input), FRules(rules), FValidated(validated), FDepth(depth) {}

TKvAsn1Element TQoDerReader::Next() {
    const size_t pos = FPosition;
    const THeader h = ReadHeader(FInput, pos, FRules);
    // A validated input needs the walk only to find where an indefinite element ends.
    const size_t size = FValidated && !h.Indefinite ? h.HeaderSize + h.Length
                                                    : Measure(FInput, pos, FRules, FDepth + 1);
    TKvAsn1Element e;
    e.Class = h.Class;
    e.Constructed = h.Constructed;
    e.TagNumber = h.TagNumber;
    e.Indefinite = h.Indefinite;
    e.Raw = FInput.subspan(pos, size);
    e.Content = e.Raw.subspan(h.HeaderSize, size - h.HeaderSize - (h.Indefinite ? 2 : 0));
    FPosition = pos + size;
    return e;
}

TKvAsn1Element TQoDerReader::Next(uint8_t tagId) {
    if (AtEnd()) Fault("missing element", FPosition);
    const size_t pos = FPosition;
    TKvAsn1Element e = Next();
    if (!e.Is(tagId)) {
        FPosition = pos;
        Fault("unexpected tag", pos);
    }
    return e;
}

std::optional<TKvAsn1Element> TQoDerReader::NextIf(uint8_t tagId) {
    if (!PeekIs(tagId)) return std::nullopt;
    return Next();
}

bool TQoDerReader::PeekIs(uint8_t tagId) const {
    return !AtEnd() && FInput[FPosition] == tagId && (tagId & 0x1F) != 0x1F;
}

TQoDerReader TQoDerReader::Children(const TKvAsn1Element& element) const {
    if (!element.Constructed) Fault("children of a primitive element", 0);
    return TQoDerReader(element.Content, FRules, true, FDepth + 1);
}

void TQoDerReader::ExpectEnd() const {
    if (!AtEnd()) Fault("octets after the last element", FPosition);
}

TKvAsn1Element Asn1ReadExact(ByteView input, TKvAsn1Rules rules) {
    TQoDerReader reader(input, rules);
    TKvAsn1Element e = reader.Next();
    reader.ExpectEnd();
    return e;
}

TKvAsn1Element Asn1ReadFirst(ByteView input, TKvAsn1Rules rules) {
    return TQoDerReader(input, rules).Next();
}

bool Asn1IsDER(ByteView input) {
    try {
        Asn1ReadExact(input, arDER);
        return true;
    } catch (const EQoASN1Error&) {
        return false;
    }
}

std::unique_ptr<TQoASN1ConstrainedTag> Asn1TreeOf(const TKvAsn1Element& element) {
    auto root = std::make_unique<TQoASN1ConstrainedTag>();
    if (!root->LoadFromBytes(element.Raw) || root->Count() != 1)
        Fault("element the tag tree cannot hold", 0);
    return root;
}

uint32_t Asn1SmallInteger(const TKvAsn1Element& element) {
    const ByteView c = element.Content;
    if (!element.Is(0x02) || c.empty() || c.size() > 4 || (c[0] & 0x80) ||
        (c.size() > 1 && c[0] == 0 && !(c[1] & 0x80)))
        Fault("not a small non-negative INTEGER in its shortest form", 0);
    uint32_t value = 0;
    for (uint8_t b : c) value = value << 8 | b;
    return value;
}

}  // namespace tessary
