#include "crypto/bigint/montgomery_ifma.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "crypto/bigint/big_integer.h"
#include "crypto/cpu_features.h"

namespace tessary {
namespace {

using Limbs = std::vector<uint64_t>;

std::string RandomHex(std::mt19937_64& rng, int digits) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (int i = 0; i < digits; ++i) text += kDigits[rng() & 0xF];
    return text;
}

TLIntPtr FromHex(const std::string& hex) {
    TLIntPtr v = BigCreate();
    BigFromHex(*v, hex);
    return v;
}

Limbs ToLimbs(const TLInt& v) {
    std::vector<uint32_t> words(kIfmaLimbs * 2, 0);
    std::copy(v.Digits, v.Digits + std::min(v.Length, kIfmaLimbs * 2), words.begin());
    Limbs out(kIfmaLimbs);
    MontToRadix52(words.data(), static_cast<int>(words.size()), out.data(), kIfmaLimbs);
    return out;
}

TLIntPtr FromLimbs(const Limbs& limbs) {
    std::vector<uint32_t> words(2 * kIfmaLimbs);
    MontFromRadix52(limbs.data(), kIfmaLimbs, words.data(), static_cast<int>(words.size()));
    TLIntPtr v = BigCreate();
    v->Length = static_cast<int32_t>(words.size());
    std::copy(words.begin(), words.end(), v->Digits);
    BigTrim(*v);
    return v;
}

// -m0^(-1) mod 2^52 by Newton's iteration.
uint64_t NegInverse52(uint64_t m0) {
    uint64_t inv = m0;
    for (int i = 0; i < 6; ++i) inv *= 2 - m0 * inv;
    return (~inv + 1) & kIfmaLimbMask;
}

// Odd moduli of 993 to 1024 bits whose limbs stress the carries, in either radix.
std::vector<std::string> Moduli(std::mt19937_64& rng) {
    return {
        "C" + RandomHex(rng, 254) + "B",                         // 1024 bits, random
        std::string(256, 'F'),                                   // 2^1024 - 1
        "8" + std::string(254, '0') + "1",                       // 2^1023 + 1
        std::string(254, 'F') + "C5",                            // just below 2^1024
        "1" + RandomHex(rng, 247) + "7",                         // 993 bits: 31 words
        "F" + std::string(50, '0') + RandomHex(rng, 204) + "1",  // long zero run
        "FFFFFFFFFFFFF" + std::string(242, '0') + "1",           // top limb of 52 ones, then zeros
    };
}

// a·b·2^(-1040) mod m by the portable arithmetic.
TLIntPtr Reference(const TLInt& a, const TLInt& b, const TLInt& m) {
    TLIntPtr r = BigCreate(), power = BigCreate(), g = BigCreate(), inverse = BigCreate();
    BigSetZero(*power);
    BigSetBit(*power, kIfmaLimbs * kIfmaLimbBits, true);
    BigMod(*power, m, *power);
    BigGcdInverse(*power, m, *g, *inverse);
    BigMul(a, b, *r);
    BigMod(*r, m, *r);
    BigMul(*r, *inverse, *r);
    BigMod(*r, m, *r);
    return r;
}

// The IFMA products against the portable arithmetic on operands up to 2m - 1, as the ladder
// feeds them: the result must be congruent, below 2m, with every limb below 2^52.
TEST(MontgomeryIfma, ProductsMatchPortableArithmetic) {
    if (!CpuHasAvx512Ifma()) GTEST_SKIP() << "processor without AVX-512 IFMA";
    const MontIfmaKernels k = MontIfmaKernels1024();
    ASSERT_NE(k.Mul, nullptr);
    ASSERT_NE(k.Mul2, nullptr);
    std::mt19937_64 rng(20261216);
    int cases = 0;
    for (const std::string& mHex : Moduli(rng)) {
        SCOPED_TRACE("m = " + mHex);
        TLIntPtr m = FromHex(mHex), twoM = BigCreate();
        BigAdd(*m, *m, *twoM);
        const Limbs ml = ToLimbs(*m);
        const uint64_t k0 = NegInverse52(ml[0]);

        std::vector<TLIntPtr> ops;
        auto add = [&](const TLInt& v) {
            TLIntPtr copy = BigCreate();
            BigCopy(*copy, v);
            ops.push_back(std::move(copy));
        };
        TLIntPtr v = BigCreate();
        BigSetZero(*v);
        add(*v);  // 0
        BigAddWord(*v, 1, *v);
        add(*v);  // 1
        BigSubWord(*m, 1, *v);
        add(*v);  // m - 1
        add(*m);  // m
        BigAddWord(*m, 1, *v);
        add(*v);  // m + 1
        BigSubWord(*twoM, 1, *v);
        add(*v);  // 2m - 1
        Limbs ones(kIfmaLimbs, kIfmaLimbMask);
        ones[kIfmaLimbs - 1] = 0;
        add(*FromLimbs(ones));  // every 52-bit limb all ones below the top one
        for (int i = 0; i < 8; ++i) {
            BigFromHex(*v, RandomHex(rng, 260));
            BigMod(*v, *twoM, *v);
            add(*v);
        }
        for (const TLIntPtr& a : ops) {
            const Limbs al = ToLimbs(*a);
            for (const TLIntPtr& b : ops) {
                const Limbs bl = ToLimbs(*b);
                Limbs r(kIfmaLimbs), rb(kIfmaLimbs), r2(kIfmaLimbs);
                k.Mul(al.data(), bl.data(), ml.data(), k0, r.data());
                // The same product beside a square modulo another modulus, in one pass.
                k.Mul2(bl.data(), al.data(), ml.data(), k0, rb.data(), al.data(), al.data(),
                       ml.data(), k0, r2.data());
                const TLIntPtr expected = Reference(*a, *b, *m);
                const TLIntPtr square = Reference(*a, *a, *m);
                for (const Limbs* out : {&r, &rb, &r2}) {
                    for (uint64_t limb : *out) ASSERT_EQ(limb & ~kIfmaLimbMask, 0u);
                    TLIntPtr got = FromLimbs(*out), reduced = BigCreate();
                    ASSERT_TRUE(BigGreater(*twoM, *got)) << BigToHex(*got);
                    BigMod(*got, *m, *reduced);
                    const TLInt& want = out == &r2 ? *square : *expected;
                    ASSERT_EQ(BigToHex(*reduced), BigToHex(want))
                        << BigToHex(*a) << " · " << BigToHex(*b);
                }
                ++cases;
            }
        }
    }
    EXPECT_GT(cases, 1000);
}

// Products written over an operand: the result only lands once the operands are read.
TEST(MontgomeryIfma, ResultMayOverwriteAnOperand) {
    if (!CpuHasAvx512Ifma()) GTEST_SKIP() << "processor without AVX-512 IFMA";
    const MontIfmaKernels k = MontIfmaKernels1024();
    std::mt19937_64 rng(3);
    TLIntPtr m = FromHex("D" + RandomHex(rng, 254) + "9");
    TLIntPtr a = FromHex("3" + RandomHex(rng, 255)), b = FromHex("5" + RandomHex(rng, 255));
    const Limbs ml = ToLimbs(*m);
    const uint64_t k0 = NegInverse52(ml[0]);
    const Limbs al = ToLimbs(*a), bl = ToLimbs(*b);
    Limbs expected(kIfmaLimbs);
    k.Mul(al.data(), bl.data(), ml.data(), k0, expected.data());
    Limbs x = al;
    k.Mul(x.data(), bl.data(), ml.data(), k0, x.data());
    EXPECT_EQ(x, expected);
    x = bl;
    k.Mul(al.data(), x.data(), ml.data(), k0, x.data());
    EXPECT_EQ(x, expected);
    x = al;
    Limbs y = al;
    k.Mul(x.data(), x.data(), ml.data(), k0, x.data());
    k.Mul(y.data(), y.data(), ml.data(), k0, y.data());
    EXPECT_EQ(x, y);
}

// Secret-exponent powers modulo 993- to 1024-bit moduli: the IFMA ladder (when the processor
// has it), the portable ladder and the public sliding-window path give the same values for
// bases at and around the edges and exponents sparse, dense and tiny.
TEST(MontgomeryIfma, SecretPowersAgreeWithPortablePath) {
    struct Reset {
        ~Reset() { ForcePortableMultiply(false); }
    } reset;
    std::mt19937_64 rng(11);
    for (const std::string& mHex : Moduli(rng)) {
        SCOPED_TRACE("m = " + mHex);
        TLIntPtr m = FromHex(mHex), mMinus1 = BigCreate();
        BigSubWord(*m, 1, *mMinus1);
        const std::string bases[] = {
            "0", "1", "2", BigToHex(*mMinus1), mHex, RandomHex(rng, 512), std::string(256, 'F')};
        const std::string exps[] = {"1",
                                    "2",
                                    std::string(256, 'F'),
                                    "8" + std::string(255, '0'),
                                    RandomHex(rng, 256),
                                    RandomHex(rng, 200)};
        for (const std::string& bHex : bases) {
            for (const std::string& eHex : exps) {
                TLIntPtr b = FromHex(bHex), e = FromHex(eHex);
                TLIntPtr fast = BigCreate(), portable = BigCreate(), expected = BigCreate();
                ForcePortableMultiply(false);
                BigModPowSecret(*b, *e, *m, *fast);
                ForcePortableMultiply(true);
                EXPECT_FALSE(UseAvx512IfmaMultiply());
                BigModPowSecret(*b, *e, *m, *portable);
                ASSERT_TRUE(BigModPow(*b, *e, *m, true, nullptr, nullptr, *expected));
                EXPECT_EQ(BigToHex(*fast), BigToHex(*expected)) << bHex << " ^ " << eHex;
                EXPECT_EQ(BigToHex(*portable), BigToHex(*expected)) << bHex << " ^ " << eHex;
            }
        }
    }
}

// The constant-time lookup returns the entry asked for, whatever its place in the table.
TEST(MontgomeryIfma, GatherReturnsTheIndexedEntry) {
    if (!CpuHasAvx512Ifma()) GTEST_SKIP() << "processor without AVX-512 IFMA";
    const MontIfmaKernels k = MontIfmaKernels1024();
    ASSERT_NE(k.Gather, nullptr);
    std::mt19937_64 rng(9);
    for (size_t entries : {size_t(4), size_t(32), size_t(64)}) {
        Limbs table(entries * kIfmaLimbs);
        for (auto& w : table) w = rng();
        for (size_t index = 0; index < entries; ++index) {
            Limbs entry(kIfmaLimbs, 0x5A5A5A5A5A5A5A5Au);
            k.Gather(table.data(), entries, index, entry.data());
            EXPECT_TRUE(std::equal(entry.begin(), entry.end(), table.begin() + index * kIfmaLimbs))
                << "entry " << index << " of " << entries;
        }
    }
}

// Paired powers (RSA's CRT halves) equal two separate ones, on the paired path (two moduli of
// the same size, IFMA allowed) and on every fallback: sizes that differ, an even modulus, a
// size without IFMA kernels, exponents longer than their modulus, and the portable path.
TEST(MontgomeryIfma, PairedPowersMatchSeparateOnes) {
    struct Reset {
        ~Reset() { ForcePortableMultiply(false); }
    } reset;
    std::mt19937_64 rng(17);
    struct Case {
        std::string M1, M2, E1, E2;
    };
    const Case cases[] = {
        {"C" + RandomHex(rng, 254) + "B", "E" + RandomHex(rng, 254) + "5", RandomHex(rng, 256),
         RandomHex(rng, 255)},
        {std::string(256, 'F'), "8" + std::string(254, '0') + "1", "1", std::string(256, 'F')},
        {"C" + RandomHex(rng, 254) + "B", "1" + RandomHex(rng, 247) + "7", RandomHex(rng, 256),
         RandomHex(rng, 248)},  // 32 and 31 words
        {"C" + RandomHex(rng, 254) + "B", "C" + RandomHex(rng, 254) + "A", "3", "5"},  // even
        {"C" + RandomHex(rng, 510) + "1", "9" + RandomHex(rng, 510) + "3", RandomHex(rng, 512),
         RandomHex(rng, 512)},  // 2048 bits
        {"C" + RandomHex(rng, 254) + "B", "E" + RandomHex(rng, 254) + "5", RandomHex(rng, 300),
         "0"},  // the first exponent longer than its modulus, the second zero
    };
    for (const Case& c : cases) {
        for (int portable = 0; portable < 2; ++portable) {
            SCOPED_TRACE(c.M1.substr(0, 8) + " " + c.M2.substr(0, 8) +
                         (portable ? " portable" : ""));
            ForcePortableMultiply(portable != 0);
            TLIntPtr m1 = FromHex(c.M1), m2 = FromHex(c.M2), e1 = FromHex(c.E1), e2 = FromHex(c.E2);
            TLIntPtr b1 = FromHex(RandomHex(rng, 512)), b2 = FromHex(RandomHex(rng, 200));
            TLIntPtr r1 = BigCreate(), r2 = BigCreate(), x1 = BigCreate(), x2 = BigCreate();
            BigModPowSecretPair(*b1, *e1, *m1, *b2, *e2, *m2, *r1, *r2);
            ASSERT_TRUE(BigModPow(*b1, *e1, *m1, true, nullptr, nullptr, *x1));
            ASSERT_TRUE(BigModPow(*b2, *e2, *m2, true, nullptr, nullptr, *x2));
            EXPECT_EQ(BigToHex(*r1), BigToHex(*x1));
            EXPECT_EQ(BigToHex(*r2), BigToHex(*x2));
        }
    }
}

// The paired ladder, like the single one, runs one sequence of operations and table reads
// whatever the two exponents.
TEST(MontgomeryIfma, PairedLadderAccessPatternIsIndependentOfExponents) {
    std::mt19937_64 rng(23);
    TLIntPtr m1 = FromHex("C" + RandomHex(rng, 254) + "B"),
             m2 = FromHex("D" + RandomHex(rng, 254) + "7");
    TLIntPtr b = FromHex(RandomHex(rng, 512));
    const std::pair<std::string, std::string> exps[] = {
        {"1", "1"},
        {std::string(256, 'F'), "8" + std::string(255, '0')},
        {RandomHex(rng, 256), RandomHex(rng, 256)},
        {"0", RandomHex(rng, 250)},
    };
    std::vector<uint32_t> reference;
    for (const auto& [h1, h2] : exps) {
        TLIntPtr e1 = FromHex(h1), e2 = FromHex(h2), r1 = BigCreate(), r2 = BigCreate();
        TBigModPowTrace trace;
        BigSetModPowTrace(&trace);
        BigModPowSecretPair(*b, *e1, *m1, *b, *e2, *m2, *r1, *r2);
        BigSetModPowTrace(nullptr);
        ASSERT_FALSE(trace.Events.empty());
        if (reference.empty())
            reference = trace.Events;
        else
            EXPECT_TRUE(trace.Events == reference) << "operation sequence differs for " << h1;
    }
}

TEST(MontgomeryIfma, RadixConversionRoundTrips) {
    std::mt19937_64 rng(5);
    std::vector<uint32_t> words(32), back(32);
    for (auto& w : words) w = static_cast<uint32_t>(rng());
    Limbs limbs(kIfmaLimbs);
    MontToRadix52(words.data(), 32, limbs.data(), kIfmaLimbs);
    for (uint64_t limb : limbs) EXPECT_EQ(limb & ~kIfmaLimbMask, 0u);
    EXPECT_EQ(limbs[0], (uint64_t(words[1]) << 32 | words[0]) & kIfmaLimbMask);
    EXPECT_EQ(limbs[1], (uint64_t(words[1]) >> 20) | (uint64_t(words[2]) << 12) |
                            (uint64_t(words[3] & 0xFF) << 44));
    EXPECT_EQ(limbs[kIfmaLimbs - 1] >> 36, 0u);  // bits 1024 to 1039
    MontFromRadix52(limbs.data(), kIfmaLimbs, back.data(), 32);
    EXPECT_EQ(back, words);
}

}  // namespace
}  // namespace tessary
