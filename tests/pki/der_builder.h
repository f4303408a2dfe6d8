// A few DER writing and splitting helpers for building malformed or unusual structures in
// tests, independent of the engine's own encoder.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "util/byte_array.h"

namespace tessary::test::der {

// Writes the tag, the shortest definite length and the content. Below 128 the length is one byte;
// above, a count byte with the top bit set precedes the big-endian length, so 300 bytes of content
// give 82 01 2C. The tag is a single byte, and the content is not checked, which lets tests wrap
// malformed data.
inline ByteArray Element(uint8_t tag, const ByteArray& content) {
    ByteArray out{tag};
    size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else {
        ByteArray len;
        for (; n > 0; n >>= 8) len.insert(len.begin(), static_cast<uint8_t>(n & 0xFF));
        out.push_back(static_cast<uint8_t>(0x80 | len.size()));
        out.insert(out.end(), len.begin(), len.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

inline ByteArray Cat(std::initializer_list<ByteArray> parts) {
    ByteArray out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline ByteArray Seq(std::initializer_list<ByteArray> parts) { return Element(0x30, Cat(parts)); }
// The parts stay in the order given; DER's sorting of SET OF elements is left to the caller.
inline ByteArray Set(std::initializer_list<ByteArray> parts) { return Element(0x31, Cat(parts)); }
// The constructed context-specific tag, so Ctx(0, ...) starts with A0. n must stay below 31, since
// higher numbers need a multi-byte tag.
inline ByteArray Ctx(uint8_t n, std::initializer_list<ByteArray> parts) {
    return Element(static_cast<uint8_t>(0xA0 | n), Cat(parts));
}
inline ByteArray Octets(const ByteArray& b) { return Element(0x04, b); }
// Takes the content bytes as they are: a positive number whose top bit is set needs its leading 00
// from the caller.
inline ByteArray Int(const ByteArray& b) { return Element(0x02, b); }
inline ByteArray Null() { return ByteArray{0x05, 0x00}; }

// Needs at least two arcs, and the first two must combine to a value below 128 to fit the single
// byte they share. An empty arc makes std::stoul throw.
inline ByteArray Oid(const std::string& dotted) {
    std::vector<uint32_t> arcs;
    size_t pos = 0;
    while (pos <= dotted.size()) {
        size_t dot = dotted.find('.', pos);
        if (dot == std::string::npos) dot = dotted.size();
        arcs.push_back(static_cast<uint32_t>(std::stoul(dotted.substr(pos, dot - pos))));
        pos = dot + 1;
    }
    // 1.2 becomes 1 * 40 + 2 = 42, or 2A.
    ByteArray content{static_cast<uint8_t>(arcs[0] * 40 + arcs[1])};
    for (size_t i = 2; i < arcs.size(); ++i) {
        // Base 128, built from the last byte backwards: only the last byte has its top bit clear.
        // For 840 that is 48, then 840 >> 7 = 6 goes in front as 86, giving 86 48.
        ByteArray group{static_cast<uint8_t>(arcs[i] & 0x7F)};
        for (uint32_t a = arcs[i] >> 7; a > 0; a >>= 7)
            group.insert(group.begin(), static_cast<uint8_t>(0x80 | (a & 0x7F)));
        content.insert(content.end(), group.begin(), group.end());
    }
    return Element(0x06, content);
}

// One parsed definite-length element: tag, header and content ranges.
struct Item {
    uint8_t Tag = 0;
    size_t Offset = 0;  // of the tag byte
    size_t HeaderSize = 0;
    size_t ContentSize = 0;
    // The ranges are positions in the buffer given to ReadItem, so the same buffer must be passed
    // here.
    ByteArray Whole(const ByteArray& in) const {
        return ByteArray(in.begin() + Offset, in.begin() + Offset + HeaderSize + ContentSize);
    }
    ByteArray Content(const ByteArray& in) const {
        return ByteArray(in.begin() + Offset + HeaderSize,
                         in.begin() + Offset + HeaderSize + ContentSize);
    }
};

// Reads one header with a single-byte tag and checks that the content fits in the buffer; the
// content itself is not parsed.
inline Item ReadItem(const ByteArray& in, size_t offset) {
    if (offset + 2 > in.size()) throw std::runtime_error("short DER");
    Item it;
    it.Tag = in[offset];
    it.Offset = offset;
    size_t n = in[offset + 1];
    it.HeaderSize = 2;
    if (n & 0x80) {
        size_t k = n & 0x7F;
        n = 0;
        // For 82 01 2C, k is 2 and n goes from 1 to 300. The at() throws std::out_of_range if the
        // length bytes run past the end.
        for (size_t i = 0; i < k; ++i) n = (n << 8) | in.at(offset + 2 + i);
        it.HeaderSize += k;
    }
    it.ContentSize = n;
    if (offset + it.HeaderSize + n > in.size()) throw std::runtime_error("short DER");
    return it;
}

// The elements inside the content of the constructed element that starts at offset.
inline std::vector<ByteArray> Children(const ByteArray& in, size_t offset = 0) {
    Item outer = ReadItem(in, offset);
    std::vector<ByteArray> out;
    size_t pos = offset + outer.HeaderSize;
    const size_t end = pos + outer.ContentSize;
    while (pos < end) {
        Item child = ReadItem(in, pos);
        out.push_back(child.Whole(in));
        // A header has at least two bytes, so the position moves on even over empty elements and
        // the loop ends.
        pos += child.HeaderSize + child.ContentSize;
    }
    return out;
}

// inner wrapped in levels constructed elements with identifier tag, each the only child of
// the one around it; definite lengths, computed from the inside out so building is linear.
inline ByteArray Nest(const ByteArray& inner, uint8_t tag, int levels) {
    std::vector<ByteArray> headers;
    size_t size = inner.size();
    for (int i = 0; i < levels; ++i) {
        ByteArray header{tag};
        if (size < 0x80) {
            header.push_back(static_cast<uint8_t>(size));
        } else {
            ByteArray length;
            for (size_t n = size; n > 0; n >>= 8)
                length.insert(length.begin(), static_cast<uint8_t>(n & 0xFF));
            header.push_back(static_cast<uint8_t>(0x80 | length.size()));
            header.insert(header.end(), length.begin(), length.end());
        }
        // The next level out has to cover this header too. With 126 bytes inside, the first header
        // takes 2 bytes and the size becomes 128, so the second needs the long form and takes 3.
        size += header.size();
        headers.push_back(std::move(header));
    }
    ByteArray out;
    out.reserve(size);
    // The headers were collected innermost first, so they are written in reverse.
    for (auto h = headers.rbegin(); h != headers.rend(); ++h)
        out.insert(out.end(), h->begin(), h->end());
    out.insert(out.end(), inner.begin(), inner.end());
    return out;
}

// The same with indefinite lengths: levels headers "tag 80", inner, then the end-of-contents.
inline ByteArray NestIndefinite(const ByteArray& inner, uint8_t tag, int levels) {
    ByteArray out;
    for (int i = 0; i < levels; ++i) out.insert(out.end(), {tag, 0x80});
    out.insert(out.end(), inner.begin(), inner.end());
    for (int i = 0; i < levels; ++i) out.insert(out.end(), {0x00, 0x00});
    return out;
}

// The counterpart of Children: split an element, change the list, and join it again with a fresh
// length. Elements further out keep their old lengths until they are rebuilt as well.
inline ByteArray Rebuild(uint8_t tag, const std::vector<ByteArray>& children) {
    ByteArray content;
    for (const auto& c : children) content.insert(content.end(), c.begin(), c.end());
    return Element(tag, content);
}

}  // namespace tessary::test::der
