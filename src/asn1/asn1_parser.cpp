#include "asn1/asn1_parser.h"

#include <algorithm>

#include "asn1/der_reader.h"
#include "util/errors.h"

namespace tessary {

namespace {

constexpr int kMaxReaderDepth = 1000;
constexpr int kMaxTagNumberOctets = 100;
// Identifier, tag number octets, the first length octet and at most eight more.
constexpr size_t kMaxHeaderOctets = 1 + kMaxTagNumberOctets + 1 + 8;
constexpr int64_t kReadChunk = 65536;  // contents grow as input arrives, never by the claim

[[noreturn]] void ReadFailure() {
    throw EQoASN1ReadError(asn1ErrInvalidSequence, "Invalid ASN1 sequence");
}

}  // namespace

bool TQoASN1Parser::ReadOctet(uint8_t& value) { return OnRead && OnRead(&value, 1) == 1; }

void TQoASN1Parser::ReadExact(uint8_t* buffer, int64_t count) {
    while (count > 0) {
        const int64_t got = OnRead ? OnRead(buffer, count) : 0;
        // Short reads are fine and the loop asks again; a count above the request is refused
        // because buffer would run past its end.
        if (got <= 0 || got > count) ReadFailure();
        buffer += got;
        count -= got;
    }
}

void TQoASN1Parser::SkipExact(int64_t count) {
    if (count <= 0) return;
    if (!OnSkip || OnSkip(count) != count) ReadFailure();
}

void TQoASN1Parser::Parse() {
    FCurrDepth = 0;
    while (ParseNext() >= 0) {
    }
}

int64_t TQoASN1Parser::ParseNext() {
    // An exception leaves the depth raised, so it is reset before each top-level element.
    FCurrDepth = 0;
    const int64_t consumed = ReadElement(true);
    FReadSize = consumed;
    return consumed;
}

// The header's octets as they came: identifier, tag number octets, length octets.
struct TQoASN1Parser::TKvHeaderOctets {
    uint8_t Octets[kMaxHeaderOctets] = {};
    size_t Count = 0;
    size_t TagEnd = 0;  // one past the last tag number octet
};

// An end-of-contents pair whose first octet has been read.
int64_t TQoASN1Parser::ReadEndOfContents(bool notify) {
    uint8_t second = 0xFF;
    if (!ReadOctet(second) || second != 0x00)
        throw EQoASN1Error(asn1ErrInvalidSequence, "Invalid ASN1 Sequence");
    if (FRaiseOnEOC && notify && OnTag) {
        TKvASN1TagInfo eoc;
        eoc.TagType = asn1tEOC;
        bool valid = true;
        OnTag(eoc, valid);
    }
    return 2;
}

// The header's octets are gathered here (with the limits and messages this reader has always
// had) and decoded by the DER reader's header decoding.
void TQoASN1Parser::ReadHeaderOctets(uint8_t id, TKvHeaderOctets& header) {
    header.Octets[header.Count++] = id;
    if ((id & 0x1F) == 0x1F) {
        uint8_t b;
        do {
            if (header.Count - 1 >= static_cast<size_t>(kMaxTagNumberOctets))
                throw EQoASN1Error(asn1ErrSizeTooLarge, "Tag size too large");
            if (!ReadOctet(b)) ReadFailure();
            header.Octets[header.Count++] = b;
        } while (b & 0x80);
    }
    header.TagEnd = header.Count;
    uint8_t lengthOctet;
    if (!ReadOctet(lengthOctet)) ReadFailure();
    header.Octets[header.Count++] = lengthOctet;
    if (lengthOctet == 0x80 && !(id & 0x20))
        throw EQoASN1Error(asn1ErrInvalidSequence, "Invalid ASN1 sequence");
    if (lengthOctet > 0x80) {
        const int n = lengthOctet - 0x80;
        if (n > 8) throw EQoASN1Error(asn1ErrSizeTooLarge, "Block size too large");
        ReadExact(header.Octets + header.Count, n);
        header.Count += static_cast<size_t>(n);
    }
}

// A primitive element's content, kept (an INTEGER's reversed, as this reader reports it) or
// skipped when above the limit, then reported; the octets read.
int64_t TQoASN1Parser::ReadPrimitive(TKvASN1TagInfo& info, bool notify) {
    const int64_t size = info.Size;
    const bool integer = info.TagType == asn1tUniversal && info.TagNumber == 2;
    FContent.clear();
    if (size > 0) {
        if (FMaxSimpleTagLength != 0 && size > FMaxSimpleTagLength && info.TagNumber != 2) {
            SkipExact(size);
        } else {
            while (static_cast<int64_t>(FContent.size()) < size) {
                const int64_t done = static_cast<int64_t>(FContent.size());
                const int64_t piece = std::min(size - done, kReadChunk);
                FContent.resize(static_cast<size_t>(done + piece));
                ReadExact(FContent.data() + done, piece);
            }
            if (integer) std::reverse(FContent.begin(), FContent.end());
            info.Data = FContent;
        }
    }
    if (notify && OnTag) {
        bool valid = true;
        OnTag(info, valid);
    }
    return std::max<int64_t>(size, 0);
}

// The children of a constructed element of size octets, then the report that closes it.
int64_t TQoASN1Parser::ReadChildren(int64_t size, bool notify) {
    int64_t childTotal = 0;
    ++FCurrDepth;
    while (childTotal < size) {
        const int64_t child = ReadElement(notify);
        if (child < 0) throw EQoASN1Error(asn1ErrUnexpectedEnd, "Unexpected stream end");
        childTotal += child;
    }
    --FCurrDepth;
    if (childTotal > size) throw EQoASN1Error(asn1ErrInvalidStreamData, "Invalid stream data");
    if (notify && OnTag) {
        TKvASN1TagInfo done;
        bool ignored = true;
        OnTag(done, ignored);
    }
    return childTotal;
}

int64_t TQoASN1Parser::ReadElement(bool notify) {
    if (FCurrDepth > kMaxReaderDepth)
        throw EQoASN1Error(asn1ErrDepthExceeded, "Maximal ASN.1 tag depth exceeded");

    uint8_t id;
    if (!ReadOctet(id)) return -1;
    if (id == 0x00) return ReadEndOfContents(notify);

    TKvHeaderOctets header;
    ReadHeaderOctets(id, header);
    const TKvAsn1Header h = Asn1ReadHeader(ByteView(header.Octets, header.Count), arLenient);
    int64_t consumed = static_cast<int64_t>(header.Count);
    const auto tagClass = static_cast<asn1TagType>(h.Tag.Class);
    const bool constructed = h.Tag.Constructed;
    const auto tagNumber = static_cast<uint32_t>(h.Tag.Number);  // low 32 bits of long forms
    uint8_t shortTag = static_cast<uint8_t>(id & 0x1F);
    const std::span<const uint8_t> tagSpan =
        header.TagEnd > 1 ? std::span<const uint8_t>(header.Octets + 1, header.TagEnd - 1)
                          : std::span<const uint8_t>(&shortTag, 1);
    const auto headerLen = static_cast<int32_t>(consumed);

    if (h.Length > static_cast<uint64_t>(std::max<int64_t>(FMaxDataLength, 0)))
        throw EQoASN1ReadError(asn1ErrSizeTooLarge, "Invalid size");
    auto size = static_cast<int64_t>(h.Length);

    uint8_t bitRest = 0;
    if (tagClass == asn1tUniversal && !constructed && tagNumber == 3) {
        // 03 00 has no unused-bits octet and is malformed.
        if (size < 1) ReadFailure();
        ReadExact(&bitRest, 1);
        ++consumed;
        --size;
    }

    if (OnTagHeader) OnTagHeader(id, size, headerLen, h.Indefinite);

    TKvASN1TagInfo info;
    info.TagType = tagClass;
    info.TagConstrained = constructed;
    info.TagNumber = tagNumber;
    info.Tag = tagSpan;
    info.Size = size;
    info.BitRest = bitRest;
    if (!constructed) return consumed + ReadPrimitive(info, notify);

    bool valid = true;
    if (notify && OnTag) OnTag(info, valid);
    if (h.Indefinite || size == 0) return consumed;
    if (!valid) {
        SkipExact(size);
        return consumed + size;
    }
    return consumed + ReadChildren(size, notify);
}

}  // namespace tessary
