// Scalar multiplication on the NIST curves. For secret scalars (nonces, private keys) only the
// base point is ever multiplied: k·G runs a fixed 6-bit signed window over the full length of
// the group order, against a table of precomputed multiples per window position, reading every
// entry of each table through masks and choosing the result of each step by mask, so that the
// sequence of operations and memory reads is the same for every k. Verification multiplies
// public scalars only and runs the faster, variable-time joint form u1·G + u2·Q.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "crypto/ec/ec_jacobian.h"
#include "crypto/ec/ec_point.h"
#include "crypto/ec/ec_trace.h"

namespace tessary::ec {

constexpr int kCombWindowBits = 6;
constexpr int kCombEntries = 1 << (kCombWindowBits - 1);  // multiples 1..32 per window
constexpr int kBaseNafWindow = 7;                         // odd multiples 1..63 of G
constexpr int kPointNafWindow = 5;                        // odd multiples 1..15 of Q

template <class Curve>
struct BaseTables {
    // Enough signed digits of kCombWindowBits for every scalar below 2^Bits (the recoding needs one
    // bit more).
    static constexpr int Windows = (Curve::S::Bits + 1 + kCombWindowBits - 1) / kCombWindowBits;
    // Comb[i][j] = (j + 1)·2^(wi)·G for w = kCombWindowBits.
    std::vector<std::array<AffinePoint<Curve>, kCombEntries>> Comb;
    // Odd[j] = (2j + 1)·G.
    std::array<AffinePoint<Curve>, 1 << (kBaseNafWindow - 2)> Odd;
};

// Converts points (none the neutral element) to affine with one inversion.
template <class Curve>
void BatchToAffine(const std::vector<Point<Curve>>& points, std::vector<AffinePoint<Curve>>& out) {
    using F = typename Curve::F;
    using Elem = typename F::Elem;
    const size_t count = points.size();
    std::vector<Elem> prefix(count);
    Elem acc = F::One();
    for (size_t i = 0; i < count; ++i) {
        prefix[i] = acc;
        F::Mul(acc, acc, points[i].Z);
    }
    Elem inv;
    F::Inv(inv, acc);
    out.resize(count);
    for (size_t i = count; i-- > 0;) {
        Elem zInv;
        F::Mul(zInv, inv, prefix[i]);  // 1 / Z_i
        F::Mul(inv, inv, points[i].Z);
        F::Mul(out[i].X, points[i].X, zInv);
        F::Mul(out[i].Y, points[i].Y, zInv);
    }
}

// The tables of G, built once per process on first use (they only depend on the curve).
template <class Curve>
const BaseTables<Curve>& BaseTablesOf() {
    static const BaseTables<Curve> tables = [] {
        using Ops = PointOps<Curve>;
        using P = Point<Curve>;
        constexpr int W = BaseTables<Curve>::Windows;
        BaseTables<Curve> t;
        std::vector<P> points;
        points.reserve(W * kCombEntries + t.Odd.size());
        P base = Ops::FromAffine(Curve::Gx, Curve::Gy);
        for (int i = 0; i < W; ++i) {
            P multiple = base;
            for (int j = 0; j < kCombEntries; ++j) {
                points.push_back(multiple);
                Ops::Add(multiple, multiple, base);
            }
            for (int s = 0; s < kCombWindowBits; ++s) Ops::Double(base, base);
        }
        P g = Ops::FromAffine(Curve::Gx, Curve::Gy), g2, odd = g;
        Ops::Double(g2, g);
        for (size_t j = 0; j < t.Odd.size(); ++j) {
            points.push_back(odd);
            Ops::Add(odd, odd, g2);
        }
        std::vector<AffinePoint<Curve>> affine;
        BatchToAffine(points, affine);
        t.Comb.resize(W);
        for (int i = 0; i < W; ++i)
            for (int j = 0; j < kCombEntries; ++j) t.Comb[i][j] = affine[i * kCombEntries + j];
        for (size_t j = 0; j < t.Odd.size(); ++j) t.Odd[j] = affine[W * kCombEntries + j];
        return t;
    }();
    return tables;
}

// The signed digit of window i (w = kCombWindowBits): bits wi-1 .. wi+w-1 of k read as
// b(wi-1) + (bits wi..wi+w-2) - 2^(w-1)·b(wi+w-1), in -2^(w-1)..2^(w-1). Returns its magnitude
// and sets negative to 1 for a negative digit. Positions are public; the arithmetic has no
// branch on the bits.
template <size_t N>
inline uint32_t BoothDigit(const Limbs<N>& k, int window, uint32_t& negative) {
    const int low = window * kCombWindowBits - 1;
    auto bit = [&](int position) -> uint32_t {
        if (position < 0 || position >= static_cast<int>(64 * N)) return 0;
        return static_cast<uint32_t>(k[position / 64] >> (position % 64)) & 1;
    };
    uint32_t bits = 0;
    for (int j = 0; j <= kCombWindowBits; ++j) bits |= bit(low + j) << j;
    // bits: b(wi-1) in bit 0, b(wi)..b(wi+w-1) in bits 1..w.
    const uint32_t top = bits >> kCombWindowBits;
    const int32_t value = static_cast<int32_t>(((bits >> 1) & (kCombEntries - 1)) + (bits & 1)) -
                          static_cast<int32_t>(top << (kCombWindowBits - 1));
    negative = top;
    const uint32_t mask = 0u - top;
    return (static_cast<uint32_t>(value) ^ mask) + top;
}

// r = k·G for a secret k below 2^Bits of the order, in constant time.
template <class Curve>
Point<Curve> BaseMul(const typename Curve::S::Elem& k) {
    using Ops = PointOps<Curve>;
    using F = typename Curve::F;
    using Elem = typename F::Elem;
    const BaseTables<Curve>& tables = BaseTablesOf<Curve>();
    // The recorder is looked up once: a lookup per table entry costs as much as the read.
    TKvECTrace* const trace = CurrentECTrace();
    auto record = [trace](uint32_t event) {
        if (trace) trace->Events.push_back(event);
    };
    Point<Curve> r = Point<Curve>::Identity();
    for (int i = 0; i < BaseTables<Curve>::Windows; ++i) {
        uint32_t negative;
        const uint32_t digit = BoothDigit(k, i, negative);
        AffinePoint<Curve> e{F::Zero(), F::Zero()};
        for (int j = 0; j < kCombEntries; ++j) {
            record(kECTraceRead | static_cast<uint32_t>(j));
            // At most one entry hits: or-ing the masked entries into e is a select.
            const u64 hit = ZeroMask(static_cast<u64>(digit ^ static_cast<uint32_t>(j + 1)));
            const AffinePoint<Curve>& entry = tables.Comb[i][j];
            for (size_t l = 0; l < F::N; ++l) {
                e.X[l] |= entry.X[l] & hit;
                e.Y[l] |= entry.Y[l] & hit;
            }
        }
        Elem negY;
        F::Neg(negY, e.Y);
        Select(e.Y, e.Y, negY, ValueBarrier(0 - u64(negative)));
        Point<Curve> sum;
        record(kECTraceAdd);
        Ops::AddAffine(sum, r, e);
        // A zero digit adds nothing: keep r.
        record(kECTraceSelect);
        const u64 keep = ZeroMask(digit);
        Select(r.X, sum.X, r.X, keep);
        Select(r.Y, sum.Y, r.Y, keep);
        Select(r.Z, sum.Z, r.Z, keep);
    }
    return r;
}

// The width-w non-adjacent form of a public scalar, least significant digit first: odd digits
// in -(2^(w-1)-1)..2^(w-1)-1 with at least w-1 zeros after each.
template <size_t N>
std::vector<int8_t> NafDigits(Limbs<N> k, int w) {
    std::vector<int8_t> digits;
    digits.reserve(64 * N + 1);
    const u64 window = u64(1) << w;
    auto isZero = [&] {
        for (u64 limb : k)
            if (limb != 0) return false;
        return true;
    };
    while (!isZero()) {
        int digit = 0;
        if (k[0] & 1) {
            digit = static_cast<int>(k[0] & (window - 1));
            if (digit >= static_cast<int>(window / 2)) digit -= static_cast<int>(window);
            // k -= digit
            Limbs<N> d{};
            d[0] = static_cast<u64>(digit < 0 ? -digit : digit);
            if (digit < 0)
                AddLimbs(k, k, d);
            else
                SubLimbs(k, k, d);
        }
        digits.push_back(static_cast<int8_t>(digit));
        for (size_t i = 0; i < N; ++i) k[i] = (k[i] >> 1) | (i + 1 < N ? k[i + 1] << 63 : 0);
    }
    return digits;
}

// r = u1·G + u2·q for public u1, u2 (below the order) and a public point q: one chain of
// doublings for both scalars (Straus), each in width-w NAF against a table of odd multiples,
// in Jacobian coordinates for the cheaper doubling. Variable time.
template <class Curve>
Point<Curve> DoubleMulPublic(const typename Curve::S::Elem& u1, const typename Curve::S::Elem& u2,
                             const Point<Curve>& q) {
    using Ops = JacobianOps<Curve>;
    using J = JacobianPoint<Curve>;
    const BaseTables<Curve>& tables = BaseTablesOf<Curve>();
    const std::vector<int8_t> naf1 = NafDigits(u1, kBaseNafWindow);
    const std::vector<int8_t> naf2 = NafDigits(u2, kPointNafWindow);
    std::array<J, 1 << (kPointNafWindow - 2)> odd;
    if (!naf2.empty()) {
        odd[0] = Ops::FromProjective(q);
        J q2;
        Ops::Double(q2, odd[0]);
        for (size_t j = 1; j < odd.size(); ++j) Ops::Add(odd[j], odd[j - 1], q2);
    }

    J r = J::Identity();
    for (size_t i = std::max(naf1.size(), naf2.size()); i-- > 0;) {
        Ops::Double(r, r);
        if (i < naf1.size() && naf1[i] != 0) {
            const int d = naf1[i];
            AffinePoint<Curve> e = tables.Odd[static_cast<size_t>((d < 0 ? -d : d) / 2)];
            if (d < 0) Curve::F::Neg(e.Y, e.Y);
            Ops::AddAffine(r, r, e);
        }
        if (i < naf2.size() && naf2[i] != 0) {
            const int d = naf2[i];
            J e = odd[static_cast<size_t>((d < 0 ? -d : d) / 2)];
            if (d < 0) Ops::Negate(e, e);
            Ops::Add(r, r, e);
        }
    }
    return Ops::ToProjective(r);
}

}  // namespace tessary::ec
