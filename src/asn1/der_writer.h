// The one DER writer: appends elements to a byte container of the caller's choice (ByteArray,
// or SecureByteVector so that key structures never leave wiping storage), nesting by callback.
//
// A constructed element is written in place: its content is appended by the callback and its
// length octets are inserted in front of it afterwards, so no temporary copy of the content is
// made. Lengths are always definite and in their shortest form, tag numbers of any size.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "asn1/der_reader.h"
#include "asn1/der_tag.h"
#include "util/byte_array.h"
#include "util/date_time.h"

namespace tessary {

// The identifier octets of tag (the long form for tag numbers of 31 and above).
template <class Bytes>
void DerAppendIdentifier(Bytes& out, TKvAsn1Tag tag) {
    out.push_back(tag.FirstOctet());
    if (tag.Number < 31) return;
    int digits = 1;
    for (uint64_t n = tag.Number >> 7; n; n >>= 7) ++digits;
    for (int i = digits - 1; i >= 0; --i)
        out.push_back(static_cast<uint8_t>((tag.Number >> (7 * i) & 0x7F) | (i ? 0x80 : 0)));
}

// The shortest definite length octets for length.
template <class Bytes>
void DerAppendLength(Bytes& out, uint64_t length) {
    if (length < 0x80) {
        out.push_back(static_cast<uint8_t>(length));
        return;
    }
    int count = 0;
    for (uint64_t l = length; l; l >>= 8) ++count;
    out.push_back(static_cast<uint8_t>(0x80 | count));
    for (int i = count - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(length >> (8 * i)));
}

template <class Bytes = ByteArray>
class TQoDerWriter {
  public:
    TQoDerWriter() = default;
    explicit TQoDerWriter(Bytes initial) : FOut(std::move(initial)) {}

    // What has been written so far.
    const Bytes& Data() const noexcept { return FOut; }
    ByteView View() const noexcept { return ByteView(FOut.data(), FOut.size()); }
    Bytes Take() && { return std::move(FOut); }

    // A primitive element with the content as given.
    TQoDerWriter& Add(TKvAsn1Tag tag, ByteView content) {
        DerAppendIdentifier(FOut, tag);
        DerAppendLength(FOut, content.size());
        FOut.insert(FOut.end(), content.begin(), content.end());
        return *this;
    }
    // One or more elements already encoded (a certificate, a received attribute), as they are.
    TQoDerWriter& AddRaw(ByteView encoded) {
        FOut.insert(FOut.end(), encoded.begin(), encoded.end());
        return *this;
    }
    // A constructed element whose children body(TQoDerWriter&) writes.
    template <class Body>
    TQoDerWriter& AddConstructed(TKvAsn1Tag tag, Body&& body) {
        tag.Constructed = true;
        DerAppendIdentifier(FOut, tag);
        const size_t start = FOut.size();
        std::forward<Body>(body)(*this);
        CloseAt(start);
        return *this;
    }
    TQoDerWriter& AddSequence(auto&& body) {
        return AddConstructed(asn1tag::Sequence, std::forward<decltype(body)>(body));
    }
    // A SET OF: the children body writes, put in the ascending order of their encodings.
    template <class Body>
    TQoDerWriter& AddSetOf(Body&& body, TKvAsn1Tag tag = asn1tag::Set) {
        tag.Constructed = true;
        DerAppendIdentifier(FOut, tag);
        const size_t start = FOut.size();
        std::forward<Body>(body)(*this);
        SortElementsFrom(start);
        CloseAt(start);
        return *this;
    }

