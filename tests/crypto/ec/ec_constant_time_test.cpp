// The secret-scalar multiplication must run the same additions, table reads and selections, in
// the same order, whatever the scalar: small, large, sparse, dense, with zero windows and with
// windows that recode to negative digits all give the one sequence fixed by the curve, and
// still the right multiples (checked against the variable-time multiplication of
// verification). The inverses that follow a secret run a fixed number of batches likewise.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/ec/ec_curve_params.h"
#include "crypto/ec/ec_scalar_mult.h"

namespace tessary {
namespace {

using namespace ec;

template <class Curve>
void CheckTrace(const char* name) {
    SCOPED_TRACE(name);
    using S = typename Curve::S;
    using F = typename Curve::F;
    using Ops = PointOps<Curve>;
    typename S::Elem one{};
    one[0] = 1;
    std::vector<typename S::Elem> scalars;
    scalars.push_back(one);
    typename S::Elem k = Curve::Order::Value;
    SubLimbs(k, k, one);
    scalars.push_back(k);  // n - 1: the top window set
    k = {};
    k[S::N - 1] = u64(1) << ((S::Bits - 1) % 64);  // a single high bit, all other windows zero
    scalars.push_back(k);
    for (auto& limb : k) limb = 0x1111111111111111ull;  // positive digits only
    k[S::N - 1] &= Curve::Order::Value[S::N - 1] >> 1;
    scalars.push_back(k);
    for (auto& limb : k) limb = 0xF7BDEF7BDEF7BDEFull;  // windows recoding to -1 and 16
    k[S::N - 1] &= Curve::Order::Value[S::N - 1] >> 1;
    scalars.push_back(k);
    for (size_t i = 0; i < S::N; ++i) k[i] = 0x9E3779B97F4A7C15ull * (i + 1);
    k[S::N - 1] &= Curve::Order::Value[S::N - 1] >> 1;
    scalars.push_back(k);

    const Point<Curve> g = Ops::FromAffine(Curve::Gx, Curve::Gy);
    BaseTablesOf<Curve>();  // built once from public values, outside the traces
    std::vector<uint32_t> reference;
    for (const auto& scalar : scalars) {
        TKvECTrace trace;
        SetECTrace(&trace);
        const Point<Curve> r = BaseMul<Curve>(scalar);
        SetECTrace(nullptr);
        const Point<Curve> expected = DoubleMulPublic<Curve>(scalar, typename S::Elem{}, g);
        typename F::Elem x1, y1, x2, y2;
        Ops::ToAffine(x1, y1, r);
        Ops::ToAffine(x2, y2, expected);
        EXPECT_TRUE(F::Equal(x1, x2) && F::Equal(y1, y2));
        ASSERT_FALSE(trace.Events.empty());
        if (reference.empty())
            reference = trace.Events;
        else
            EXPECT_TRUE(trace.Events == reference) << "operation sequence differs";
    }
    // Every window reads every entry of its table, in order, then adds and selects.
    const size_t windows = BaseTables<Curve>::Windows;
    ASSERT_EQ(reference.size(), windows * (kCombEntries + 2));
    for (size_t w = 0; w < windows; ++w) {
        const size_t at = w * (kCombEntries + 2);
        for (int j = 0; j < kCombEntries; ++j)
            EXPECT_EQ(reference[at + j], kECTraceRead | static_cast<uint32_t>(j));
        EXPECT_EQ(reference[at + kCombEntries], kECTraceAdd);
        EXPECT_EQ(reference[at + kCombEntries + 1], kECTraceSelect);
    }
    EXPECT_GE(windows * kCombWindowBits, static_cast<size_t>(S::Bits + 1));
}

// The inverses (of the nonce modulo n, of k·G's Z modulo p) run the same batches of divsteps
// for every value, as many as the modulus's length asks for.
template <size_t N, int Bits>
void CheckInverseTrace(const char* name, const Limbs<N>& m, const DivstepModulus<N, Bits>& mod) {
    SCOPED_TRACE(name);
    Limbs<N> one{};
    one[0] = 1;
    Limbs<N> mm1;
    SubLimbs(mm1, m, one);
    Limbs<N> mixed;
    for (size_t i = 0; i < N; ++i) mixed[i] = 0x9E3779B97F4A7C15ull * (i + 1);
    mixed[N - 1] &= m[N - 1] >> 1;
    const std::vector<uint32_t> expected(DivstepModulus<N, Bits>::Batches, kECTraceDivsteps | 59u);
    for (const Limbs<N>& a : {Limbs<N>{}, one, mm1, mixed}) {
        TKvECTrace trace;
        SetECTrace(&trace);
        Limbs<N> r;
        DivstepInvert(r, a, mod);
        SetECTrace(nullptr);
        EXPECT_TRUE(trace.Events == expected) << "operation sequence differs";
    }
    EXPECT_GE((59 * DivstepModulus<N, Bits>::Batches), (49 * Bits + 57 + 16) / 17);
}

TEST(EcConstantTime, InverseSequenceIsIndependentOfTheValue) {
    CheckInverseTrace("P-256 p", P256Curve::F::Modulus, P256Curve::F::kInverseModulus);
    CheckInverseTrace("P-256 n", P256Curve::Order::Value, P256Curve::S::kInverseModulus);
    CheckInverseTrace("P-384 n", P384Curve::Order::Value, P384Curve::S::kInverseModulus);
    CheckInverseTrace("P-521 n", P521Curve::Order::Value, P521Curve::S::kInverseModulus);
}

TEST(EcConstantTime, BaseMultiplicationSequenceIsIndependentOfTheScalar) {
    CheckTrace<P256Curve>("P-256");
    CheckTrace<P384Curve>("P-384");
    CheckTrace<P521Curve>("P-521");
}

}  // namespace
}  // namespace tessary
