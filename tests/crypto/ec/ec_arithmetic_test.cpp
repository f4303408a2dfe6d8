// The field, scalar and point arithmetic of the NIST curves against independent references:
// the big-integer code for products and sums modulo p and n (random operands and the edge
// values where carries and the fast reductions turn), the curve identities that complete
// formulas must keep (neutral element, doubling by addition, inverse points), and the NIST key
// pairs of python3-cryptography-vectors for the constant-time base-point multiplication.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "crypto/bigint/big_integer.h"
#include "crypto/ec/ec_curve_params.h"
#include "crypto/ec/ec_errors.h"
#include "crypto/ec/ec_group.h"
#include "crypto/ec/ec_scalar_mult.h"
#include "crypto/ec/nist_vectors.h"
#include "support/test_support.h"

namespace tessary {
namespace {

using namespace ec;

template <size_t N>
TLIntPtr ToBig(const Limbs<N>& a) {
    uint8_t bytes[8 * N];
    LimbsToBytes(a, bytes, sizeof bytes);
    TLIntPtr r = BigCreate();
    BigFromBytes(*r, bytes, sizeof bytes);
    return r;
}

template <size_t N>
std::string Hex(const Limbs<N>& a) {
    return BigToHex(*ToBig(a));
}

// Random values below m and the values next to the boundaries (0, 1, m-1, m-2, powers of two
// and all-ones limbs reduced below m).
template <size_t N>
std::vector<Limbs<N>> Operands(const Limbs<N>& m, std::mt19937_64& rng) {
    std::vector<Limbs<N>> values;
    Limbs<N> v{};
    values.push_back(v);
    v[0] = 1;
    values.push_back(v);
    Limbs<N> one{};
    one[0] = 1;
    Limbs<N> mm1;
    SubLimbs(mm1, m, one);
    values.push_back(mm1);
    Limbs<N> mm2;
    SubLimbs(mm2, mm1, one);
    values.push_back(mm2);
    for (size_t i = 0; i < N; ++i) {
        Limbs<N> p{};
        p[i] = u64(1) << 63;
        if (LessThanMask(p, m)) values.push_back(p);
        Limbs<N> ones{};
        for (size_t j = 0; j <= i; ++j) ones[j] = ~u64(0);
        if (LessThanMask(ones, m)) values.push_back(ones);
    }
    TLIntPtr bm = ToBig(m);
    while (values.size() < 60) {
        Limbs<N> r;
        for (auto& limb : r) limb = rng();
        TLIntPtr br = ToBig(r), reduced = BigCreate();
        BigMod(*br, *bm, *reduced);
        uint8_t bytes[8 * N];
        size_t size = sizeof bytes;
        std::fill(bytes, bytes + size, 0);
        const ByteArray be = BigToMinimalByteArray(*reduced);
        values.push_back(LimbsFromBytes<N>(be));
    }
    return values;
}

template <class F>
void CheckField(const char* name) {
    SCOPED_TRACE(name);
    std::mt19937_64 rng(0x5eed);
    const auto values = Operands(F::Modulus, rng);
    TLIntPtr p = ToBig(F::Modulus), t = BigCreate(), expected = BigCreate();
    for (const auto& a : values)
        for (const auto& b : values) {
            typename F::Elem r;
            TLIntPtr ba = ToBig(a), bb = ToBig(b);
            F::Mul(r, a, b);
            BigMul(*ba, *bb, *t);
            BigMod(*t, *p, *expected);
            ASSERT_EQ(Hex(r), BigToHex(*expected)) << Hex(a) << " * " << Hex(b);
            F::Add(r, a, b);
            BigAdd(*ba, *bb, *t);
            BigMod(*t, *p, *expected);
            ASSERT_EQ(Hex(r), BigToHex(*expected)) << Hex(a) << " + " << Hex(b);
            F::Sub(r, a, b);
            BigAdd(*ba, *p, *t);
            BigSub(*t, *bb, *t);
            BigMod(*t, *p, *expected);
            ASSERT_EQ(Hex(r), BigToHex(*expected)) << Hex(a) << " - " << Hex(b);
        }
    for (const auto& a : values) {
        typename F::Elem r, m, inv;
        F::Sqr(r, a);
        F::Mul(m, a, a);
        ASSERT_EQ(Hex(r), Hex(m)) << "square of " << Hex(a);
        if (F::IsZero(a)) continue;
        F::Inv(inv, a);
        F::Mul(m, inv, a);
        ASSERT_EQ(Hex(m), Hex(F::One())) << "inverse of " << Hex(a);
    }
}

TEST(EcArithmetic, FieldOperationsMatchBigIntegers) {
    CheckField<P256Curve::F>("P-256");
    CheckField<P384Curve::F>("P-384");
    CheckField<P521Curve::F>("P-521");
}

template <class Curve>
void CheckScalars(const char* name) {
    SCOPED_TRACE(name);
    using S = typename Curve::S;
    std::mt19937_64 rng(0xc0ffee);
    const auto values = Operands(Curve::Order::Value, rng);
    TLIntPtr n = ToBig(Curve::Order::Value), t = BigCreate(), expected = BigCreate();
    for (const auto& a : values)
        for (const auto& b : values) {
            typename S::Elem r;
            S::Mul(r, a, b);
            BigMul(*ToBig(a), *ToBig(b), *t);
            BigMod(*t, *n, *expected);
            ASSERT_EQ(Hex(r), BigToHex(*expected)) << Hex(a) << " * " << Hex(b);
            S::Add(r, a, b);
            BigAdd(*ToBig(a), *ToBig(b), *t);
            BigMod(*t, *n, *expected);
            ASSERT_EQ(Hex(r), BigToHex(*expected)) << Hex(a) << " + " << Hex(b);
        }
    for (const auto& a : values) {
        if (IsZeroMask(a)) continue;
        typename S::Elem inv, one;
        S::Inv(inv, a);
        S::Mul(one, inv, a);
        typename S::Elem expectedOne{};
        expectedOne[0] = 1;
        ASSERT_EQ(Hex(one), Hex(expectedOne)) << "inverse of " << Hex(a);
    }
}

TEST(EcArithmetic, ScalarOperationsMatchBigIntegers) {
    CheckScalars<P256Curve>("P-256");
    CheckScalars<P384Curve>("P-384");
    CheckScalars<P521Curve>("P-521");
}

// The divstep inverse against a plain exponentiation a^(m-2) mod m, for every field prime and
// group order: the edge values 1, 2, m-2, m-1, values with long runs of ones or zeros (long
// chains of the same divstep), and random ones; 0 inverts to 0.
template <size_t N, int Bits>
void CheckInverse(const char* name, const Limbs<N>& m, const DivstepModulus<N, Bits>& mod) {
    SCOPED_TRACE(name);
    std::mt19937_64 rng(0x1D1D5);
    std::vector<Limbs<N>> values = Operands(m, rng);
    Limbs<N> v{};
    v[0] = 2;
    values.push_back(v);
    v = {};
    v[0] = ~u64(0);  // 2^64 - 1 and 2^(Bits-1): a long run of ones, a single high bit
    values.push_back(v);
    v = {};
    v[(Bits - 1) / 64] = u64(1) << ((Bits - 1) % 64);
    if (LessThanMask(v, m)) values.push_back(v);
    TLIntPtr bm = ToBig(m), exponent = BigCreate(), expected = BigCreate();
    BigSubWord(*bm, 2, *exponent);
    for (const auto& a : values) {
        Limbs<N> r;
        DivstepInvert(r, a, mod);
        if (IsZeroMask(a)) {
            EXPECT_TRUE(IsZeroMask(r)) << "inverse of 0";
            continue;
        }
        BigModPow(*ToBig(a), *exponent, *bm, true, nullptr, nullptr, *expected);
        ASSERT_EQ(Hex(r), BigToHex(*expected)) << "inverse of " << Hex(a);
    }
}

TEST(EcArithmetic, DivstepInverseMatchesExponentiation) {
    CheckInverse("P-256 p", P256Curve::F::Modulus, P256Curve::F::kInverseModulus);
    CheckInverse("P-256 n", P256Curve::Order::Value, P256Curve::S::kInverseModulus);
    CheckInverse("P-384 p", P384Curve::F::Modulus, P384Curve::F::kInverseModulus);
    CheckInverse("P-384 n", P384Curve::Order::Value, P384Curve::S::kInverseModulus);
    CheckInverse("P-521 p", P521Curve::F::Modulus, P521Curve::F::kInverseModulus);
    CheckInverse("P-521 n", P521Curve::Order::Value, P521Curve::S::kInverseModulus);
}

template <class Curve>
void CheckPointIdentities(const char* name) {
    SCOPED_TRACE(name);
    using Ops = PointOps<Curve>;
    using P = Point<Curve>;
    using F = typename Curve::F;
    auto same = [](const P& a, const P& b) {  // projective equality
        typename F::Elem l, r;
        F::Mul(l, a.X, b.Z);
        F::Mul(r, b.X, a.Z);
        if (!F::Equal(l, r)) return false;
        F::Mul(l, a.Y, b.Z);
        F::Mul(r, b.Y, a.Z);
        return F::Equal(l, r) != 0;
    };
    const P g = Ops::FromAffine(Curve::Gx, Curve::Gy);
    const AffinePoint<Curve> ga{Curve::Gx, Curve::Gy};
    P twice, sum, mixed, o = P::Identity(), neg, t;
    Ops::Double(twice, g);
    Ops::Add(sum, g, g);
    Ops::AddAffine(mixed, g, ga);
    EXPECT_TRUE(same(twice, sum));
    EXPECT_TRUE(same(twice, mixed));
    Ops::Add(t, o, g);  // O + G = G, G + O = G, O + O = O, 2·O = O
    EXPECT_TRUE(same(t, g));
    Ops::Add(t, g, o);
    EXPECT_TRUE(same(t, g));
    Ops::AddAffine(t, o, ga);
    EXPECT_TRUE(same(t, g));
    Ops::Add(t, o, o);
    EXPECT_TRUE(Ops::IsIdentity(t));
    Ops::Double(t, o);
    EXPECT_TRUE(Ops::IsIdentity(t));
    Ops::Negate(neg, g);  // G + (-G) = O
    Ops::Add(t, g, neg);
    EXPECT_TRUE(Ops::IsIdentity(t));
    AffinePoint<Curve> na = ga;
    F::Neg(na.Y, na.Y);
    Ops::AddAffine(t, g, na);
    EXPECT_TRUE(Ops::IsIdentity(t));
    // 3G = 2G + G = G + 2G, and (n-1)·G = -G, 1·G = G.
    P three1, three2;
    Ops::Add(three1, twice, g);
    Ops::Add(three2, g, twice);
    EXPECT_TRUE(same(three1, three2));
    typename Curve::S::Elem k{};
    k[0] = 3;
    EXPECT_TRUE(same(BaseMul<Curve>(k), three1));
    k[0] = 1;
    EXPECT_TRUE(same(BaseMul<Curve>(k), g));
    typename Curve::S::Elem one{};
    one[0] = 1;
    SubLimbs(k, Curve::Order::Value, one);
    EXPECT_TRUE(same(BaseMul<Curve>(k), neg));
    // n·G is the neutral element (scalars below 2^Bits are accepted by the ladder).
    EXPECT_TRUE(Ops::IsIdentity(BaseMul<Curve>(Curve::Order::Value)));
}

TEST(EcArithmetic, CompleteFormulasKeepTheGroupLaws) {
    CheckPointIdentities<P256Curve>("P-256");
    CheckPointIdentities<P384Curve>("P-384");
    CheckPointIdentities<P521Curve>("P-521");
}

// The joint multiplication of verification against the base multiplication of u1 + u2 with
// q = G, on pairs where the variable-time additions meet equal points (u1 = u2: the two digit
// streams add G twice in the same step), opposite points (u2 = n - u1) and a zero scalar on
// either side, besides random pairs.
template <class Curve>
void CheckJointMultiplication(const char* name) {
    SCOPED_TRACE(name);
    using Ops = PointOps<Curve>;
    using P = Point<Curve>;
    using F = typename Curve::F;
    using S = typename Curve::S;
    using SE = typename S::Elem;
    const SE& n = Curve::Order::Value;
    auto small = [](u64 v) {
        SE r{};
        r[0] = v;
        return r;
    };
    auto minus = [&](const SE& a) {  // n - a for a in [1, n-1]
        SE r;
        SubLimbs(r, n, a);
        return r;
    };
    std::mt19937_64 rng(0x5EED0032);
    auto random = [&] {
        SE r;
        for (auto& limb : r) limb = rng();
        if (S::Bits % 64 != 0) r[S::N - 1] &= (u64(1) << (S::Bits % 64)) - 1;
        return S::ReduceOnce(r);  // below 2^Bits, so below 2n
    };
    const SE r1 = random(), r2 = random();
    const std::pair<SE, SE> cases[] = {
        {small(1), small(1)},
        {small(5), small(5)},
        {small(1), minus(small(1))},
        {r1, minus(r1)},
        {small(0), small(7)},
        {small(7), small(0)},
        {minus(small(1)), minus(small(1))},
        {r1, r1},
        {r1, r2},
    };
    const P g = Ops::FromAffine(Curve::Gx, Curve::Gy);
    for (const auto& [u1, u2] : cases) {
        SE sum;
        S::Add(sum, u1, u2);
        const P expected = BaseMul<Curve>(sum), got = DoubleMulPublic<Curve>(u1, u2, g);
        ASSERT_EQ(Ops::IsIdentity(expected), Ops::IsIdentity(got)) << Hex(u1) << " " << Hex(u2);
        if (Ops::IsIdentity(expected)) continue;
        typename F::Elem ex, ey, gx, gy;
        Ops::ToAffine(ex, ey, expected);
        Ops::ToAffine(gx, gy, got);
        EXPECT_EQ(Hex(ex) + Hex(ey), Hex(gx) + Hex(gy)) << Hex(u1) << " " << Hex(u2);
    }
}

TEST(EcArithmetic, JointMultiplicationMatchesBaseMultiplication) {
    CheckJointMultiplication<P256Curve>("P-256");
    CheckJointMultiplication<P384Curve>("P-384");
    CheckJointMultiplication<P521Curve>("P-521");
}

// Private keys and their public points from NIST's key pair generation tests.
TEST(EcArithmetic, PublicKeysMatchNistKeyPairs) {
    const auto records =
        test::ReadNistRecords(test::CryptographyVectors("asymmetric/ECDSA/FIPS_186-3/KeyPair.rsp"));
    int checked = 0;
    for (const auto& r : records) {
        const TKvECCurve curve = r.Section == "P-256"   ? eccP256
                                 : r.Section == "P-384" ? eccP384
                                 : r.Section == "P-521" ? eccP521
                                                        : eccUnknown;
        if (curve == eccUnknown || !r.Has("d")) continue;
        const size_t length = ECCurveInfo(curve)->FieldBytes;
        auto pad = [&](std::string hex) { return std::string(2 * length - hex.size(), '0') + hex; };
        ByteArray q;
        ASSERT_EQ(ECPublicFromPrivate(curve, test::FromHex(r["d"]), q), 0) << r["d"];
        EXPECT_EQ(test::ToHex(q), "04" + pad(r["Qx"]) + pad(r["Qy"])) << r["d"];
        ++checked;
    }
    EXPECT_EQ(checked, 30);
}

}  // namespace
}  // namespace tessary
