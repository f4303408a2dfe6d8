// Almost-Montgomery products in radix 2^52 with AVX-512 IFMA.
//
// The accumulator is one 64-bit lane per limb in 256-bit registers. For each limb b[i] the
// loop adds the low halves of a·b[i] and m·y (y chosen so that lane 0 becomes a multiple of
// 2^52), moves every lane one down (the division by 2^52), then adds the high halves, which
// belong one lane up and so land in place. Lane 0 is kept exact in a general register, where
// y is computed: the vector copy of it is never used. The lanes are only carried into 52-bit
// limbs once, at the end.
#include "crypto/bigint/montgomery_ifma.h"

// GCC's 64-bit Windows target keeps the stack 16-byte aligned and may spill 256-bit registers
// with aligned stores, so the kernels are left out there, as on non-x86 targets.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(_WIN32)
#define TESSARY_MONT_IFMA 1
#include <immintrin.h>
#else
#define TESSARY_MONT_IFMA 0
#endif

namespace tessary {

namespace {

using u64 = uint64_t;

#if TESSARY_MONT_IFMA

using u128 = unsigned __int128;

#define TESSARY_IFMA_TARGET __attribute__((target("avx512f,avx512vl,avx512ifma")))

struct Product {
    const u64* A;
    const u64* B;
    const u64* M;
    u64 K0;
    u64* R;
};

// The K products of p on L limbs, their rows interleaved: each chain of dependent steps (lane 0,
// y, the products with y) is long, and K of them fill each other's gaps. The lanes from L up to
// the stride stay zero: the operands are zero there.
template <int L, int K>
TESSARY_IFMA_TARGET inline void AlmostMontMul(const Product* p) {
    constexpr int kVectors = MontIfmaStride(L) / 4;
    __m256i acc[K][kVectors];
    u64 low[K];
#pragma GCC unroll 2
    for (int k = 0; k < K; ++k) {
        low[k] = 0;
#pragma GCC unroll 10
        for (int j = 0; j < kVectors; ++j) acc[k][j] = _mm256_setzero_si256();
    }
    const __m256i zero = _mm256_setzero_si256();
    for (int i = 0; i < L; ++i) {
#pragma GCC unroll 2
        for (int k = 0; k < K; ++k) {
            const Product& q = p[k];
            const u64 bi = q.B[i];
            // Lane 0 in full: low + a0·bi + m0·y, a multiple of 2^52, then divided by it.
            u128 t = u128(q.A[0]) * bi + low[k];
            const u64 y = (static_cast<u64>(t) * q.K0) & kIfmaLimbMask;
            t += u128(q.M[0]) * y;
            low[k] = static_cast<u64>(t >> kIfmaLimbBits);
            const __m256i vb = _mm256_set1_epi64x(static_cast<long long>(bi));
            const __m256i vy = _mm256_set1_epi64x(static_cast<long long>(y));
            __m256i* r = acc[k];
#pragma GCC unroll 10
            for (int j = 0; j < kVectors; ++j) {
                const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q.A) + j);
                const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q.M) + j);
                r[j] = _mm256_madd52lo_epu64(r[j], a, vb);
                r[j] = _mm256_madd52lo_epu64(r[j], m, vy);
            }
            // One lane down, zero into the top.
#pragma GCC unroll 10
            for (int j = 0; j + 1 < kVectors; ++j) r[j] = _mm256_alignr_epi64(r[j + 1], r[j], 1);
            r[kVectors - 1] = _mm256_alignr_epi64(zero, r[kVectors - 1], 1);
            low[k] += static_cast<u64>(_mm_cvtsi128_si64(_mm256_castsi256_si128(r[0])));
#pragma GCC unroll 10
            for (int j = 0; j < kVectors; ++j) {
                const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q.A) + j);
                const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q.M) + j);
                r[j] = _mm256_madd52hi_epu64(r[j], a, vb);
                r[j] = _mm256_madd52hi_epu64(r[j], m, vy);
            }
        }
    }
    // Carry the lanes into 52-bit limbs; the value is below 2m < 2^(52L), so nothing is left.
