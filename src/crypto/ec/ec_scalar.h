// Arithmetic modulo a curve's group order n, in Montgomery form on fixed limbs: the scalar
// side of ECDSA (s = k^-1·(z + r·d), the verification's u1 and u2). The order has no special
// shape, so products are reduced word by word with -n^-1 mod 2^64. Like the field, every
// operation is free of branches and indexes that depend on the values.
#pragma once

#include <cstddef>

#include "crypto/ec/ec_field.h"

namespace tessary::ec {

// -m^-1 mod 2^64 for odd m, by Newton's iteration (each step doubles the correct bits).
constexpr u64 NegInverse64(u64 m) {
    u64 x = m;  // correct to 3 bits for odd m
    for (int i = 0; i < 6; ++i) x *= 2 - m * x;
    return 0 - x;
}

// 2^(128N) mod m, the factor that brings a value into Montgomery form.
template <size_t N>
constexpr Limbs<N> MontgomeryR2(const Limbs<N>& m) {
    Limbs<N> x{};
    x[0] = 1;
    for (size_t i = 0; i < 128 * N; ++i) {  // x = 2x mod m, x below m
        u64 top = 0;
        Limbs<N> d{};
        for (size_t j = 0; j < N; ++j) {
            const u64 next = x[j] >> 63;
            x[j] = (x[j] << 1) | top;
            top = next;
        }
        u64 borrow = 0;
        for (size_t j = 0; j < N; ++j) {
            const u128 v = u128(x[j]) - m[j] - borrow;
            d[j] = static_cast<u64>(v);
            borrow = static_cast<u64>(v >> 64) & 1;
        }
        if (top != 0 || borrow == 0) x = d;
    }
    return x;
}

// Order describes n: its N limbs (Value) and its bit length (Bits).
template <class Order>
struct Scalar {
    static constexpr size_t N = Order::N;
    static constexpr int Bits = Order::Bits;
    static constexpr size_t Bytes = (Order::Bits + 7) / 8;
    using Elem = Limbs<N>;
    static constexpr u64 N0Inv = NegInverse64(Order::Value[0]);
    static constexpr Elem R2 = MontgomeryR2<N>(Order::Value);

    // r = a·b·2^(-64N) mod n, for a, b below n: the full product first, then N word-by-word
    // reduction steps (shorter dependency chains than interleaving the two).
    static void MontMul(Elem& r, const Elem& a, const Elem& b) {
        u64 t[2 * N];
        MulWide(t, a, b);
        u64 top = 0;  // the carry out of limb i + N of the previous step
        TESSARY_EC_UNROLL
        for (size_t i = 0; i < N; ++i) {
            const u64 m = t[i] * N0Inv;
            u64 carry = 0;
            TESSARY_EC_UNROLL
            for (size_t j = 0; j < N; ++j) {
                const u128 p = u128(m) * Order::Value[j] + t[i + j] + carry;
                t[i + j] = static_cast<u64>(p);
                carry = static_cast<u64>(p >> 64);
            }
            const u128 s = u128(t[i + N]) + carry + top;
            t[i + N] = static_cast<u64>(s);
            top = static_cast<u64>(s >> 64);
        }
        Elem hi, d;
        TESSARY_EC_UNROLL
        for (size_t j = 0; j < N; ++j) hi[j] = t[N + j];
        const u64 borrow = SubLimbs(d, hi, Order::Value);
        Select(r, d, hi, ValueBarrier(0 - (borrow & (top ^ 1))));
    }

    static void ToMont(Elem& r, const Elem& a) { MontMul(r, a, R2); }
    static void FromMont(Elem& r, const Elem& a) {
        Elem one{};
        one[0] = 1;
        MontMul(r, a, one);
    }
    // r = a·b mod n for plain (not Montgomery) a and b.
    static void Mul(Elem& r, const Elem& a, const Elem& b) {
        Elem am;
        ToMont(am, a);
        MontMul(r, am, b);
    }

    static void Add(Elem& r, const Elem& a, const Elem& b) {
        Elem s, d;
        const u64 carry = AddLimbs(s, a, b);
        const u64 borrow = SubLimbs(d, s, Order::Value);
        Select(r, d, s, ValueBarrier(0 - (borrow & (carry ^ 1))));
    }

    // r = a^-1 mod n for a plain (not Montgomery) a below n, in constant time: a may be the
    // nonce. a must be non-zero.
    static void Inv(Elem& r, const Elem& a) { DivstepInvert(r, a, kInverseModulus); }
    static constexpr DivstepModulus<N, Bits> kInverseModulus{Order::Value};

    // A value of at most Bytes big-endian bytes reduced once: inputs below 2^Bits are below 2n.
    static Elem ReduceOnce(const Elem& a) {
        Elem r;
        SubtractIfNotBelow(r, a, Order::Value);
        return r;
    }

    static bool InRange(const Elem& a) {  // 1 <= a < n
        return IsZeroMask(a) == 0 && LessThanMask(a, Order::Value) != 0;
    }
};

}  // namespace tessary::ec
