// Arithmetic modulo the primes of the NIST curves P-256, P-384 and P-521 on fixed arrays of
// 64-bit limbs (no heap): products reduced with the shape of each prime (the word sums of FIPS
// 186-4 D.2 for P-256 and P-384, the Mersenne fold for P-521). Every operation runs the same
// instructions and touches the same memory whatever the values: no branch or index depends on
// an operand.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "crypto/ec/ec_divstep_inverse.h"
#include "util/byte_array.h"
#include "util/secure_allocator.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#endif

// The loops below run over a fixed, small number of limbs: unrolled, they keep every limb in a
// register.
#if defined(__clang__)
#define TESSARY_EC_UNROLL _Pragma("unroll")
#elif defined(__GNUC__)
#define TESSARY_EC_UNROLL _Pragma("GCC unroll 32")
#else
#define TESSARY_EC_UNROLL
#endif

// The field operations are small next to the cost of a call and are used a few dozen times in
// each point formula: inlined there, independent products overlap and limbs stay in registers.
#if defined(__GNUC__) || defined(__clang__)
#define TESSARY_EC_INLINE inline __attribute__((always_inline))
#else
#define TESSARY_EC_INLINE inline
#endif

namespace tessary::ec {

using u64 = uint64_t;
using u128 = unsigned __int128;

template <size_t N>
using Limbs = std::array<u64, N>;

// Keeps the compiler from turning a mask made from secret data back into a branch.
inline u64 ValueBarrier(u64 v) {
#if defined(__GNUC__) || defined(__clang__)
    __asm__("" : "+r"(v));
#endif
    return v;
}

// All ones when x is zero, else zero.
inline u64 ZeroMask(u64 x) { return ValueBarrier(((x | (0 - x)) >> 63) - 1); }

// r = mask ? b : a, limb by limb.
template <size_t N>
inline void Select(Limbs<N>& r, const Limbs<N>& a, const Limbs<N>& b, u64 mask) {
    TESSARY_EC_UNROLL
    for (size_t i = 0; i < N; ++i) r[i] = (a[i] & ~mask) | (b[i] & mask);
}

// Big-endian bytes (exactly 8·N - leading bytes given by the caller) to limbs and back.
template <size_t N>
inline Limbs<N> LimbsFromBytes(ByteView bytes) {
    Limbs<N> r{};
    const size_t count = bytes.size() < 8 * N ? bytes.size() : 8 * N;
    TESSARY_EC_UNROLL
    for (size_t i = 0; i < count; ++i) {
        const size_t bit = 8 * i;
        r[bit / 64] |= u64(bytes[bytes.size() - 1 - i]) << (bit % 64);
    }
    return r;
}

template <size_t N>
inline void LimbsToBytes(const Limbs<N>& a, uint8_t* out, size_t length) {
    TESSARY_EC_UNROLL
    for (size_t i = 0; i < length; ++i) {
        const size_t bit = 8 * i;
        out[length - 1 - i] = bit < 64 * N ? static_cast<uint8_t>(a[bit / 64] >> (bit % 64)) : 0;
    }
}

// a < b as a mask (all ones when below), for values of N limbs.
template <size_t N>
inline u64 LessThanMask(const Limbs<N>& a, const Limbs<N>& b) {
    u64 borrow = 0;
    TESSARY_EC_UNROLL
    for (size_t i = 0; i < N; ++i) {
        const u128 d = u128(a[i]) - b[i] - borrow;
        borrow = static_cast<u64>(d >> 64) & 1;
    }
    return ValueBarrier(0 - borrow);
}

template <size_t N>
inline u64 IsZeroMask(const Limbs<N>& a) {
    u64 acc = 0;
    TESSARY_EC_UNROLL
    for (size_t i = 0; i < N; ++i) acc |= a[i];
    return ZeroMask(acc);
}

// One limb of an addition or subtraction with carry: the processor's own instructions where the
// compiler offers them (the carry stays in the flags), else 128-bit arithmetic.
inline u64 AddWithCarry(u64 a, u64 b, u64 carry, u64& out) {
#if defined(__x86_64__) || defined(_M_X64)
    unsigned long long r;
    const u64 c = _addcarry_u64(static_cast<unsigned char>(carry), a, b, &r);
    out = r;
    return c;
#else
    const u128 s = u128(a) + b + carry;
    out = static_cast<u64>(s);
    return static_cast<u64>(s >> 64);
#endif
}

inline u64 SubWithBorrow(u64 a, u64 b, u64 borrow, u64& out) {
#if defined(__x86_64__) || defined(_M_X64)
    unsigned long long r;
    const u64 c = _subborrow_u64(static_cast<unsigned char>(borrow), a, b, &r);
    out = r;
    return c;
#else
    const u128 d = u128(a) - b - borrow;
    out = static_cast<u64>(d);
    return static_cast<u64>(d >> 64) & 1;
#endif
}

// r = a + b, returning the carry out of the top limb.
template <size_t N>
inline u64 AddLimbs(Limbs<N>& r, const Limbs<N>& a, const Limbs<N>& b) {
    u64 carry = 0;
    TESSARY_EC_UNROLL
    for (size_t i = 0; i < N; ++i) carry = AddWithCarry(a[i], b[i], carry, r[i]);
    return carry;
}

// r = a - b, returning the borrow (1 when a < b).
template <size_t N>
inline u64 SubLimbs(Limbs<N>& r, const Limbs<N>& a, const Limbs<N>& b) {
    u64 borrow = 0;
    TESSARY_EC_UNROLL
    for (size_t i = 0; i < N; ++i) borrow = SubWithBorrow(a[i], b[i], borrow, r[i]);
    return borrow;
}

// The full product of two N-limb values into 2N limbs.
template <size_t N>
TESSARY_EC_INLINE void MulWide(u64 (&t)[2 * N], const Limbs<N>& a, const Limbs<N>& b) {
    TESSARY_EC_UNROLL
    for (size_t i = 0; i < 2 * N; ++i) t[i] = 0;
    TESSARY_EC_UNROLL
    for (size_t i = 0; i < N; ++i) {
        u64 carry = 0;
        TESSARY_EC_UNROLL
        for (size_t j = 0; j < N; ++j) {
            const u128 p = u128(a[i]) * b[j] + t[i + j] + carry;
            t[i + j] = static_cast<u64>(p);
            carry = static_cast<u64>(p >> 64);
        }
        t[i + N] = carry;
    }
}

// The square: each cross product once, doubled, then the diagonal.
template <size_t N>
TESSARY_EC_INLINE void SqrWide(u64 (&t)[2 * N], const Limbs<N>& a) {
    TESSARY_EC_UNROLL
    for (size_t i = 0; i < 2 * N; ++i) t[i] = 0;
    TESSARY_EC_UNROLL
    for (size_t i = 0; i < N; ++i) {
        u64 carry = 0;
        TESSARY_EC_UNROLL
        for (size_t j = i + 1; j < N; ++j) {
            const u128 p = u128(a[i]) * a[j] + t[i + j] + carry;
            t[i + j] = static_cast<u64>(p);
            carry = static_cast<u64>(p >> 64);
        }
        t[i + N] = carry;
    }
    u64 top = 0;
    TESSARY_EC_UNROLL
    for (size_t i = 0; i < 2 * N; ++i) {
        const u64 next = t[i] >> 63;
        t[i] = (t[i] << 1) | top;
        top = next;
    }
    u64 carry = 0;
    TESSARY_EC_UNROLL
    for (size_t i = 0; i < N; ++i) {
        const u128 sq = u128(a[i]) * a[i];
        u128 s = u128(t[2 * i]) + static_cast<u64>(sq) + carry;
        t[2 * i] = static_cast<u64>(s);
        s = u128(t[2 * i + 1]) + static_cast<u64>(sq >> 64) + static_cast<u64>(s >> 64);
        t[2 * i + 1] = static_cast<u64>(s);
        carry = static_cast<u64>(s >> 64);
    }
}

// r = v - m when v >= m, else v (v below 2m).
template <size_t N>
inline void SubtractIfNotBelow(Limbs<N>& r, const Limbs<N>& v, const Limbs<N>& m) {
    Limbs<N> d;
    const u64 borrow = SubLimbs(d, v, m);
    Select(r, d, v, ValueBarrier(0 - borrow));
}

// x = a^e for a public exponent e (N limbs) in any representation, one the representation of 1:
// sliding windows of up to five bits against the odd powers a, a^3, ..., a^31, so that runs of
// zeros cost squarings only. The windows follow the bits of e alone, never a: the sequence of
// products and table reads is the same for every base, a secret one included.
template <size_t N, class Elem, class Sqr, class Mul>
inline void PowSliding(Elem& x, const Elem& a, const Elem& one, const Limbs<N>& e, Sqr sqr,
                       Mul mul) {
    constexpr int kWindow = 5;
    auto bit = [&](int i) { return static_cast<unsigned>(e[i / 64] >> (i % 64)) & 1; };
    Elem odd[1 << (kWindow - 1)];
    odd[0] = a;
    Elem a2;
    sqr(a2, a);
    for (int i = 1; i < (1 << (kWindow - 1)); ++i) mul(odd[i], odd[i - 1], a2);
    x = one;
    bool started = false;
    for (int i = static_cast<int>(64 * N) - 1; i >= 0;) {
        if (bit(i) == 0) {
            if (started) sqr(x, x);
            --i;
            continue;
        }
        int low = i - kWindow + 1 < 0 ? 0 : i - kWindow + 1;
        while (bit(low) == 0) ++low;  // the window ends in a one bit
        unsigned value = 0;
        for (int j = i; j >= low; --j) {
            value = (value << 1) | bit(j);
            if (started) sqr(x, x);
        }
        if (started)
            mul(x, x, odd[value >> 1]);
        else
            x = odd[value >> 1];
        started = true;
        i = low - 1;
    }
    // The powers of the base must not outlive the call: it may be secret.
    SecureWipe(odd, sizeof odd);
    SecureWipe(&a2, sizeof a2);
}

namespace detail {

// Sums of signed 32-bit word columns: the columns are carried into words, and the signed carry
// out of the top, a small number, is folded back with the prime's 2^bits mod p (given as word
// columns with coefficient +1 or -1) until it is gone. Two folds always suffice: the first
// leaves a carry of -1, 0 or 1, the second none.
template <size_t W>
inline void CarryWords(int64_t (&col)[W], int64_t& top) {
    int64_t carry = 0;
    TESSARY_EC_UNROLL
    for (size_t j = 0; j < W; ++j) {
        const int64_t v = col[j] + carry;
        col[j] = v & 0xFFFFFFFF;
        carry = v >> 32;  // arithmetic: the sum may be negative
    }
    top = carry;
}

// The 2N 32-bit words of a 2N-limb product, as signed values for the column sums.
template <size_t N>
inline void SplitWords(const u64 (&t)[N], int64_t (&c)[2 * N]) {
    TESSARY_EC_UNROLL
    for (size_t i = 0; i < N; ++i) {
        c[2 * i] = static_cast<int64_t>(t[i] & 0xFFFFFFFF);
        c[2 * i + 1] = static_cast<int64_t>(t[i] >> 32);
    }
}

// Carries the column sums, folds the carry out of the top back twice with fold (which adds
// top·(2^bits mod p) to the columns), and leaves the value below p in r.
template <size_t W, size_t N, class Fold>
inline void FinishColumns(int64_t (&col)[W], Fold fold, const Limbs<N>& p, Limbs<N>& r) {
    int64_t top;
    CarryWords(col, top);
    TESSARY_EC_UNROLL
    for (int pass = 0; pass < 2; ++pass) {
        fold(col, top);
        CarryWords(col, top);
    }
    Limbs<N> v;
    TESSARY_EC_UNROLL
    for (size_t i = 0; i < N; ++i)
        v[i] = static_cast<u64>(col[2 * i]) | (static_cast<u64>(col[2 * i + 1]) << 32);
    SubtractIfNotBelow(r, v, p);
}

}  // namespace detail

// p = 2^256 - 2^224 + 2^192 + 2^96 - 1.
struct P256Prime {
    static constexpr size_t N = 4;
    static constexpr int Bits = 256;
    static constexpr Limbs<4> P = {0xFFFFFFFFFFFFFFFF, 0x00000000FFFFFFFF, 0x0000000000000000,
                                   0xFFFFFFFF00000001};

