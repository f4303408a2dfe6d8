// The inverse modulo an odd modulus by Bernstein and Yang's divsteps ("Fast constant-time gcd
// computation and modular inversion", 2019), for secret values: a fixed number of batches of 59
// branch-free steps on the low words, each batch's 2x2 transition matrix then applied to the
// full-length values in signed 62-bit limbs. The work depends on the modulus's length alone, and
// it is several times cheaper than a Fermat exponentiation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "crypto/ec/ec_trace.h"
#include "util/secure_allocator.h"

namespace tessary::ec {

// A modulus below 2^Bits in the form the inversion works on. L limbs of 62 bits hold the values
// the algorithm meets, from -2m to m, with the sign in the top limb.
template <size_t N, int Bits>
struct DivstepModulus {
    static constexpr size_t L = (Bits + 2 + 61) / 62;
    // Divsteps that bring g to zero for every f, g below 2^Bits (the paper's theorem 11.2,
    // for at least 46 bits), in batches of 59.
    static_assert(Bits >= 46);
    static constexpr int Steps = (49 * Bits + 57 + 16) / 17;
    static constexpr int Batches = (Steps + 58) / 59;

    std::array<int64_t, L> M{};
    uint64_t Inverse62 = 0;  // m^-1 mod 2^62

    constexpr explicit DivstepModulus(const std::array<uint64_t, N>& m) {
        M = ToSigned62(m);
        uint64_t x = m[0];  // correct to 3 bits for odd m; each step doubles that
        for (int i = 0; i < 6; ++i) x *= 2 - m[0] * x;
        Inverse62 = x & kMask62;
    }

    static constexpr uint64_t kMask62 = ~uint64_t(0) >> 2;

    static constexpr std::array<int64_t, L> ToSigned62(const std::array<uint64_t, N>& a) {
        std::array<int64_t, L> r{};
        for (size_t i = 0; i < L; ++i) {
            const size_t bit = 62 * i, word = bit / 64, shift = bit % 64;
            if (word >= N) break;
            uint64_t v = a[word] >> shift;
            if (shift > 2 && word + 1 < N) v |= a[word + 1] << (64 - shift);
            r[i] = static_cast<int64_t>(v & kMask62);
        }
        return r;
    }

