// Portable Montgomery kernels and the run-time choice of kernels.
#include "crypto/bigint/montgomery_kernels.h"

#include <algorithm>

#include "crypto/bigint/montgomery_adx.h"
#include "crypto/cpu_features.h"

namespace tessary {

namespace {

using u64 = MontLimb;
using u128 = unsigned __int128;

// Montgomery reduction of t (2n limbs, overwritten) into r = t·2^(-64n) mod m.
template <int NC>
inline void MontRedc(u64* t, const u64* m, u64 m0inv, int nr, u64* r) {
    const int n = NC > 0 ? NC : nr;
    u64 extra = 0;
    for (int i = 0; i < n; ++i) {
        const u64 q = t[i] * m0inv;
        u64 c = 0;
        for (int j = 0; j < n; ++j) {
            const u128 s = u128(q) * m[j] + t[i + j] + c;
            t[i + j] = static_cast<u64>(s);
            c = static_cast<u64>(s >> 64);
        }
        const u128 s = u128(t[i + n]) + c + extra;
        t[i + n] = static_cast<u64>(s);
        extra = static_cast<u64>(s >> 64);
    }
    MontFinalSubtract(t + n, extra, m, n, r);
}

// r = a·b·2^(-64n) mod m: the full product, then the reduction.
template <int NC>
void MontMulKernel(const u64* a, const u64* b, const u64* m, u64 m0inv, int nr, u64* t, u64* r) {
    const int n = NC > 0 ? NC : nr;
    std::fill(t, t + n, u64(0));
    for (int i = 0; i < n; ++i) {
        const u64 bi = b[i];
        u64 c = 0;
        for (int j = 0; j < n; ++j) {
            const u128 s = u128(a[j]) * bi + t[i + j] + c;
            t[i + j] = static_cast<u64>(s);
            c = static_cast<u64>(s >> 64);
        }
        t[i + n] = c;
    }
    MontRedc<NC>(t, m, m0inv, n, r);
}

// r = a²·2^(-64n) mod m: the cross products once, doubled, plus the squares.
template <int NC>
void MontSqrKernel(const u64* a, const u64* m, u64 m0inv, int nr, u64* t, u64* r) {
    const int n = NC > 0 ? NC : nr;
    std::fill(t, t + 2 * n, u64(0));
    for (int i = 0; i + 1 < n; ++i) {
        const u64 ai = a[i];
        u64 c = 0;
        for (int j = i + 1; j < n; ++j) {
            const u128 s = u128(ai) * a[j] + t[i + j] + c;
            t[i + j] = static_cast<u64>(s);
            c = static_cast<u64>(s >> 64);
        }
        t[i + n] = c;
    }
    for (int i = 2 * n - 1; i > 0; --i) t[i] = (t[i] << 1) | (t[i - 1] >> 63);
    t[0] <<= 1;
    u64 c = 0;
    for (int i = 0; i < n; ++i) {
        const u128 sq = u128(a[i]) * a[i] + t[2 * i] + c;
        t[2 * i] = static_cast<u64>(sq);
        const u128 s = u128(t[2 * i + 1]) + static_cast<u64>(sq >> 64);
        t[2 * i + 1] = static_cast<u64>(s);
        c = static_cast<u64>(s >> 64);
    }
    MontRedc<NC>(t, m, m0inv, n, r);
}

template <int NC>
MontKernels Portable() {
    return {&MontMulKernel<NC>, &MontSqrKernel<NC>};
}

}  // namespace

MontKernels MontPortableKernels(int n) {
    // Limb counts fixed at compile time for the common sizes, the run-time count for others.
    return MontKernelsForSize(n, []<int NC>() { return Portable<NC>(); });
}

MontKernels MontSelectKernels(int n) {
    if (UseBmi2AdxMultiply()) {
        const MontKernels adx = MontAdxKernels(n);
        if (adx.Mul && adx.Sqr) return adx;
    }
    return MontPortableKernels(n);
}

}  // namespace tessary