    // r = t mod p for t below p^2 (FIPS 186-4 D.2.3).
    static TESSARY_EC_INLINE void Reduce(const u64 (&t)[8], Limbs<4>& r) {
        int64_t c[16];
        detail::SplitWords(t, c);
        int64_t col[8] = {
            c[0] + c[8] + c[9] - c[11] - c[12] - c[13] - c[14],
            c[1] + c[9] + c[10] - c[12] - c[13] - c[14] - c[15],
            c[2] + c[10] + c[11] - c[13] - c[14] - c[15],
            c[3] + 2 * c[11] + 2 * c[12] + c[13] - c[15] - c[8] - c[9],
            c[4] + 2 * c[12] + 2 * c[13] + c[14] - c[9] - c[10],
            c[5] + 2 * c[13] + 2 * c[14] + c[15] - c[10] - c[11],
            c[6] + 3 * c[14] + 2 * c[15] + c[13] - c[8] - c[9],
            c[7] + 3 * c[15] + c[8] - c[10] - c[11] - c[12] - c[13],
        };
        // 2^256 = 2^224 - 2^192 - 2^96 + 1 (mod p)
        detail::FinishColumns(
            col,
            [](int64_t(&w)[8], int64_t top) {
                w[0] += top;
                w[3] -= top;
                w[6] -= top;
                w[7] += top;
            },
            P, r);
    }
};

// p = 2^384 - 2^128 - 2^96 + 2^32 - 1.
struct P384Prime {
    static constexpr size_t N = 6;
    static constexpr int Bits = 384;
    static constexpr Limbs<6> P = {0x00000000FFFFFFFF, 0xFFFFFFFF00000000, 0xFFFFFFFFFFFFFFFE,
                                   0xFFFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFF};

