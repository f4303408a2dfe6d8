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
// Faults raise EQoDERError (code 513, the offset in the message); nesting deeper than
// asn1MaxTreeDepth raises EQoASN1RestrictionViolationError 515.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "asn1/asn1_tree.h"
#include "util/byte_array.h"
#include "util/errors.h"

namespace tessary {

TESSARY_DECLARE_ERROR(EQoDERError, EQoASN1Error);

enum TKvAsn1Rules : int { arDER, arBER };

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
    // The identifier octet is tagId and the tag number is below 31.
    bool Is(uint8_t tagId) const noexcept { return TagNumber < 31 && TagId() == tagId; }
    size_t HeaderSize() const noexcept { return static_cast<size_t>(Content.data() - Raw.data()); }
};

class TQoDerReader {
  public:
    explicit TQoDerReader(ByteView input, TKvAsn1Rules rules = arDER);

    bool AtEnd() const noexcept { return FPosition == FInput.size(); }
    TKvAsn1Rules Rules() const noexcept { return FRules; }

    // The next element, whatever its tag.
    TKvAsn1Element Next();
    // The next element, which must have the identifier octet tagId (tag number below 31).
    TKvAsn1Element Next(uint8_t tagId);
    // The next element when it has the identifier octet tagId; otherwise nothing is read.
    std::optional<TKvAsn1Element> NextIf(uint8_t tagId);
    // Whether the next element has the identifier octet tagId (false at the end).
    bool PeekIs(uint8_t tagId) const;

    // A reader over the children of a constructed element this reader (or one of its
    // children readers) handed out.
    TQoDerReader Children(const TKvAsn1Element& element) const;
    // Raises unless every octet has been read.
    void ExpectEnd() const;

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
// Whether input is exactly one element encoded by the arDER rules (never raises).
bool Asn1IsDER(ByteView input);

// A constructed element's children loaded into a tag tree, for the few structures whose
// readers walk trees; the element has been validated, so the tree holds all of it.
std::unique_ptr<TQoASN1ConstrainedTag> Asn1TreeOf(const TKvAsn1Element& element);

// The value of a primitive INTEGER of at most four content octets in its shortest form (a
// version number, a count); raises EQoDERError for anything else.
uint32_t Asn1SmallInteger(const TKvAsn1Element& element);

}  // namespace tessary
