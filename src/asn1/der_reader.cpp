#include "asn1/der_reader.h"

#include <string>
#include <string_view>

#include "asn1/asn1_parser.h"
#include "asn1/asn1_tree.h"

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
    uint64_t Length = 0;  // content octets, for a definite length
};

// The identifier and length octets alone; whether the content follows is the caller's check.
THeader DecodeHeader(ByteView input, size_t pos, TKvAsn1Rules rules) {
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
            if (first && digit == 0x80 && rules != arLenient)
                Fault("tag number with a leading zero digit", start);
            // The lenient rules keep the low bits of numbers beyond 64 bits.
            if ((number >> 57) && rules != arLenient) Fault("tag number too large", start);
            number = number << 7 | (digit & 0x7F);
            if (!(digit & 0x80)) break;
        }
        if (number < 0x1F && rules != arLenient) Fault("tag number in the long form", start);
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
        h.Length = length;
    }
    h.HeaderSize = pos - start;
    return h;
}

THeader ReadHeader(ByteView input, size_t pos, TKvAsn1Rules rules) {
    const THeader h = DecodeHeader(input, pos, rules);
    if (!h.Indefinite && h.Length > input.size() - pos - h.HeaderSize)
        Fault("element longer than its input", pos);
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
    const size_t end = at + static_cast<size_t>(h.Length);
    // A primitive BIT STRING starts with its count of unused bits (0 to 7, 0 when no bits
    // follow).
    if (h.Class == 0 && h.TagNumber == 3 && !h.Constructed &&
        (h.Length == 0 || input[at] > 7 || (h.Length == 1 && input[at] != 0)))
        Fault("BIT STRING without a valid count of unused bits", pos);
    CheckPrimitiveContent(h, input.subspan(at, static_cast<size_t>(h.Length)), rules, pos);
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
    const size_t size = FValidated && !h.Indefinite ? h.HeaderSize + static_cast<size_t>(h.Length)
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

TKvAsn1Element TQoDerReader::Next(TKvAsn1Tag tag) {
    if (AtEnd()) Fault("missing element", FPosition);
    const size_t pos = FPosition;
    TKvAsn1Element e = Next();
    if (!e.Is(tag)) {
        FPosition = pos;
        Fault("unexpected tag", pos);
    }
    return e;
}

std::optional<TKvAsn1Element> TQoDerReader::NextIf(TKvAsn1Tag tag) {
    if (!PeekIs(tag)) return std::nullopt;
    return Next();
}

bool TQoDerReader::PeekIs(TKvAsn1Tag tag) const {
    const std::optional<TKvAsn1Tag> next = PeekTag();
    return next && *next == tag;
}

std::optional<TKvAsn1Tag> TQoDerReader::PeekTag() const {
    if (AtEnd()) return std::nullopt;
    const THeader h = ReadHeader(FInput, FPosition, FRules);
    return TKvAsn1Tag(static_cast<TKvAsn1Class>(h.Class), h.Constructed, h.TagNumber);
}

TQoDerReader TQoDerReader::Children(const TKvAsn1Element& element) const {
    if (!element.Constructed) Fault("children of a primitive element", 0);
    return TQoDerReader(element.Content, FRules, true, FDepth + 1);
}

TQoDerReader TQoDerReader::ReadConstructed(TKvAsn1Tag tag) {
    if (!tag.Constructed) Fault("children of a primitive element", FPosition);
    return Children(Next(tag));
}

std::optional<TQoDerReader> TQoDerReader::ReadOptionalConstructed(TKvAsn1Tag tag) {
    if (!PeekIs(tag)) return std::nullopt;
    return ReadConstructed(tag);
}

void TQoDerReader::ExpectEnd() const {
    if (!AtEnd()) Fault("octets after the last element", FPosition);
}

uint64_t TQoDerReader::ReadUint64(TKvAsn1Tag tag) { return Asn1Uint64(Next(tag), tag); }

std::optional<uint64_t> TQoDerReader::ReadOptionalUint64(TKvAsn1Tag tag) {
    if (!PeekIs(tag)) return std::nullopt;
    return ReadUint64(tag);
}

uint64_t TQoDerReader::ReadUint64OrDefault(TKvAsn1Tag tag, uint64_t defaultValue) {
    return ReadOptionalUint64(tag).value_or(defaultValue);
}

ByteView TQoDerReader::ReadInteger(TKvAsn1Tag tag) { return Asn1Integer(Next(tag), tag); }

ByteView TQoDerReader::ReadUnsignedInteger(TKvAsn1Tag tag) {
    return Asn1UnsignedInteger(Next(tag), tag);
}

bool TQoDerReader::ReadBoolean(TKvAsn1Tag tag) { return Asn1Boolean(Next(tag), tag); }

bool TQoDerReader::ReadBooleanOrDefault(TKvAsn1Tag tag, bool defaultValue) {
    if (!PeekIs(tag)) return defaultValue;
    return ReadBoolean(tag);
}

ByteView TQoDerReader::ReadOid() { return Next(asn1tag::Oid).Content; }

ByteView TQoDerReader::ReadOctetString(TKvAsn1Tag tag) {
    if (tag.Constructed) Fault("constructed OCTET STRING", FPosition);
    return Next(tag).Content;
}

ByteView TQoDerReader::ReadBitString(TKvAsn1Tag tag) { return Asn1BitString(Next(tag), tag); }

void TQoDerReader::ReadNull() { Next(asn1tag::Null); }

TDateTime TQoDerReader::ReadTime() {
    if (AtEnd()) Fault("missing element", FPosition);
    return Asn1Time(Next());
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

TKvAsn1Header Asn1ReadHeader(ByteView input, TKvAsn1Rules rules) {
    const THeader h = DecodeHeader(input, 0, rules);
    TKvAsn1Header out;
    out.Tag = TKvAsn1Tag(static_cast<TKvAsn1Class>(h.Class), h.Constructed, h.TagNumber);
    out.HeaderSize = h.HeaderSize;
    out.Indefinite = h.Indefinite;
    out.Length = h.Length;
    return out;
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

namespace {

void ExpectTag(const TKvAsn1Element& element, TKvAsn1Tag tag) {
    if (!element.Is(tag)) Fault("unexpected tag", 0);
}

// Two digits of a time text at pos; -1 when either is not a digit.
int TwoDigits(std::string_view text, size_t pos) {
    const char a = text[pos];
    const char b = text[pos + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
    return (a - '0') * 10 + (b - '0');
}

// DER times: UTCTime YYMMDDhhmmssZ, GeneralizedTime YYYYMMDDhhmmss[.f]Z with no trailing zero
// in the fraction; seconds always present, no offsets.
TDateTime ParseDerTime(std::string_view text, bool generalized) {
    const size_t yearDigits = generalized ? 4 : 2;
    const size_t fixed = yearDigits + 10;  // the digits up to the seconds
    if (text.size() < fixed + 1 || text.back() != 'Z') Fault("time not in its DER form", 0);
    int year = TwoDigits(text, 0);
    if (generalized) {
        const int low = TwoDigits(text, 2);
        year = year < 0 || low < 0 ? -1 : year * 100 + low;
    } else if (year >= 0) {
        year += year < 50 ? 2000 : 1900;
    }
    int fields[5];
    for (size_t i = 0; i < 5; ++i) fields[i] = TwoDigits(text, yearDigits + 2 * i);
    const std::string_view rest = text.substr(fixed, text.size() - fixed - 1);
    int millisecond = 0;
    if (!rest.empty()) {
        // A fraction needs a digit after the point and ends on a non-zero digit.
        if (!generalized || rest.size() < 2 || rest[0] != '.' || rest.back() == '0')
            Fault("time not in its DER form", 0);
        for (size_t i = 1; i < rest.size(); ++i) {
            if (rest[i] < '0' || rest[i] > '9') Fault("time not in its DER form", 0);
            if (i <= 3) millisecond = millisecond * 10 + (rest[i] - '0');
        }
        for (size_t i = rest.size(); i <= 3; ++i) millisecond *= 10;
    }
    TDateTime date = 0;
    TDateTime time = 0;
    if (year < 0 || fields[0] < 0 || fields[1] < 0 || fields[2] < 0 || fields[3] < 0 ||
        fields[4] < 0 || !TryEncodeDate(year, fields[0], fields[1], date) ||
        !TryEncodeTime(fields[2], fields[3], fields[4], millisecond, time))
        Fault("time not in its DER form", 0);
    return date + time;
}

}  // namespace

ByteView Asn1Integer(const TKvAsn1Element& element, TKvAsn1Tag tag) {
    ExpectTag(element, tag);
    const ByteView c = element.Content;
    if (element.Constructed || c.empty() ||
        (c.size() > 1 && ((c[0] == 0 && !(c[1] & 0x80)) || (c[0] == 0xFF && (c[1] & 0x80)))))
        Fault("INTEGER not in its shortest form", 0);
    return c;
}

ByteView Asn1UnsignedInteger(const TKvAsn1Element& element, TKvAsn1Tag tag) {
    const ByteView c = Asn1Integer(element, tag);
    if (c[0] & 0x80) Fault("negative INTEGER", 0);
    return c.size() > 1 && c[0] == 0 ? c.subspan(1) : c;
}

uint64_t Asn1Uint64(const TKvAsn1Element& element, TKvAsn1Tag tag) {
    const ByteView magnitude = Asn1UnsignedInteger(element, tag);
    if (magnitude.size() > 8) Fault("INTEGER too large", 0);
    uint64_t value = 0;
    for (uint8_t b : magnitude) value = value << 8 | b;
    return value;
}

bool Asn1Boolean(const TKvAsn1Element& element, TKvAsn1Tag tag) {
    ExpectTag(element, tag);
    const ByteView c = element.Content;
    if (element.Constructed || c.size() != 1 || (c[0] != 0 && c[0] != 0xFF))
        Fault("BOOLEAN not one octet 00 or FF", 0);
    return c[0] == 0xFF;
}

ByteView Asn1BitString(const TKvAsn1Element& element, TKvAsn1Tag tag) {
    ExpectTag(element, tag);
    const ByteView c = element.Content;
    if (element.Constructed || c.empty() || c[0] != 0) Fault("BIT STRING with unused bits", 0);
    return c.subspan(1);
}

TDateTime Asn1Time(const TKvAsn1Element& element) {
    const bool generalized = element.Is(asn1tag::GeneralizedTime);
    if (!generalized && !element.Is(asn1tag::UtcTime)) Fault("unexpected tag", 0);
    const ByteView c = element.Content;
    return ParseDerTime(std::string_view(reinterpret_cast<const char*>(c.data()), c.size()),
                        generalized);
}

uint32_t Asn1SmallInteger(const TKvAsn1Element& element) {
    const uint64_t value = Asn1Uint64(element);
    if (element.Content.size() > 4) Fault("not a small non-negative INTEGER", 0);
    return static_cast<uint32_t>(value);
}

}  // namespace tessary