    // r = t mod p for t below p^2 (FIPS 186-4 D.2.4).
    static void Reduce(const u64 (&t)[12], Limbs<6>& r) {
        int64_t c[24];
        detail::SplitWords(t, c);
        int64_t col[12] = {
            c[0] + c[12] + c[21] + c[20] - c[23],
            c[1] + c[13] + c[22] + c[23] - c[12] - c[20],
            c[2] + c[14] + c[23] - c[13] - c[21],
            c[3] + c[15] + c[12] + c[20] + c[21] - c[14] - c[22] - c[23],
            c[4] + 2 * c[21] + c[16] + c[13] + c[12] + c[20] + c[22] - c[15] - 2 * c[23],
            c[5] + 2 * c[22] + c[17] + c[14] + c[13] + c[21] + c[23] - c[16],
            c[6] + 2 * c[23] + c[18] + c[15] + c[14] + c[22] - c[17],
            c[7] + c[19] + c[16] + c[15] + c[23] - c[18],
            c[8] + c[20] + c[17] + c[16] - c[19],
            c[9] + c[21] + c[18] + c[17] - c[20],
            c[10] + c[22] + c[19] + c[18] - c[21],
            c[11] + c[23] + c[20] + c[19] - c[22],
        };
        // 2^384 = 2^128 + 2^96 - 2^32 + 1 (mod p)
        detail::FinishColumns(
            col,
            [](int64_t(&w)[12], int64_t top) {
                w[0] += top;
                w[1] -= top;
                w[3] += top;
                w[4] += top;
            },
            P, r);
    }
};

// p = 2^521 - 1.
struct P521Prime {
    static constexpr size_t N = 9;
    static constexpr int Bits = 521;
    static constexpr Limbs<9> P = {~u64(0), ~u64(0), ~u64(0), ~u64(0), ~u64(0),
                                   ~u64(0), ~u64(0), ~u64(0), 0x1FF};

