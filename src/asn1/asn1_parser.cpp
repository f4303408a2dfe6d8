/*
 * Reads BER elements by recursive descent and reports them as events. For an ordinary element the
 * reader decodes identifier and length, calls OnTagHeader, then either gathers primitive content
 * and calls OnTag, or calls OnTag before descending into the children. Each level returns the
 * octets it consumed, and a parent adds these up to know when its content ends. The spans handed
 * to OnTag point into local arrays and FContent, which later elements overwrite, so a handler must
 * copy what it keeps.
 */
#include "asn1/asn1_parser.h"

#include <algorithm>

#include "util/errors.h"

namespace tessary {

namespace {

constexpr int kMaxReaderDepth = 1000;
constexpr int kMaxTagNumberOctets = 100;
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

int64_t TQoASN1Parser::ReadElement(bool notify) {
    if (FCurrDepth > kMaxReaderDepth)
        throw EQoASN1Error(asn1ErrDepthExceeded, "Maximal ASN.1 tag depth exceeded");

    uint8_t id;
    if (!ReadOctet(id)) return -1;
    int64_t consumed = 1;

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

    // 0xA0, for example, gives class 2, the constructed bit set and number 0.
    const auto tagClass = static_cast<asn1TagType>(id >> 6);
    const bool constructed = (id & 0x20) != 0;
    uint8_t tagOctets[kMaxTagNumberOctets];
    int tagOctetCount = 0;
    uint32_t tagNumber = id & 0x1F;
    std::span<const uint8_t> tagSpan;
    uint8_t shortTag = static_cast<uint8_t>(tagNumber);
    if (tagNumber == 0x1F) {
        tagNumber = 0;
        uint8_t b;
        do {
            if (tagOctetCount >= kMaxTagNumberOctets)
                throw EQoASN1Error(asn1ErrSizeTooLarge, "Tag size too large");
            if (!ReadOctet(b)) ReadFailure();
            tagOctets[tagOctetCount++] = b;
            // Octets 81 01 give 1 and then 1 << 7 | 1 = 129; bits beyond 32 fall off the top.
            tagNumber = tagNumber << 7 | (b & 0x7F);
        } while (b & 0x80);
        consumed += tagOctetCount;
        tagSpan = std::span<const uint8_t>(tagOctets, static_cast<size_t>(tagOctetCount));
    } else {
        tagSpan = std::span<const uint8_t>(&shortTag, 1);
    }

    uint8_t lengthOctet;
    if (!ReadOctet(lengthOctet)) ReadFailure();
    ++consumed;
    bool indefinite = false;
    uint64_t length = 0;
    if (lengthOctet < 0x80) {
        length = lengthOctet;
    } else if (lengthOctet == 0x80) {
        if (!constructed) throw EQoASN1Error(asn1ErrInvalidSequence, "Invalid ASN1 sequence");
        indefinite = true;
    } else {
        const int n = lengthOctet - 0x80;
        // Eight octets are the most that fit length. 82 01 2C gives n = 2 and length 300.
        if (n > 8) throw EQoASN1Error(asn1ErrSizeTooLarge, "Block size too large");
        uint8_t octets[8];
        ReadExact(octets, n);
        consumed += n;
        for (int i = 0; i < n; ++i) length = length << 8 | octets[i];
    }
    const auto headerLen = static_cast<int32_t>(consumed);

    // The comparison is unsigned and comes before the cast, so a length of 2^63 or more is refused
    // instead of turning negative. A negative limit counts as 0.
    if (length > static_cast<uint64_t>(std::max<int64_t>(FMaxDataLength, 0)))
        throw EQoASN1ReadError(asn1ErrSizeTooLarge, "Invalid size");
    auto size = static_cast<int64_t>(length);

    const bool isBitString = tagClass == asn1tUniversal && !constructed && tagNumber == 3;
    uint8_t bitRest = 0;
    if (isBitString) {
        // 03 00 has no unused-bits octet and is malformed.
        if (size < 1) ReadFailure();
        // The octet moves from size to consumed, so the total still matches the encoded length,
        // while headerLen, taken earlier, leaves it out.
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
    // Neither case gets the closing OnTag below. The contents of an indefinite element are counted
    // by the enclosing level: in 30 06 30 80 05 00 00 00 the outer element adds up 2 + 2 + 2 = 6.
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
    // A child may be longer than what is left: in 30 03 04 02 AA BB the child takes 4 octets where
    // 3 were declared.
    if (childTotal > size) throw EQoASN1Error(asn1ErrInvalidStreamData, "Invalid stream data");
    if (notify && OnTag) {
        TKvASN1TagInfo done;
        bool ignored = true;
        OnTag(done, ignored);
    }
    return consumed + childTotal;
}

}  // namespace tessary
