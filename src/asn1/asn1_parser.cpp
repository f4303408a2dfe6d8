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
    FCurrDepth = 0;
    const int64_t consumed = ReadElement(true);
    FReadSize = consumed;
    return consumed;
}

int64_t TQoASN1Parser::ReadElement(bool notify) {
    if (FCurrDepth > kMaxReaderDepth)
        throw EQoASN1Error(asn1ErrDepthExceeded, "Maximal ASN.1 tag depth exceeded");

    uint8_t id;
    if (!ReadOctet(id)) return -1;

    if (id == 0x00) {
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

    // The header's octets are gathered here (with the limits and messages this reader has
    // always had) and decoded by the DER reader's header decoding.
    uint8_t header[kMaxHeaderOctets];
    size_t count = 0;
    header[count++] = id;
    if ((id & 0x1F) == 0x1F) {
        uint8_t b;
        do {
            if (count - 1 >= static_cast<size_t>(kMaxTagNumberOctets))
                throw EQoASN1Error(asn1ErrSizeTooLarge, "Tag size too large");
            if (!ReadOctet(b)) ReadFailure();
            header[count++] = b;
        } while (b & 0x80);
    }
    const size_t tagEnd = count;
    uint8_t lengthOctet;
    if (!ReadOctet(lengthOctet)) ReadFailure();
    header[count++] = lengthOctet;
    if (lengthOctet == 0x80 && !(id & 0x20))
        throw EQoASN1Error(asn1ErrInvalidSequence, "Invalid ASN1 sequence");
    if (lengthOctet > 0x80) {
        const int n = lengthOctet - 0x80;
        if (n > 8) throw EQoASN1Error(asn1ErrSizeTooLarge, "Block size too large");
        ReadExact(header + count, n);
        count += static_cast<size_t>(n);
    }
    const TKvAsn1Header h = Asn1ReadHeader(ByteView(header, count), arLenient);
    int64_t consumed = static_cast<int64_t>(count);
    const auto tagClass = static_cast<asn1TagType>(h.Tag.Class);
    const bool constructed = h.Tag.Constructed;
    const auto tagNumber = static_cast<uint32_t>(h.Tag.Number);  // low 32 bits of long forms
    uint8_t shortTag = static_cast<uint8_t>(id & 0x1F);
    const std::span<const uint8_t> tagSpan = tagEnd > 1
                                                 ? std::span<const uint8_t>(header + 1, tagEnd - 1)
                                                 : std::span<const uint8_t>(&shortTag, 1);
    const bool indefinite = h.Indefinite;
    const uint64_t length = h.Length;
    const auto headerLen = static_cast<int32_t>(consumed);

    if (length > static_cast<uint64_t>(std::max<int64_t>(FMaxDataLength, 0)))
        throw EQoASN1ReadError(asn1ErrSizeTooLarge, "Invalid size");
    auto size = static_cast<int64_t>(length);

    const bool isBitString = tagClass == asn1tUniversal && !constructed && tagNumber == 3;
    uint8_t bitRest = 0;
    if (isBitString) {
        // 03 00 has no unused-bits octet and is malformed.
        if (size < 1) ReadFailure();
        ReadExact(&bitRest, 1);
        ++consumed;
        --size;
    }

    if (OnTagHeader) OnTagHeader(id, size, headerLen, indefinite);

    TKvASN1TagInfo info;
    info.TagType = tagClass;
    info.TagConstrained = constructed;
    info.TagNumber = tagNumber;
    info.Tag = tagSpan;
    info.Size = size;
    info.BitRest = bitRest;

    if (!constructed) {
        FContent.clear();
        if (size > 0) {
            if (FMaxSimpleTagLength != 0 && size > FMaxSimpleTagLength && tagNumber != 2) {
                SkipExact(size);
            } else {
                while (static_cast<int64_t>(FContent.size()) < size) {
                    const int64_t done = static_cast<int64_t>(FContent.size());
                    const int64_t piece = std::min(size - done, kReadChunk);
                    FContent.resize(static_cast<size_t>(done + piece));
                    ReadExact(FContent.data() + done, piece);
                }
                if (tagClass == asn1tUniversal && tagNumber == 2)
                    std::reverse(FContent.begin(), FContent.end());
                info.Data = FContent;
            }
            consumed += size;
        }
        if (notify && OnTag) {
            bool valid = true;
            OnTag(info, valid);
        }
        return consumed;
    }

    bool valid = true;
    if (notify && OnTag) OnTag(info, valid);
    if (indefinite || size == 0) return consumed;

    if (!valid) {
        SkipExact(size);
        return consumed + size;
    }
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
    return consumed + childTotal;
}

}  // namespace tessary