    // An INTEGER of the unsigned big-endian magnitude: leading zeros dropped, 0x00 in front
    // when the top bit is set, a single 0x00 for zero or nothing.
    TQoDerWriter& AddUnsignedInteger(ByteView magnitude, TKvAsn1Tag tag = asn1tag::Integer) {
        size_t skip = 0;
        while (skip < magnitude.size() && magnitude[skip] == 0) ++skip;
        magnitude = magnitude.subspan(skip);
        const bool pad = magnitude.empty() || (magnitude[0] & 0x80);
        DerAppendIdentifier(FOut, tag);
        DerAppendLength(FOut, magnitude.size() + (pad ? 1 : 0));
        if (pad) FOut.push_back(0);
        FOut.insert(FOut.end(), magnitude.begin(), magnitude.end());
        return *this;
    }
    TQoDerWriter& AddUint64(uint64_t value, TKvAsn1Tag tag = asn1tag::Integer) {
        uint8_t octets[8];
        for (int i = 0; i < 8; ++i) octets[i] = static_cast<uint8_t>(value >> (56 - 8 * i));
        return AddUnsignedInteger(ByteView(octets, 8), tag);
    }
    TQoDerWriter& AddBoolean(bool value, TKvAsn1Tag tag = asn1tag::Boolean) {
        const uint8_t octet = value ? 0xFF : 0x00;
        return Add(tag, ByteView(&octet, 1));
    }
    // oid: content octets (as in algorithm_constants.h).
    TQoDerWriter& AddOid(ByteView oid) { return Add(asn1tag::Oid, oid); }
    TQoDerWriter& AddNull() { return Add(asn1tag::Null, {}); }
    TQoDerWriter& AddOctetString(ByteView octets, TKvAsn1Tag tag = asn1tag::OctetString) {
        return Add(tag, octets);
    }
    // A BIT STRING of whole octets (no unused bits).
    TQoDerWriter& AddBitString(ByteView bits, TKvAsn1Tag tag = asn1tag::BitString) {
        DerAppendIdentifier(FOut, tag);
        DerAppendLength(FOut, bits.size() + 1);
        FOut.push_back(0);
        FOut.insert(FOut.end(), bits.begin(), bits.end());
        return *this;
    }
    // The text's bytes as they are (the caller keeps them to the string type's alphabet).
    TQoDerWriter& AddString(TKvAsn1Tag tag, std::string_view text) {
        return Add(tag, ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    }
    // YYMMDDhhmmssZ, and YYYYMMDDhhmmssZ (no fraction).
    TQoDerWriter& AddUtcTime(TDateTime value) {
        return AddString(asn1tag::UtcTime, FormatUtcTime(false, value));
    }
    TQoDerWriter& AddGeneralizedTime(TDateTime value) {
        return AddString(asn1tag::GeneralizedTime, FormatGeneralizedTime(value));
    }

  private:
    // Inserts the length octets of the content written since start in front of it.
    void CloseAt(size_t start) {
        uint8_t length[9];
        struct TFixed {
            uint8_t* At;
            void push_back(uint8_t b) { *At++ = b; }
        } header{length};
        DerAppendLength(header, FOut.size() - start);
        FOut.insert(FOut.begin() + static_cast<std::ptrdiff_t>(start), length, header.At);
    }

    // The children are found by the reader (BER, since received elements may be added raw);
    // content that is not whole elements raises EQoDERError.
    void SortElementsFrom(size_t start) {
        std::vector<std::pair<size_t, size_t>> spans;
        TQoDerReader children(ByteView(FOut.data() + start, FOut.size() - start), arBER);
        for (size_t at = start; !children.AtEnd();) {
            const size_t end = at + children.Next().Raw.size();
            spans.emplace_back(at, end);
            at = end;
        }
        if (spans.size() < 2) return;
        const auto view = [&](const std::pair<size_t, size_t>& s) {
            return ByteView(FOut.data() + s.first, s.second - s.first);
        };
        std::stable_sort(spans.begin(), spans.end(), [&](const auto& a, const auto& b) {
            const ByteView x = view(a);
            const ByteView y = view(b);
            return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
        });
        Bytes sorted;
        sorted.reserve(FOut.size() - start);
        for (const auto& s : spans) sorted.insert(sorted.end(), view(s).begin(), view(s).end());
        std::copy(sorted.begin(), sorted.end(), FOut.begin() + static_cast<std::ptrdiff_t>(start));
    }

    Bytes FOut;
};

// One element built by body(TQoDerWriter<Bytes>&), as a finished container.
template <class Bytes = ByteArray, class Body>
Bytes DerBuild(Body&& body) {
    TQoDerWriter<Bytes> writer;
    std::forward<Body>(body)(writer);
    return std::move(writer).Take();
}

}  // namespace tessary
