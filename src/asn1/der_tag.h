// The full identifier of a DER element: its class, whether it is constructed, and its tag
// number of any size. The reader compares against it and the writer encodes it.
#pragma once

#include <cstdint>

namespace tessary {

enum TKvAsn1Class : uint8_t {
    tcUniversal = 0,
    tcApplication = 1,
    tcContextSpecific = 2,
    tcPrivate = 3
};

struct TKvAsn1Tag {
    TKvAsn1Class Class = tcUniversal;
    bool Constructed = false;
    uint64_t Number = 0;

    constexpr TKvAsn1Tag() = default;
    constexpr TKvAsn1Tag(TKvAsn1Class cls, bool constructed, uint64_t number)
        : Class(cls), Constructed(constructed), Number(number) {}
    // From a one-octet identifier (0x30, 0xA0, 0x80 ...), so that callers can keep writing the
    // identifier octets of the structures they know; tag numbers of 31 and above need the
    // three-argument form.
    constexpr TKvAsn1Tag(uint8_t identifier)  // NOLINT(google-explicit-constructor)
        : Class(static_cast<TKvAsn1Class>(identifier >> 6)),
          Constructed((identifier & 0x20) != 0),
          Number(identifier & 0x1F) {}

    // [number] IMPLICIT over a primitive type, and [number] EXPLICIT (or IMPLICIT over a
    // constructed type).
    static constexpr TKvAsn1Tag ContextPrimitive(uint64_t number) {
        return {tcContextSpecific, false, number};
    }
    static constexpr TKvAsn1Tag ContextConstructed(uint64_t number) {
        return {tcContextSpecific, true, number};
    }

    // The first identifier octet; for tag numbers of 31 and above the long-form marker 0x1F.
    constexpr uint8_t FirstOctet() const {
        return static_cast<uint8_t>(Class << 6 | (Constructed ? 0x20 : 0) |
                                    (Number < 31 ? Number : 0x1F));
    }

    friend constexpr bool operator==(const TKvAsn1Tag&, const TKvAsn1Tag&) = default;
};

namespace asn1tag {
constexpr TKvAsn1Tag Boolean{0x01};
constexpr TKvAsn1Tag Integer{0x02};
constexpr TKvAsn1Tag BitString{0x03};
constexpr TKvAsn1Tag OctetString{0x04};
constexpr TKvAsn1Tag Null{0x05};
constexpr TKvAsn1Tag Oid{0x06};
constexpr TKvAsn1Tag Enumerated{0x0A};
constexpr TKvAsn1Tag Utf8String{0x0C};
constexpr TKvAsn1Tag PrintableString{0x13};
constexpr TKvAsn1Tag Ia5String{0x16};
constexpr TKvAsn1Tag UtcTime{0x17};
constexpr TKvAsn1Tag GeneralizedTime{0x18};
constexpr TKvAsn1Tag BmpString{0x1E};
constexpr TKvAsn1Tag Sequence{0x30};
constexpr TKvAsn1Tag Set{0x31};
}  // namespace asn1tag

}  // namespace tessary
