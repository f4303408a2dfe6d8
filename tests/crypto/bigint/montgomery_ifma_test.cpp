#include "crypto/bigint/montgomery_ifma.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "crypto/bigint/big_integer.h"
#include "crypto/cpu_features.h"
#include "support/oracle_tools.h"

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

// The sizes with IFMA kernels: limbs of 52 bits, and the modulus size they serve.
struct Size {
    int Limbs;
    int Bits;
};
constexpr Size kSizes[] = {{20, 1024}, {30, 1536}, {40, 2048}};

Limbs ToLimbs(const TLInt& v, int limbs) {
    const int stride = MontIfmaStride(limbs);
    std::vector<uint32_t> words(static_cast<size_t>(2 * stride), 0);
    std::copy(v.Digits, v.Digits + std::min<int>(v.Length, 2 * stride), words.begin());
    Limbs out(static_cast<size_t>(stride));
    MontToRadix52(words.data(), static_cast<int>(words.size()), out.data(), stride);
    return out;
}

TLIntPtr FromLimbs(const Limbs& limbs) {
    std::vector<uint32_t> words(2 * limbs.size());
    MontFromRadix52(limbs.data(), static_cast<int>(limbs.size()), words.data(),
                    static_cast<int>(words.size()));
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

// Odd moduli of the given size (or 31 bits shorter, a word less) whose limbs stress the carries
// in either radix.
std::vector<std::string> Moduli(int bits, std::mt19937_64& rng) {
    const int digits = bits / 4;
    return {
        "C" + RandomHex(rng, digits - 2) + "B",                          // random
        std::string(digits, 'F'),                                        // 2^bits - 1
        "8" + std::string(digits - 2, '0') + "1",                        // 2^(bits-1) + 1
        std::string(digits - 2, 'F') + "C5",                             // just below 2^bits
        "1" + RandomHex(rng, digits - 9) + "7",                          // bits - 31
        "F" + std::string(50, '0') + RandomHex(rng, digits - 52) + "1",  // long zero run
        "FFFFFFFFFFFFF" + std::string(digits - 14, '0') + "1",           // 52 ones, then zeros
    };
}

// The IFMA products against the portable arithmetic on operands up to 2m - 1, as the ladder
// feeds them: the result must be congruent to a·b·2^(-52L), below 2m, with every limb below
// 2^52 and the padding limbs zero.
TEST(MontgomeryIfma, ProductsMatchPortableArithmetic) {
    if (!CpuHasAvx512Ifma())
        GTEST_SKIP() << test::kNotOnThisMachine << "processor without AVX-512 IFMA";
    std::mt19937_64 rng(20261216);
    int cases = 0;
    for (const Size& size : kSizes) {
        const MontIfmaKernels k = MontIfmaKernelsFor(size.Limbs);
        ASSERT_NE(k.Mul, nullptr);
        ASSERT_NE(k.Mul2, nullptr);
        for (const std::string& mHex : Moduli(size.Bits, rng)) {
            SCOPED_TRACE("m = " + mHex);
            TLIntPtr m = FromHex(mHex), twoM = BigCreate();
            BigAdd(*m, *m, *twoM);
            const Limbs ml = ToLimbs(*m, size.Limbs);
            const uint64_t k0 = NegInverse52(ml[0]);
            // 2^(-52L) mod m.
            TLIntPtr power = BigCreate(), g = BigCreate(), rInverse = BigCreate();
            BigSetZero(*power);
            BigSetBit(*power, size.Limbs * kIfmaLimbBits, true);
            BigMod(*power, *m, *power);
            BigGcdInverse(*power, *m, *g, *rInverse);
            auto reference = [&](const TLInt& a, const TLInt& b) {
                TLIntPtr r = BigCreate();
                BigMul(a, b, *r);
                BigMod(*r, *m, *r);
                BigMul(*r, *rInverse, *r);
                BigMod(*r, *m, *r);
                return BigToHex(*r);
            };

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
            // Every 52-bit limb all ones, but the top two (the value stays below m).
            Limbs ones(static_cast<size_t>(MontIfmaStride(size.Limbs)), 0);
            std::fill(ones.begin(), ones.begin() + size.Limbs - 2, kIfmaLimbMask);
            add(*FromLimbs(ones));
            for (int i = 0; i < 5; ++i) {
                BigFromHex(*v, RandomHex(rng, size.Bits / 4 + 4));
                BigMod(*v, *twoM, *v);
                add(*v);
            }
            for (const TLIntPtr& a : ops) {
                const Limbs al = ToLimbs(*a, size.Limbs);
                const std::string square = reference(*a, *a);
                for (const TLIntPtr& b : ops) {
                    const Limbs bl = ToLimbs(*b, size.Limbs);
                    Limbs r(al.size()), rb(al.size()), r2(al.size());
                    k.Mul(al.data(), bl.data(), ml.data(), k0, r.data());
                    // The same product beside a square in one pass.
                    k.Mul2(bl.data(), al.data(), ml.data(), k0, rb.data(), al.data(), al.data(),
                           ml.data(), k0, r2.data());
                    const std::string expected = reference(*a, *b);
                    for (const Limbs* out : {&r, &rb, &r2}) {
                        for (uint64_t limb : *out) ASSERT_EQ(limb & ~kIfmaLimbMask, 0u);
                        for (size_t i = size.Limbs; i < out->size(); ++i) ASSERT_EQ((*out)[i], 0u);
                        TLIntPtr got = FromLimbs(*out), reduced = BigCreate();
                        ASSERT_TRUE(BigGreater(*twoM, *got)) << BigToHex(*got);
                        BigMod(*got, *m, *reduced);
                        ASSERT_EQ(BigToHex(*reduced), out == &r2 ? square : expected)
                            << BigToHex(*a) << " · " << BigToHex(*b);
                    }
                    ++cases;
                }
            }
        }
    }
    EXPECT_GT(cases, 3000);
}

// Products written over an operand: the result only lands once the operands are read.
TEST(MontgomeryIfma, ResultMayOverwriteAnOperand) {
    if (!CpuHasAvx512Ifma())
        GTEST_SKIP() << test::kNotOnThisMachine << "processor without AVX-512 IFMA";
    std::mt19937_64 rng(3);
    for (const Size& size : kSizes) {
        const MontIfmaKernels k = MontIfmaKernelsFor(size.Limbs);
        const int digits = size.Bits / 4;
        TLIntPtr m = FromHex("D" + RandomHex(rng, digits - 2) + "9");
        TLIntPtr a = FromHex("3" + RandomHex(rng, digits - 1));
        TLIntPtr b = FromHex("5" + RandomHex(rng, digits - 1));
        const Limbs ml = ToLimbs(*m, size.Limbs);
        const uint64_t k0 = NegInverse52(ml[0]);
        const Limbs al = ToLimbs(*a, size.Limbs), bl = ToLimbs(*b, size.Limbs);
        Limbs expected(al.size());
        k.Mul(al.data(), bl.data(), ml.data(), k0, expected.data());
        Limbs x = al;
        k.Mul(x.data(), bl.data(), ml.data(), k0, x.data());
        EXPECT_EQ(x, expected);
        x = bl;
        k.Mul(al.data(), x.data(), ml.data(), k0, x.data());
        EXPECT_EQ(x, expected);
        x = al;
        Limbs y = al, z(al.size());
        k.Mul(x.data(), x.data(), ml.data(), k0, x.data());
        k.Mul(al.data(), al.data(), ml.data(), k0, z.data());
        EXPECT_EQ(x, z);
        x = al;
        k.Mul2(x.data(), bl.data(), ml.data(), k0, x.data(), y.data(), y.data(), ml.data(), k0,
               y.data());
        EXPECT_EQ(x, expected);
        EXPECT_EQ(y, z);
    }
}

// Secret-exponent powers modulo moduli of every IFMA size: the IFMA ladder (when the processor
// has it), the portable ladder and the public sliding-window path give the same values for
// bases at and around the edges and exponents sparse, dense and tiny.
TEST(MontgomeryIfma, SecretPowersAgreeWithPortablePath) {
    struct Reset {
        ~Reset() { ForcePortableMultiply(false); }
    } reset;
    std::mt19937_64 rng(11);
    for (const Size& size : kSizes) {
        const int digits = size.Bits / 4;
        // The larger sizes, slower on the portable path, run a sample of the cases.
        const bool full = size.Bits == 1024;
        std::vector<std::string> moduli = Moduli(size.Bits, rng);
        if (!full) moduli.resize(5);
        for (const std::string& mHex : moduli) {
            SCOPED_TRACE("m = " + mHex);
            TLIntPtr m = FromHex(mHex), mMinus1 = BigCreate();
            BigSubWord(*m, 1, *mMinus1);
            std::vector<std::string> bases = {"0", "1", BigToHex(*mMinus1),
                                              RandomHex(rng, 2 * digits)};
            std::vector<std::string> exps = {std::string(digits, 'F'), RandomHex(rng, digits)};
            if (full) {
                bases.insert(bases.end(), {"2", mHex, std::string(digits, 'F')});
                exps.insert(exps.end(), {"1", "2", "8" + std::string(digits - 1, '0'),
                                         RandomHex(rng, digits - 56)});
            }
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
}

// The constant-time lookup returns the entry asked for, whatever its place in the table.
TEST(MontgomeryIfma, GatherReturnsTheIndexedEntry) {
    if (!CpuHasAvx512Ifma())
        GTEST_SKIP() << test::kNotOnThisMachine << "processor without AVX-512 IFMA";
    std::mt19937_64 rng(9);
    for (const Size& size : kSizes) {
        const MontIfmaKernels k = MontIfmaKernelsFor(size.Limbs);
        ASSERT_NE(k.Gather, nullptr);
        const size_t stride = static_cast<size_t>(MontIfmaStride(size.Limbs));
        for (size_t entries : {size_t(4), size_t(32), size_t(64)}) {
            Limbs table(entries * stride);
            for (auto& w : table) w = rng();
            for (size_t index = 0; index < entries; ++index) {
                Limbs entry(stride, 0x5A5A5A5A5A5A5A5Au);
                k.Gather(table.data(), entries, index, entry.data());
                EXPECT_TRUE(std::equal(entry.begin(), entry.end(), table.begin() + index * stride))
                    << "entry " << index << " of " << entries << ", limbs " << size.Limbs;
            }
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
        {"C" + RandomHex(rng, 382) + "1", "9" + RandomHex(rng, 382) + "3", RandomHex(rng, 384),
         RandomHex(rng, 380)},  // 1536 bits
        {"C" + RandomHex(rng, 318) + "1", "9" + RandomHex(rng, 318) + "3", RandomHex(rng, 320),
         RandomHex(rng, 320)},  // 1280 bits: no IFMA kernels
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
    for (int bits : {1024, 2048}) {
        const int digits = bits / 4;
        TLIntPtr m1 = FromHex("C" + RandomHex(rng, digits - 2) + "B"),
                 m2 = FromHex("D" + RandomHex(rng, digits - 2) + "7");
        TLIntPtr b = FromHex(RandomHex(rng, 2 * digits));
        const std::pair<std::string, std::string> exps[] = {
            {"1", "1"},
            {std::string(digits, 'F'), "8" + std::string(digits - 1, '0')},
            {RandomHex(rng, digits), RandomHex(rng, digits)},
            {"0", RandomHex(rng, digits - 6)},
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
}

// The CPUID and XCR0 check agrees with the flags the kernel lists (it drops the AVX-512 ones
// when it does not save the ZMM state), and forcing the portable path turns the kernels off.
TEST(MontgomeryIfma, DetectionAgreesWithTheOperatingSystem) {
    struct Reset {
        ~Reset() { ForcePortableMultiply(false); }
    } reset;
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    bool found = false;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("flags", 0) != 0) continue;
        std::istringstream words(line.substr(line.find(':') + 1));
        std::set<std::string> flags;
        for (std::string flag; words >> flag;) flags.insert(flag);
        EXPECT_EQ(CpuHasAvx512Ifma(),
                  flags.count("avx512f") && flags.count("avx512ifma") && flags.count("avx512vl"));
        found = true;
        break;
    }
    if (!found) GTEST_SKIP() << test::kNotOnThisMachine << "no /proc/cpuinfo flags";
    ForcePortableMultiply(false);
    EXPECT_EQ(UseAvx512IfmaMultiply(), CpuHasAvx512Ifma());
    ForcePortableMultiply(true);
    EXPECT_FALSE(UseAvx512IfmaMultiply());
}

TEST(MontgomeryIfma, RadixConversionRoundTrips) {
    std::mt19937_64 rng(5);
    std::vector<uint32_t> words(32), back(32);
    for (auto& w : words) w = static_cast<uint32_t>(rng());
    Limbs limbs(20);
    MontToRadix52(words.data(), 32, limbs.data(), 20);
    for (uint64_t limb : limbs) EXPECT_EQ(limb & ~kIfmaLimbMask, 0u);
    EXPECT_EQ(limbs[0], (uint64_t(words[1]) << 32 | words[0]) & kIfmaLimbMask);
    EXPECT_EQ(limbs[1], (uint64_t(words[1]) >> 20) | (uint64_t(words[2]) << 12) |
                            (uint64_t(words[3] & 0xFF) << 44));
    EXPECT_EQ(limbs[19] >> 36, 0u);  // bits 1024 to 1039
    MontFromRadix52(limbs.data(), 20, back.data(), 32);
    EXPECT_EQ(back, words);
}

}  // namespace
}  // namespace tessary
