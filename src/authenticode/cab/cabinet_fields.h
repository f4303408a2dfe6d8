// Where the cabinet header keeps its fields (CFHEADER), and little-endian access to them inside
// the bytes already read; offsets are checked by the caller against what was read.
#pragma once

#include <cstdint>

#include "util/byte_array.h"

namespace tessary {

inline constexpr int64_t kCabHeaderSize = 36;  // the fixed part, before any reserve sizes
inline constexpr int64_t kCabReserved1 = 4;
inline constexpr int64_t kCabSize = 8;
inline constexpr int64_t kCabFilesOffset = 16;
inline constexpr int64_t kCabVersionMinor = 24;
inline constexpr int64_t kCabVersionMajor = 25;
inline constexpr int64_t kCabFolderCount = 26;
inline constexpr int64_t kCabFlags = 30;
inline constexpr uint16_t kCabFlagPrevCabinet = 0x0001;
inline constexpr uint16_t kCabFlagNextCabinet = 0x0002;
inline constexpr uint16_t kCabFlagReservePresent = 0x0004;

inline uint32_t CabU32(ByteView b, int64_t at) {
    const size_t i = static_cast<size_t>(at);
    return uint32_t{b[i]} | uint32_t{b[i + 1]} << 8 | uint32_t{b[i + 2]} << 16 |
           uint32_t{b[i + 3]} << 24;
}
inline uint16_t CabU16(ByteView b, int64_t at) {
    const size_t i = static_cast<size_t>(at);
    return static_cast<uint16_t>(b[i] | b[i + 1] << 8);
}
inline void PutCabU32(ByteArray& b, int64_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[static_cast<size_t>(at + k)] = static_cast<uint8_t>(v >> 8 * k);
}
inline void PutCabU16(ByteArray& b, int64_t at, uint16_t v) {
    b[static_cast<size_t>(at)] = static_cast<uint8_t>(v);
    b[static_cast<size_t>(at + 1)] = static_cast<uint8_t>(v >> 8);
}

}  // namespace tessary
