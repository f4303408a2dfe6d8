/*
 * Compares two implementations of Montgomery arithmetic, first kernel by kernel, then through
 * whole modular exponentiations. In the kernel test each modulus supplies its own operands and
 * negated inverse, and the portable result is the reference for the ADX one. Numbers are vectors
 * with the least significant limb first, and results are compared as hex text so that a mismatch
 * prints readably. The random seeds are fixed, so a failing case comes back on the next run.
 */
#include "crypto/bigint/montgomery_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "crypto/bigint/big_integer.h"
#include "crypto/bigint/montgomery_adx.h"
#include "crypto/cpu_features.h"
#include "support/oracle_tools.h"

namespace tessary {
namespace {

using Limbs = std::vector<MontLimb>;

// Returns -1/m0 modulo 2^64 by Newton iteration; m0 must be odd, since an even number has no
// inverse there. For m0 = 2^64 - 1 the inverse is m0 itself and the result is 1.
MontLimb NegInverse(MontLimb m0) {
    MontLimb inv = m0;
    // An odd m0 is its own inverse modulo 8, so the start is right to 3 bits. Each round doubles
    // that: 6, 12, 24, 48, 96, which passes 64 by the fifth.
    for (int i = 0; i < 6; ++i) inv *= 2 - m0 * inv;
    return ~inv + 1;
}

// Moduli of n limbs that stress the carries: random, all ones, just above 2^(64n-1), and ones
// whose limbs are all ones but the lowest.
std::vector<Limbs> Moduli(int n, std::mt19937_64& rng) {
    std::vector<Limbs> out;
    for (int k = 0; k < 6; ++k) {
        Limbs m(n);
        for (auto& w : m) w = rng();
        // Montgomery reduction needs an odd modulus.
        m[0] |= 1;
        if (k == 1) m[n - 1] |= MontLimb(1) << 63;
        out.push_back(m);
    }
    out.push_back(Limbs(n, ~MontLimb(0)));
    Limbs low(n, 0);
    low[0] = 1;
    low[n - 1] = MontLimb(1) << 63;
    out.push_back(low);
    Limbs nearTop(n, ~MontLimb(0));
    nearTop[0] = 0xFFFFFFFFFFFFFFC5u;
    out.push_back(nearTop);
    Limbs smallTop(n);
    for (auto& w : smallTop) w = ~MontLimb(0);
    smallTop[n - 1] = 1;
    out.push_back(smallTop);
    return out;
}

// Operands below m: 0, 1, m - 1, m - 2, values with all-ones low limbs, and random ones.
std::vector<Limbs> Operands(const Limbs& m, std::mt19937_64& rng) {
    const int n = static_cast<int>(m.size());
    std::vector<Limbs> out;
    out.push_back(Limbs(n, 0));
    Limbs one(n, 0);
    one[0] = 1;
    out.push_back(one);
    Limbs m1 = m;
    m1[0] -= 1;  // m is odd
    out.push_back(m1);
    Limbs m2 = m1;
    m2[0] -= 1;
    out.push_back(m2);
    Limbs ones = m1;
    for (int i = 0; i < n - 1; ++i) ones[i] = ~MontLimb(0);
    ones[n - 1] = m[n - 1] - 1;  // below m whatever the low limbs
    if (m[n - 1] > 0) out.push_back(ones);
    for (int k = 0; k < 10; ++k) {
        Limbs a(n);
        for (auto& w : a) w = rng();
        // A top limb strictly below that of m decides the comparison, whatever the random limbs
        // under it. With a top limb of 1 in m, this one becomes 0.
        a[n - 1] = m[n - 1] ? a[n - 1] % m[n - 1] : 0;
        out.push_back(a);
    }
    return out;
}

// Writes 16 digits per limb, highest limb first, keeping leading zeros, so equal text means equal
// limbs.
std::string Hex(const Limbs& v) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = v.size(); i-- > 0;)
        for (int b = 15; b >= 0; --b) text += kDigits[(v[i] >> (4 * b)) & 0xF];
    return text;
}

// The highest differing limb decides; equal values return false, so a result equal to m counts as
// unreduced.
bool Below(const Limbs& a, const Limbs& m) {
    for (size_t i = a.size(); i-- > 0;)
        if (a[i] != m[i]) return a[i] < m[i];
    return false;
}