    // r = t mod p for t below p^2: t = hi·2^521 + lo = hi + lo, folded twice.
    static void Reduce(const u64 (&t)[18], Limbs<9>& r) {
        Limbs<9> lo, hi;
        TESSARY_EC_UNROLL
        for (int i = 0; i < 9; ++i) {
            lo[i] = t[i];
            hi[i] = (t[8 + i] >> 9) | (t[9 + i] << 55);
        }
        lo[8] &= 0x1FF;
        Limbs<9> s;
        AddLimbs(s, lo, hi);  // below 2^522
        const u64 over = s[8] >> 9;
        s[8] &= 0x1FF;
        u128 carry = over;
        TESSARY_EC_UNROLL
        for (int i = 0; i < 9; ++i) {
            carry += s[i];
            s[i] = static_cast<u64>(carry);
            carry >>= 64;
        }
        SubtractIfNotBelow(r, s, P);
    }
};

// The field of one prime: elements are fully reduced values below p.
template <class Prime>
struct Field {
    static constexpr size_t N = Prime::N;
    static constexpr int Bits = Prime::Bits;
    static constexpr size_t Bytes = (Prime::Bits + 7) / 8;
    using Elem = Limbs<N>;
    static constexpr Elem Modulus = Prime::P;

    static constexpr Elem Zero() { return Elem{}; }
    static constexpr Elem One() {
        Elem one{};
        one[0] = 1;
        return one;
    }

