// The bounds every ASN.1 read holds to: how much input a tree load takes and how deep elements
// may nest. Readers of files use the first to bound what they read before parsing.
#pragma once

#include <cstdint>

namespace tessary {

// Largest input LoadFromBuffer/LoadFromBytes accept (raises 518 above it).
constexpr int64_t asn1MaxBufferLength = 0x2000000;
// Deepest tag a load creates below the root; deeper input fails the load.
constexpr int32_t asn1MaxTreeDepth = 256;

}  // namespace tessary
