// DER elements read and written without a tag tree: a bounds-checked reader over the caller's
// bytes that hands out views, and a writer that appends one element to any byte container. Key
// blobs and signatures go through these so that no unwiped copy of a secret is made.
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/byte_array.h"

namespace tessary {

// Reads definite-length DER elements one after another; lengths take the shortest form and at
// most four octets, tags a single octet.
class TQoDerViewReader {
  public:
    explicit TQoDerViewReader(ByteView data) : FData(data) {}
    bool AtEnd() const { return FPos == FData.size(); }

    // Reads the next element; false when it is malformed or its tag is not the one expected
    // (any single-octet tag when expectedTag is 0). tag, when given, receives the tag read.
    bool Read(uint8_t expectedTag, ByteView& content, uint8_t* tag = nullptr) {
        if (FData.size() - FPos < 2 || (expectedTag && FData[FPos] != expectedTag) ||
            (FData[FPos] & 0x1F) == 0x1F)
            return false;
        const uint8_t found = FData[FPos];
        size_t pos = FPos + 1;
        size_t length = FData[pos++];
        if (length & 0x80) {
            const size_t count = length & 0x7F;
            if (count == 0 || count > 4 || FData.size() - pos < count) return false;
            if (FData[pos] == 0) return false;  // a leading zero octet: not the shortest form
            length = 0;
            for (size_t i = 0; i < count; ++i) length = (length << 8) | FData[pos++];
            if (length < 0x80) return false;  // not the shortest form
        }
        if (FData.size() - pos < length) return false;
        content = FData.subspan(pos, length);
        FPos = pos + length;
        if (tag != nullptr) *tag = found;
        return true;
    }

    // The tag of the next element without reading it; 0 at the end.
    uint8_t PeekTag() const { return AtEnd() ? 0 : FData[FPos]; }

  private:
    ByteView FData;
    size_t FPos = 0;
};

// Appends tag, DER length and content to out (a ByteArray, a secure byte vector, ...).
template <class Bytes>
void DerAppendElement(Bytes& out, uint8_t tag, ByteView content) {
    out.push_back(tag);
    const size_t length = content.size();
    if (length < 0x80) {
        out.push_back(static_cast<uint8_t>(length));
    } else {
        int count = 0;
        for (size_t l = length; l; l >>= 8) ++count;
        out.push_back(static_cast<uint8_t>(0x80 | count));
        for (int i = count - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(length >> (8 * i)));
    }
    out.insert(out.end(), content.begin(), content.end());
}

}  // namespace tessary
