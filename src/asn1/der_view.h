// The bool-returning reader of definite-length DER elements over the caller's bytes, superseded
// by TQoDerReader (der_reader.h); kept until its last user moves over.
// Still used by: src/pki/keys/ec_key_material.cpp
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

}  // namespace tessary
