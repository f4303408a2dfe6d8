// The exact reader of DER under everything a signature covers: bounds-checked views over the
// bytes as received, each element handed out with its whole raw span and its content.
//
// Rules under arDER: definite lengths in their shortest form, tag numbers in their shortest
// form (any size up to 64 bits is kept), no end-of-contents element, every constructed element
// made of whole elements down to the last octet, a primitive BIT STRING led by a valid count of
// unused bits, and nothing after the last element of a reader. A reader validates the whole subtree
// of each element it hands out, so a fault in a nested element fails the read of the outer one.
// arBER relaxes only the forms: indefinite lengths (constructed elements, closed by their
// end-of-contents octets) and longer length octets; everything else stays exact, and the raw spans
// are still the bytes as received.
//
// The typed getters read values in the one form DER allows whatever the rules: integers
// minimal, BOOLEAN 00 or FF, times as YYMMDDhhmmssZ and YYYYMMDDhhmmss[.f]Z without trailing
// zeros in the fraction.
//
// Faults raise EQoDERError (code 513, the offset in the message); nesting deeper than
// asn1MaxTreeDepth raises EQoASN1RestrictionViolationError 515.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "asn1/asn1_limits.h"
#include "asn1/der_tag.h"
#include "util/byte_array.h"
#include "util/date_time.h"
#include "util/errors.h"

namespace tessary {

class TQoASN1ConstrainedTag;

TESSARY_DECLARE_ERROR(EQoDERError, EQoASN1Error);

// arLenient is the tag tree's and the event reader's alone: arBER, and tag numbers in any long
// form (the low 64 bits of longer ones).
enum TKvAsn1Rules : int { arDER, arBER, arLenient };

// One element as it stands in the input.
struct TKvAsn1Element {
    uint8_t Class = 0;  // 0 universal, 1 application, 2 context-specific, 3 private
    bool Constructed = false;
    uint64_t TagNumber = 0;
    bool Indefinite = false;  // only under arBER
    ByteView Raw;             // identifier, length octets, content (and end-of-contents)
    ByteView Content;         // the content octets, without any end-of-contents

    // The identifier octet (0x30, 0xA0 ...); for tag numbers of 31 and above, the first
    // identifier octet, which no tag number below 31 shares.
    uint8_t TagId() const noexcept { return Raw.empty() ? 0 : Raw[0]; }
    TKvAsn1Tag Tag() const noexcept {
        return {static_cast<TKvAsn1Class>(Class), Constructed, TagNumber};
    }
    // Class, constructed bit and tag number are the tag's (an identifier octet converts).
    bool Is(TKvAsn1Tag tag) const noexcept { return Tag() == tag; }
    size_t HeaderSize() const noexcept { return static_cast<size_t>(Content.data() - Raw.data()); }
};

class TQoDerReader {
  public:
    explicit TQoDerReader(ByteView input, TKvAsn1Rules rules = arDER);

    bool AtEnd() const noexcept { return FPosition == FInput.size(); }
    TKvAsn1Rules Rules() const noexcept { return FRules; }

    // The next element, whatever its tag.
    TKvAsn1Element Next();
    // The next element, which must have the tag given.
    TKvAsn1Element Next(TKvAsn1Tag tag);
    // The next element when it has the tag given; otherwise nothing is read.
    std::optional<TKvAsn1Element> NextIf(TKvAsn1Tag tag);
    // Whether the next element has the tag given (false at the end).
    bool PeekIs(TKvAsn1Tag tag) const;
    // The tag of the next element; nothing at the end.
    std::optional<TKvAsn1Tag> PeekTag() const;

    // A reader over the children of a constructed element this reader (or one of its
    // children readers) handed out.
    TQoDerReader Children(const TKvAsn1Element& element) const;
    // A reader over the children of the next element, which must have the tag given (a
    // SEQUENCE, a SET, an EXPLICIT [n]); with the Optional form, nothing when it is absent.
    TQoDerReader ReadConstructed(TKvAsn1Tag tag);
    std::optional<TQoDerReader> ReadOptionalConstructed(TKvAsn1Tag tag);
    // Raises unless every octet has been read.
    void ExpectEnd() const;