    static TESSARY_EC_INLINE void Add(Elem& r, const Elem& a, const Elem& b) {
        Elem s, d;
        const u64 carry = AddLimbs(s, a, b);
        const u64 borrow = SubLimbs(d, s, Prime::P);
        // Keep the sum only when it was below p: no carry out and the subtraction borrowed.
        Select(r, d, s, ValueBarrier(0 - (borrow & (carry ^ 1))));
    }

    static TESSARY_EC_INLINE void Sub(Elem& r, const Elem& a, const Elem& b) {
        Elem d, e;
        const u64 borrow = SubLimbs(d, a, b);
        AddLimbs(e, d, Prime::P);
        Select(r, d, e, ValueBarrier(0 - borrow));
    }

    static void Neg(Elem& r, const Elem& a) { Sub(r, Zero(), a); }

    static TESSARY_EC_INLINE void Mul(Elem& r, const Elem& a, const Elem& b) {
        u64 t[2 * N];
        MulWide(t, a, b);
        Prime::Reduce(t, r);
    }

    static TESSARY_EC_INLINE void Sqr(Elem& r, const Elem& a) {
        u64 t[2 * N];
        SqrWide(t, a);
        Prime::Reduce(t, r);
    }

    // r = a^e for a public exponent e.
    static void Pow(Elem& r, const Elem& a, const Elem& e) { PowSliding(r, a, One(), e, Sqr, Mul); }

    // The inverse (0 for 0), in constant time.
    static void Inv(Elem& r, const Elem& a) { DivstepInvert(r, a, kInverseModulus); }
    static constexpr DivstepModulus<N, Bits> kInverseModulus{Prime::P};

    // A square root when a is a square (all three primes are 3 mod 4: a^((p+1)/4)); the
    // caller checks it by squaring.
    static void Sqrt(Elem& r, const Elem& a) {
        Elem e = Prime::P;
        AddLimbs(e, e, One());  // p + 1 fits: p < 2^(64N) - 1 for these primes
        TESSARY_EC_UNROLL
        for (size_t i = 0; i < N; ++i)  // shift right by two
            e[i] = (e[i] >> 2) | (i + 1 < N ? e[i + 1] << 62 : 0);
        Pow(r, a, e);
    }

    static u64 IsZero(const Elem& a) { return IsZeroMask(a); }
    static u64 Equal(const Elem& a, const Elem& b) {
        u64 acc = 0;
        TESSARY_EC_UNROLL
        for (size_t i = 0; i < N; ++i) acc |= a[i] ^ b[i];
        return ZeroMask(acc);
    }
    static bool IsOdd(const Elem& a) { return (a[0] & 1) != 0; }

    // Exactly Bytes big-endian bytes; false when the value is not below p.
    static bool FromBytes(Elem& r, ByteView bytes) {
        if (bytes.size() != Bytes) return false;
        r = LimbsFromBytes<N>(bytes);
        return LessThanMask(r, Prime::P) != 0;
    }
    static void ToBytes(const Elem& a, uint8_t* out) { LimbsToBytes(a, out, Bytes); }
};

}  // namespace tessary::ec
