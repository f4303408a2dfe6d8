// The PE header checksum: little-endian 16-bit words summed with end-around carry, plus the
// file length. The input may arrive in pieces cut anywhere; the result is the same.
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/byte_array.h"

namespace tessary {

struct TChecksumContext {
    uint32_t Current = 0;  // folded to 16 bits between steps
    uint16_t Buffer = 0;   // a byte left over from the previous piece, in the low half
    bool BufferInUse = false;
};

void ChecksumInit(TChecksumContext& context);
void ChecksumUpdate(TChecksumContext& context, const void* data, size_t count);
inline void ChecksumUpdate(TChecksumContext& context, ByteView bytes) {
    ChecksumUpdate(context, bytes.data(), bytes.size());
}
// Adds a left-over byte and the file length (32-bit, wrapping) and returns the checksum.
// The context itself is left as it was, so a base sum can be finished more than once.
uint32_t ChecksumFinish(const TChecksumContext& context, uint32_t fileLength);

}  // namespace tessary