    // Typed values of the next element, under the tag given when it is tagged IMPLICIT.
    // A non-negative INTEGER that fits 64 bits.
    uint64_t ReadUint64(TKvAsn1Tag tag = asn1tag::Integer);
    std::optional<uint64_t> ReadOptionalUint64(TKvAsn1Tag tag = asn1tag::Integer);
    uint64_t ReadUint64OrDefault(TKvAsn1Tag tag, uint64_t defaultValue);
    // The content octets of an INTEGER of any size (two's complement, minimal).
    ByteView ReadInteger(TKvAsn1Tag tag = asn1tag::Integer);
    // The magnitude of a non-negative INTEGER of any size: its content without the sign octet.
    ByteView ReadUnsignedInteger(TKvAsn1Tag tag = asn1tag::Integer);
    bool ReadBoolean(TKvAsn1Tag tag = asn1tag::Boolean);
    bool ReadBooleanOrDefault(TKvAsn1Tag tag, bool defaultValue);
    // OBJECT IDENTIFIER content octets (as in algorithm_constants.h).
    ByteView ReadOid();
    ByteView ReadOctetString(TKvAsn1Tag tag = asn1tag::OctetString);
    // The octets of a BIT STRING that has no unused bits.
    ByteView ReadBitString(TKvAsn1Tag tag = asn1tag::BitString);
    void ReadNull();
    // A UTCTime or a GeneralizedTime, whichever comes.
    TDateTime ReadTime();

  private:
    TQoDerReader(ByteView input, TKvAsn1Rules rules, bool validated, int depth);

    ByteView FInput;
    size_t FPosition = 0;
    TKvAsn1Rules FRules;
    bool FValidated;  // the input was validated with the element it came from
    int FDepth;
};

// The one element input holds, with nothing after it.
TKvAsn1Element Asn1ReadExact(ByteView input, TKvAsn1Rules rules = arDER);
// The first element of input; what follows it is left to the caller.
TKvAsn1Element Asn1ReadFirst(ByteView input, TKvAsn1Rules rules = arDER);
// The identifier and length octets at the start of input, under rules (an end-of-contents pair
// is refused). The content need not be in input: the tag tree's loader reads its input through
// a window and takes the content from where the header says it is.
struct TKvAsn1Header {
    TKvAsn1Tag Tag;
    size_t HeaderSize = 0;
    bool Indefinite = false;
    uint64_t Length = 0;  // for a definite length
};
TKvAsn1Header Asn1ReadHeader(ByteView input, TKvAsn1Rules rules);
// Whether input is exactly one element encoded by the arDER rules (never raises).
bool Asn1IsDER(ByteView input);

// A constructed element's children loaded into a tag tree, for the few structures whose
// readers walk trees; the element has been validated, so the tree holds all of it.
std::unique_ptr<TQoASN1ConstrainedTag> Asn1TreeOf(const TKvAsn1Element& element);

// The values of elements already in hand, checked as the reader's typed getters check them
// (the tag given is the one the element must have). Each raises EQoDERError for anything else.
uint64_t Asn1Uint64(const TKvAsn1Element& element, TKvAsn1Tag tag = asn1tag::Integer);
ByteView Asn1Integer(const TKvAsn1Element& element, TKvAsn1Tag tag = asn1tag::Integer);
ByteView Asn1UnsignedInteger(const TKvAsn1Element& element, TKvAsn1Tag tag = asn1tag::Integer);
bool Asn1Boolean(const TKvAsn1Element& element, TKvAsn1Tag tag = asn1tag::Boolean);
ByteView Asn1BitString(const TKvAsn1Element& element, TKvAsn1Tag tag = asn1tag::BitString);
// UTCTime (0x17) or GeneralizedTime (0x18) in its DER form; with fractions of a second kept to
// the millisecond.
TDateTime Asn1Time(const TKvAsn1Element& element);
// The value of a primitive INTEGER of at most four content octets in its shortest form (a
// version number, a count); raises EQoDERError for anything else.
uint32_t Asn1SmallInteger(const TKvAsn1Element& element);

}  // namespace tessary