    // Limbs of a value in [0, m) back to 64-bit words.
    static constexpr std::array<uint64_t, N> FromSigned62(const std::array<int64_t, L>& a) {
        std::array<uint64_t, N> r{};
        for (size_t i = 0; i < L; ++i) {
            const size_t bit = 62 * i, word = bit / 64, shift = bit % 64;
            const uint64_t v = static_cast<uint64_t>(a[i]);
            if (word >= N) break;
            r[word] |= v << shift;
            if (shift > 2 && word + 1 < N) r[word + 1] |= v >> (64 - shift);
        }
        return r;
    }
};

namespace detail {

using i128 = __int128;

// The transition matrix of 59 divsteps, scaled by 2^62: [f', g'] = [[u, v], [q, r]]·[f, g] / 2^62.
struct DivstepMatrix {
    int64_t u, v, q, r;
};

inline uint64_t DivstepBarrier(uint64_t v) {
#if defined(__GNUC__) || defined(__clang__)
    __asm__("" : "+r"(v));
#endif
    return v;
}

// 59 divsteps on the low 64 bits of f (odd) and g, with eta = -delta: delta > 0 and g odd swap
// the pair, (g, (g - f) / 2), and delta becomes 1 - delta; otherwise (f, (g + (g mod 2)·f) / 2)
// and delta becomes 1 + delta. The low bit of g is all that each step looks at, and the 59th
// step needs only the 59 low bits that are right. Every step runs the same instructions: the
// choices are masks.
inline int64_t Divsteps59(int64_t eta, uint64_t f, uint64_t g, DivstepMatrix& t) {
    // The matrix starts as 8 times the identity: 59 doublings of u and v make 2^62.
    uint64_t u = 8, v = 0, q = 0, r = 8;
    for (int i = 3; i < 62; ++i) {
        const uint64_t positive = DivstepBarrier(static_cast<uint64_t>(eta >> 63));
        const uint64_t odd = DivstepBarrier(0 - (g & 1));
        // g += (delta > 0 ? -f : f) when g is odd, likewise for its coefficients.
        const uint64_t x = (f ^ positive) - positive;
        const uint64_t y = (u ^ positive) - positive;
        const uint64_t z = (v ^ positive) - positive;
        g += x & odd;
        q += y & odd;
        r += z & odd;
        const uint64_t swap = positive & odd;
        // Swap: eta becomes ~eta (delta' = 1 - delta); else eta - 1 (delta' = 1 + delta).
        eta = (eta ^ static_cast<int64_t>(swap)) - 1 - static_cast<int64_t>(swap);
        // Swap: f takes the old g, which is the new g plus f.
        f += g & swap;
        u += q & swap;
        v += r & swap;
        g >>= 1;
        u <<= 1;
        v <<= 1;
    }
    t = {static_cast<int64_t>(u), static_cast<int64_t>(v), static_cast<int64_t>(q),
         static_cast<int64_t>(r)};
    return eta;
}

// [f, g] = t·[f, g] / 2^62; the division is exact.
template <size_t L>
inline void DivstepUpdateFG(std::array<int64_t, L>& f, std::array<int64_t, L>& g,
                            const DivstepMatrix& t) {
    constexpr int64_t kMask = static_cast<int64_t>(~uint64_t(0) >> 2);
    i128 cf = i128(t.u) * f[0] + i128(t.v) * g[0];
    i128 cg = i128(t.q) * f[0] + i128(t.r) * g[0];
    cf >>= 62;
    cg >>= 62;
    for (size_t i = 1; i < L; ++i) {
        cf += i128(t.u) * f[i] + i128(t.v) * g[i];
        cg += i128(t.q) * f[i] + i128(t.r) * g[i];
        f[i - 1] = static_cast<int64_t>(cf) & kMask;
        g[i - 1] = static_cast<int64_t>(cg) & kMask;
        cf >>= 62;
        cg >>= 62;
    }
    f[L - 1] = static_cast<int64_t>(cf);
    g[L - 1] = static_cast<int64_t>(cg);
}

// [d, e] = t·[d, e] / 2^62 mod m, kept in (-2m, m): the multiples of m added make the low 62
// bits zero, and adding [u, q]·m for a negative d (and [v, r]·m for a negative e) keeps the
// result above -2m.
template <size_t N, int Bits>
inline void DivstepUpdateDE(std::array<int64_t, DivstepModulus<N, Bits>::L>& d,
                            std::array<int64_t, DivstepModulus<N, Bits>::L>& e,
                            const DivstepMatrix& t, const DivstepModulus<N, Bits>& mod) {
    constexpr size_t L = DivstepModulus<N, Bits>::L;
    constexpr uint64_t kMask = DivstepModulus<N, Bits>::kMask62;
    const int64_t sd = d[L - 1] >> 63, se = e[L - 1] >> 63;
    int64_t md = (t.u & sd) + (t.v & se);
    int64_t me = (t.q & sd) + (t.r & se);
    i128 cd = i128(t.u) * d[0] + i128(t.v) * e[0];
    i128 ce = i128(t.q) * d[0] + i128(t.r) * e[0];
    md -= static_cast<int64_t>(
        (mod.Inverse62 * static_cast<uint64_t>(cd) + static_cast<uint64_t>(md)) & kMask);
    me -= static_cast<int64_t>(
        (mod.Inverse62 * static_cast<uint64_t>(ce) + static_cast<uint64_t>(me)) & kMask);
    cd += i128(mod.M[0]) * md;
    ce += i128(mod.M[0]) * me;
    cd >>= 62;
    ce >>= 62;
    for (size_t i = 1; i < L; ++i) {
        cd += i128(t.u) * d[i] + i128(t.v) * e[i] + i128(mod.M[i]) * md;
        ce += i128(t.q) * d[i] + i128(t.r) * e[i] + i128(mod.M[i]) * me;
        d[i - 1] = static_cast<int64_t>(static_cast<uint64_t>(cd) & kMask);
        e[i - 1] = static_cast<int64_t>(static_cast<uint64_t>(ce) & kMask);
        cd >>= 62;
        ce >>= 62;
    }
    d[L - 1] = static_cast<int64_t>(cd);
    e[L - 1] = static_cast<int64_t>(ce);
}

// Carries every limb but the top into the next, leaving them in [0, 2^62).
template <size_t L>
inline void DivstepCarry(std::array<int64_t, L>& a) {
    constexpr int64_t kMask = static_cast<int64_t>(~uint64_t(0) >> 2);
    for (size_t i = 0; i + 1 < L; ++i) {
        a[i + 1] += a[i] >> 62;
        a[i] &= kMask;
    }
}

// a += m when a is negative.
template <size_t L>
inline void DivstepAddIfNegative(std::array<int64_t, L>& a, const std::array<int64_t, L>& m) {
    const int64_t negative = a[L - 1] >> 63;
    for (size_t i = 0; i < L; ++i) a[i] += m[i] & negative;
}

}  // namespace detail

// r = a^-1 mod m for a in [0, m); 0 for 0. No branch or memory access depends on a.
template <size_t N, int Bits>
inline void DivstepInvert(std::array<uint64_t, N>& r, const std::array<uint64_t, N>& a,
                          const DivstepModulus<N, Bits>& mod) {
    using Mod = DivstepModulus<N, Bits>;
    std::array<int64_t, Mod::L> d{}, e{}, f = mod.M, g = Mod::ToSigned62(a);
    e[0] = 1;
    int64_t eta = -1;  // delta = 1
    TKvECTrace* const trace = CurrentECTrace();
    for (int i = 0; i < Mod::Batches; ++i) {
        if (trace) trace->Events.push_back(kECTraceDivsteps | 59u);
        detail::DivstepMatrix t;
        eta = detail::Divsteps59(eta, static_cast<uint64_t>(f[0]), static_cast<uint64_t>(g[0]), t);
        detail::DivstepUpdateDE<N, Bits>(d, e, t, mod);
        detail::DivstepUpdateFG(f, g, t);
    }
    // g is zero now and f = ±gcd = ±1, with d = ±a^-1 in (-2m, m): bring it into [0, m).
    detail::DivstepAddIfNegative(d, mod.M);
    const int64_t negate = f[Mod::L - 1] >> 63;
    for (auto& limb : d) limb = (limb ^ negate) - negate;
    detail::DivstepCarry(d);
    detail::DivstepAddIfNegative(d, mod.M);
    detail::DivstepCarry(d);
    r = Mod::FromSigned62(d);
    // The state followed a secret; leave none of it behind.
    for (auto* limbs : {&d, &e, &f, &g}) SecureWipe(limbs->data(), sizeof *limbs);
}

}  // namespace tessary::ec