// The BMI2/ADX kernels against the portable ones on every size they take, for products,
// squares, and products whose result overwrites an operand.
TEST(MontgomeryKernels, AdxKernelsMatchPortableKernels) {
    if (!CpuHasBmi2Adx()) GTEST_SKIP() << test::kNotOnThisMachine << "processor without BMI2/ADX";
    std::mt19937_64 rng(20261216);
    int cases = 0;
    for (int n : {8, 16, 24, 32, 48, 64}) {
        SCOPED_TRACE("limbs " + std::to_string(n));
        const MontKernels adx = MontAdxKernels(n);
        const MontKernels portable = MontPortableKernels(n);
        ASSERT_NE(adx.Mul, nullptr);
        ASSERT_NE(adx.Sqr, nullptr);
        Limbs t(2 * n + 2), expected(n), actual(n);
        for (const Limbs& m : Moduli(n, rng)) {
            const MontLimb m0inv = NegInverse(m[0]);
            const std::vector<Limbs> ops = Operands(m, rng);
            for (const Limbs& a : ops) {
                portable.Sqr(a.data(), m.data(), m0inv, n, t.data(), expected.data());
                std::fill(t.begin(), t.end(), ~MontLimb(0));  // scratch is never read first
                adx.Sqr(a.data(), m.data(), m0inv, n, t.data(), actual.data());
                ASSERT_EQ(Hex(actual), Hex(expected))
                    << "square of " << Hex(a) << " mod " << Hex(m);
                adx.Mul(a.data(), a.data(), m.data(), m0inv, n, t.data(), actual.data());
                ASSERT_EQ(Hex(actual), Hex(expected)) << "a·a of " << Hex(a) << " mod " << Hex(m);
                ASSERT_TRUE(Below(actual, m));
                for (const Limbs& b : ops) {
                    portable.Mul(a.data(), b.data(), m.data(), m0inv, n, t.data(), expected.data());
                    // The output buffer doubles as the second operand, so a kernel that stores
                    // result limbs before it has finished reading b would fail here.
                    actual = b;
                    std::fill(t.begin(), t.end(), ~MontLimb(0));
                    adx.Mul(a.data(), actual.data(), m.data(), m0inv, n, t.data(), actual.data());
                    ASSERT_EQ(Hex(actual), Hex(expected))
                        << Hex(a) << " · " << Hex(b) << " mod " << Hex(m);
                    ++cases;
                }
            }
        }
    }
    // Ten moduli with 15 operands each give 225 pairs, so six sizes make 13500 cases when no top
    // limb is zero.
    EXPECT_GT(cases, 10000);
}

// Whole exponentiations through the public functions give the same values on either path.
TEST(MontgomeryKernels, ExponentiationAgreesOnBothPaths) {
    std::mt19937_64 rng(7);
    auto randomHex = [&](int limbs) {
        std::string text;
        for (int i = 0; i < limbs; ++i) text += Hex(Limbs{rng()});
        return text;
    };
    // The destructor lifts the override even when a failed ASSERT returns early; otherwise later
    // tests would stay on the portable path.
    struct Reset {
        ~Reset() { ForcePortableMultiply(false); }
    } reset;
    for (int n : {16, 24, 32, 5}) {
        SCOPED_TRACE("limbs " + std::to_string(n));
        TLIntPtr m = BigCreate(), b = BigCreate(), e = BigCreate();
        // The leading digit 8 sets the top bit, so m fills exactly n limbs.
        BigFromHex(*m, "8" + randomHex(n).substr(1));
        m->Digits[0] |= 1;
        // One limb longer than m, so the base also has to be reduced.
        BigFromHex(*b, randomHex(n + 1));
        BigFromHex(*e, randomHex(n));
        TLIntPtr results[2][2];
        for (int portable = 0; portable < 2; ++portable) {
            ForcePortableMultiply(portable != 0);
            if (portable) {
                EXPECT_FALSE(UseBmi2AdxMultiply());
            }
            results[portable][0] = BigCreate();
            results[portable][1] = BigCreate();
            BigModPowSecret(*b, *e, *m, *results[portable][0]);
            ASSERT_TRUE(BigModPow(*b, *e, *m, true, nullptr, nullptr, *results[portable][1]));
        }
        EXPECT_EQ(BigToHex(*results[0][0]), BigToHex(*results[1][0]));
        EXPECT_EQ(BigToHex(*results[0][1]), BigToHex(*results[1][1]));
        // Together with the two checks above, this ties all four results to one value.
        EXPECT_EQ(BigToHex(*results[0][0]), BigToHex(*results[0][1]));
    }
}

}  // namespace
}  // namespace tessary
