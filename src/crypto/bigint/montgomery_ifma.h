// Almost-Montgomery products in radix 2^52 with AVX-512 IFMA (VPMADD52LUQ/HUQ on 256-bit
// registers) for moduli of up to 1024, 1536 and 2048 bits, and the radix conversions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessary {

// A value of L limbs (20, 30 or 40) is stored in MontIfmaStride(L) limbs of 52 bits, least
// significant first, each below 2^52, those from L up zero.
constexpr int kIfmaLimbBits = 52;
constexpr uint64_t kIfmaLimbMask = (uint64_t(1) << kIfmaLimbBits) - 1;
constexpr int MontIfmaStride(int limbs) { return (limbs + 3) / 4 * 4; }

// r = a·b·2^(-52L) mod m, almost reduced: for a, b below 2m the result is below 2m (not always
// below m). m is odd and below 2^(52L - 2), k0 = -m^(-1) mod 2^52; r may alias a or b. No
// branch or address depends on a or b.
using MontIfmaMulFn = void (*)(const uint64_t* a, const uint64_t* b, const uint64_t* m, uint64_t k0,
                               uint64_t* r);

// Two independent products in one pass, (ra, rb) = (aa·ab, ba·bb) with the terms above for
// moduli ma and mb, so that the latency of one chain hides behind the other.
using MontIfmaMul2Fn = void (*)(const uint64_t* aa, const uint64_t* ab, const uint64_t* ma,
                                uint64_t ka, uint64_t* ra, const uint64_t* ba, const uint64_t* bb,
                                const uint64_t* mb, uint64_t kb, uint64_t* rb);

// entry = table[index] for a table of `entries` stored values, reading every entry the same way
// whatever the index (below entries).
using MontIfmaGatherFn = void (*)(const uint64_t* table, size_t entries, size_t index,
                                  uint64_t* entry);

struct MontIfmaKernels {
    MontIfmaMulFn Mul = nullptr;
    MontIfmaMul2Fn Mul2 = nullptr;
    MontIfmaGatherFn Gather = nullptr;
};

// The IFMA kernels for L = limbs: 20, 30 or 40 (moduli of up to 1024, 1536 and 2048 bits, the
// CRT halves of RSA-2048, -3072 and -4096), or empty ones for other counts and on builds
// without them. They must only run where CpuHasAvx512Ifma() holds.
MontIfmaKernels MontIfmaKernelsFor(int limbs);

// Little-endian 32-bit words (count words, the missing high ones read as zero) to limbs of 52
// bits (limbs of them; bits above limbs·52 are dropped), and back (words·32 bits written).
void MontToRadix52(const uint32_t* x, int count, uint64_t* out, int limbs);
void MontFromRadix52(const uint64_t* x, int limbs, uint32_t* out, int words);

}  // namespace tessary