#pragma GCC unroll 2
    for (int k = 0; k < K; ++k) {
        alignas(32) u64 lanes[kVectors * 4];
#pragma GCC unroll 10
        for (int j = 0; j < kVectors; ++j)
            _mm256_store_si256(reinterpret_cast<__m256i*>(lanes) + j, acc[k][j]);
        lanes[0] = low[k];
        u64 carry = 0;
        for (int j = 0; j < kVectors * 4; ++j) {
            carry += lanes[j];
            p[k].R[j] = carry & kIfmaLimbMask;
            carry >>= kIfmaLimbBits;
        }
    }
}

template <int L>
TESSARY_IFMA_TARGET void IfmaMul(const u64* a, const u64* b, const u64* m, u64 k0, u64* r) {
    const Product p[1] = {{a, b, m, k0, r}};
    AlmostMontMul<L, 1>(p);
}

template <int L>
TESSARY_IFMA_TARGET void IfmaMul2(const u64* aa, const u64* ab, const u64* ma, u64 ka, u64* ra,
                                  const u64* ba, const u64* bb, const u64* mb, u64 kb, u64* rb) {
    const Product p[2] = {{aa, ab, ma, ka, ra}, {ba, bb, mb, kb, rb}};
    AlmostMontMul<L, 2>(p);
}

// Every entry is loaded and masked: all ones where its number equals the index, else zero.
template <int L>
TESSARY_IFMA_TARGET void IfmaGather(const u64* table, size_t entries, size_t index, u64* entry) {
    constexpr int kStride = MontIfmaStride(L);
    constexpr int kVectors = kStride / 4;
    const __m256i wanted = _mm256_set1_epi64x(static_cast<long long>(index));
    __m256i acc[kVectors];
#pragma GCC unroll 10
    for (int j = 0; j < kVectors; ++j) acc[j] = _mm256_setzero_si256();
    for (size_t i = 0; i < entries; ++i) {
        const __m256i mask =
            _mm256_cmpeq_epi64(_mm256_set1_epi64x(static_cast<long long>(i)), wanted);
        const __m256i* row = reinterpret_cast<const __m256i*>(table + i * kStride);
#pragma GCC unroll 10
        for (int j = 0; j < kVectors; ++j)
            acc[j] = _mm256_or_si256(acc[j], _mm256_and_si256(_mm256_loadu_si256(row + j), mask));
    }
#pragma GCC unroll 10
    for (int j = 0; j < kVectors; ++j)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(entry) + j, acc[j]);
}

#endif

}  // namespace

#if TESSARY_MONT_IFMA
template <int L>
MontIfmaKernels Kernels() {
    return {&IfmaMul<L>, &IfmaMul2<L>, &IfmaGather<L>};
}
#endif

MontIfmaKernels MontIfmaKernelsFor(int limbs) {
#if TESSARY_MONT_IFMA
    switch (limbs) {
        case 20:
            return Kernels<20>();
        case 30:
            return Kernels<30>();
        case 40:
            return Kernels<40>();
        default:
            return {};
    }
#else
    (void)limbs;
    return {};
#endif
}

void MontToRadix52(const uint32_t* x, int count, uint64_t* out, int limbs) {
    unsigned __int128 window = 0;  // bits read from x and not yet written
    int held = 0;
    int next = 0;
    for (int i = 0; i < limbs; ++i) {
        while (held < kIfmaLimbBits && next < count) {
            window |= static_cast<unsigned __int128>(x[next++]) << held;
            held += 32;
        }
        out[i] = static_cast<u64>(window) & kIfmaLimbMask;
        window >>= kIfmaLimbBits;
        held = held > kIfmaLimbBits ? held - kIfmaLimbBits : 0;
    }
}

void MontFromRadix52(const uint64_t* x, int limbs, uint32_t* out, int words) {
    unsigned __int128 window = 0;
    int held = 0;
    int next = 0;
    for (int i = 0; i < words; ++i) {
        if (held < 32 && next < limbs) {
            window |= static_cast<unsigned __int128>(x[next++] & kIfmaLimbMask) << held;
            held += kIfmaLimbBits;
        }
        out[i] = static_cast<uint32_t>(window);
        window >>= 32;
        held = held > 32 ? held - 32 : 0;
    }
}

}  // namespace tessary
