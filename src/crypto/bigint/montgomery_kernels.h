// Montgomery multiplication and squaring on 64-bit limbs: the kernel signatures, the portable
// kernels, and the run-time choice between them and the processor-specific ones.
#pragma once

#include <cstdint>

namespace tessary {

using MontLimb = uint64_t;

// r = a·b·2^(-64n) mod m for a, b below m. m is odd with n limbs, m0inv = -m^(-1) mod 2^64,
// t is scratch of 2n + 2 limbs, r may alias a or b. No branch or address depends on a or b.
using MontMulFn = void (*)(const MontLimb* a, const MontLimb* b, const MontLimb* m, MontLimb m0inv,
                           int n, MontLimb* t, MontLimb* r);
// r = a²·2^(-64n) mod m, with the same terms as MontMulFn.
using MontSqrFn = void (*)(const MontLimb* a, const MontLimb* m, MontLimb m0inv, int n, MontLimb* t,
                           MontLimb* r);

struct MontKernels {
    MontMulFn Mul = nullptr;
    MontSqrFn Sqr = nullptr;
};

// make.operator()<n>() for the limb counts that get kernels of their own (8, 16, 24, 32, 48 and
// 64: moduli of 512 to 4096 bits, RSA's CRT halves among them), make.operator()<0>() for others.
template <class Make>
MontKernels MontKernelsForSize(int n, Make make) {
    switch (n) {
        case 8:
            return make.template operator()<8>();
        case 16:
            return make.template operator()<16>();
        case 24:
            return make.template operator()<24>();
        case 32:
            return make.template operator()<32>();
        case 48:
            return make.template operator()<48>();
        case 64:
            return make.template operator()<64>();
        default:
            return make.template operator()<0>();
    }
}

// The portable kernels for n limbs (any n >= 1; common sizes are specialised).
MontKernels MontPortableKernels(int n);

// The kernels for n limbs that this processor runs best: the BMI2/ADX ones when the processor
// has them, the size is supported and the portable path is not forced; else the portable ones.
MontKernels MontSelectKernels(int n);

// Keeps the compiler from turning a mask computed from secret data back into a branch.
inline MontLimb MontValueBarrier(MontLimb v) {
#if defined(__GNUC__) || defined(__clang__)
    __asm__("" : "+r"(v));
#endif
    return v;
}

// r = (carry, hi) - m when that is not negative, else hi, for (carry, hi) below 2m. Both
// outcomes cost the same: the difference is always computed and the choice is a mask, since hi
// derives from secret operands. r must not overlap hi.
inline void MontFinalSubtract(const MontLimb* hi, MontLimb carry, const MontLimb* m, int n,
                              MontLimb* r) {
    using u128 = unsigned __int128;
    MontLimb borrow = 0;
    for (int j = 0; j < n; ++j) {
        const u128 d = u128(hi[j]) - m[j] - borrow;
        r[j] = static_cast<MontLimb>(d);
        borrow = static_cast<MontLimb>(d >> 64) & 1;
    }
    // Keep hi when the subtraction borrowed past the carry word.
    const MontLimb keep = MontValueBarrier(MontLimb(0) - (borrow & (carry ^ 1)));
    for (int j = 0; j < n; ++j) r[j] = (hi[j] & keep) | (r[j] & ~keep);
}

}  // namespace tessary
