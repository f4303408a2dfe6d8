// The event-driven BER/DER reader: decodes identifier and length octets, pulls input through
// OnRead/OnSkip and reports every element through OnTagHeader/OnTag. The tag tree is built on it.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "util/byte_array.h"
#include "util/secure_memory.h"

namespace tessary {

// Error codes carried by EQoASN1Error / EQoASN1ReadError / EQoASN1RestrictionViolationError.
constexpr int asn1ErrInvalidSequence = 513;    // malformed or truncated element
constexpr int asn1ErrSizeTooLarge = 514;       // length/tag octets too long, length > MaxDataLength
constexpr int asn1ErrDepthExceeded = 515;      // reader nesting > 1000, or tree depth > 256
constexpr int asn1ErrInvalidStreamData = 516;  // children run past their parent's length
constexpr int asn1ErrUnexpectedEnd = 517;      // input ended inside a constructed element
constexpr int asn1ErrBufferTooLarge = 518;     // tree load over more than 32 MiB

// Class of an element as reported (the first four are the identifier's two class bits).
enum asn1TagType : int {
    asn1tUniversal = 0,
    asn1tApplication = 1,
    asn1tSpecific = 2,
    asn1tPrivate = 3,
    asn1tEOC = 4
};

// One element as reported by OnTag. An element with TagType universal, not constructed and no
// data that follows the children of a constructed element marks the end of those children.
struct TKvASN1TagInfo {
    asn1TagType TagType = asn1tUniversal;
    bool TagConstrained = false;   // the constructed bit
    uint32_t TagNumber = 0;        // decoded tag number (low 32 bits for very long forms)
    std::span<const uint8_t> Tag;  // the tag number octets: one octet below 31, else the
                                   // octets that followed the identifier
    int64_t Size = 0;              // content length (a BIT STRING's excludes its first octet)
    // Content; empty for constructed elements and for skipped or empty content. The content
    // of a universal INTEGER is handed over in reverse order, last octet first.
    std::span<const uint8_t> Data;
    uint8_t BitRest = 0;  // universal BIT STRING: its unused-bits octet
};

class TQoASN1Parser {
  public:
    // Fills up to size octets into buffer and returns how many were delivered (0: input ended).
    using TKvASN1ReadEvent = std::function<int64_t(uint8_t* buffer, int64_t size)>;
    // (identifier octet, content length, header length, indefinite-length flag).
    using TKvASN1TagHeaderEvent =
        std::function<void(uint8_t tagId, int64_t size, int32_t headerLen, bool undefSize)>;
    // valid enters true: whether the reader shall descend into a constructed element's
    // children (false: the content is skipped through OnSkip).
    using TKvASN1TagEvent = std::function<void(const TKvASN1TagInfo& tag, bool& valid)>;
    // Skips count octets and returns how many were skipped (anything else fails the read).
    using TKvASN1SkipEvent = std::function<int64_t(int64_t count)>;

    TKvASN1ReadEvent OnRead;
    TKvASN1TagEvent OnTag;
    TKvASN1TagHeaderEvent OnTagHeader;
    TKvASN1SkipEvent OnSkip;

    bool RaiseOnEOC() const noexcept { return FRaiseOnEOC; }
    void SetRaiseOnEOC(bool value) noexcept { FRaiseOnEOC = value; }
    int64_t MaxDataLength() const noexcept { return FMaxDataLength; }
    void SetMaxDataLength(int64_t value) noexcept { FMaxDataLength = value; }
    // 0: no limit; else primitive contents longer than this (INTEGER excepted) are skipped
    // through OnSkip and reported without data.
    int32_t MaxSimpleTagLength() const noexcept { return FMaxSimpleTagLength; }
    void SetMaxSimpleTagLength(int32_t value) noexcept { FMaxSimpleTagLength = value; }
    // Octets consumed by the element being read (or just read).
    int64_t ReadSize() const noexcept { return FReadSize; }

    // Reads top-level elements one after the other until the input ends. Raises EQoASN1Error /
    // EQoASN1ReadError with the codes above on malformed input.
    void Parse();
    // Reads one top-level element; returns the octets it consumed, or -1 when the input had
    // already ended. A constructed element of indefinite length returns after its header: its
    // children and end-of-contents octets follow as separate elements.
    int64_t ParseNext();

  private:
    struct TKvHeaderOctets;
    int64_t ReadElement(bool notify);
    int64_t ReadEndOfContents(bool notify);
    void ReadHeaderOctets(uint8_t id, TKvHeaderOctets& header);
    int64_t ReadPrimitive(TKvASN1TagInfo& info, bool notify);
    int64_t ReadChildren(int64_t size, bool notify);
    bool ReadOctet(uint8_t& value);
    void ReadExact(uint8_t* buffer, int64_t count);
    void SkipExact(int64_t count);

    bool FRaiseOnEOC = false;
    int64_t FMaxDataLength = INT64_MAX;
    int32_t FMaxSimpleTagLength = 0;
    int32_t FCurrDepth = 0;
    int64_t FReadSize = 0;
    SecureByteVector FContent;  // content of the element being reported (may be a key)
};

}  // namespace tessary
