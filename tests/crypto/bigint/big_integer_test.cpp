/*
 * Tests the big-integer arithmetic in three ways: fixed edge cases, random operands whose results
 * Python computes, and primes generated by OpenSSL. Operands enter as hex through FromHex, and
 * most results leave through Hex, which strips padding so the text can be compared with literals
 * or Python's output. Modular powers go through both the public and the secret-exponent routine,
 * and the two must agree. The ladder test also changes settings that outlive a single call, the
 * portable-multiply switch and the trace pointer, so it has to put both back. Python and the
 * openssl command must be available to run.
 */
#include "crypto/bigint/big_integer.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/cpu_features.h"
#include "support/test_support.h"
#include "util/errors.h"

namespace tessary {
namespace {

// Returns an owning pointer, so a call such as *FromHex("3") can be passed straight as an
// argument: the temporary lives until the end of the full expression.
TLIntPtr FromHex(const std::string& hex) {
    TLIntPtr v = BigCreate();
    BigFromHex(*v, hex);
    return v;
}

// Hex without leading zeros, as Python prints it.
std::string Hex(const TLInt& v) {
    // BigToHex pads to whole 32-bit words, eight digits each: -1ABC arrives as "-00001ABC" and
    // leaves as "-1ABC".
    std::string text = BigToHex(v);
    const bool negative = !text.empty() && text[0] == '-';
    // The sign has to come off first, otherwise the search for a nonzero digit would stop at the
    // minus.
    if (negative) text.erase(0, 1);
    const size_t first = text.find_first_not_of('0');
    // Text of zeros alone has no nonzero digit, so one "0" is kept. A minus sign in front of it
    // survives as "-0", which would not match Python's "0".
    text = first == std::string::npos ? "0" : text.substr(first);
    return negative ? "-" + text : text;
}

// Passes only if the work throws EQoMathException with exactly this message. Exceptions of
// unrelated types are not caught here and reach GoogleTest, which fails the test.
void ExpectMathError(const std::string& message, const std::function<void()>& work) {
    try {
        work();
        ADD_FAILURE() << "expected \"" << message << "\"";
    } catch (const EQoMathException& e) {
        EXPECT_EQ(e.what(), message);
    }
}

TEST(BigInteger, CreateGivesOneAndConversionsOfSmallValues) {
    // A new number starts at one, not zero, so tests that need zero have to call BigSetZero.
    TLIntPtr v = BigCreate();
    EXPECT_EQ(v->Length, 1);
    EXPECT_EQ(v->Digits[0], 1u);
    EXPECT_EQ(v->Sign, 1);

    // Bytes are read most significant first, and leading zero bytes must not count towards Length:
    // {0, 0, 1} is one word holding 1.
    const uint8_t leadingZeros[] = {0, 0, 1};
    BigFromBytes(*v, leadingZeros, sizeof(leadingZeros));
    EXPECT_EQ(v->Length, 1);
    EXPECT_EQ(v->Digits[0], 1u);

    // Zero differs between the two forms: the minimal one has no bytes, the word-sized one still
    // has a full word of four.
    BigSetZero(*v);
    EXPECT_TRUE(BigToMinimalByteArray(*v).empty());
    EXPECT_EQ(BigToByteArray(*v), ByteArray(4, 0));

    // Five bytes take two words, so the word-sized form is eight bytes with three zeros in front.
    const uint8_t fiveBytes[] = {0x01, 0x02, 0x03, 0x04, 0x05};
    BigFromBytes(*v, fiveBytes, sizeof(fiveBytes));
    EXPECT_EQ(BigToByteArray(*v), (ByteArray{0, 0, 0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(BigToMinimalByteArray(*v), (ByteArray{1, 2, 3, 4, 5}));
    EXPECT_EQ(BigToHex(*v), "0000000102030405");

    // One byte short of the eight that the word-sized form needs.
    uint8_t small[7];
    size_t size = sizeof(small);
    ExpectMathError("Output buffer too small", [&] { BigToBytes(*v, small, size); });
    // The minimal form needs exactly five bytes, so a buffer with no spare room must be accepted.
    size = 5;
    BigToMinimalBytes(*v, small, size);
    EXPECT_EQ(size, 5u);
    EXPECT_THROW(BigToBytes(*v, nullptr, size), EKorvaneError);
    EXPECT_THROW(BigFromBytes(*v, nullptr, 3), EKorvaneError);

    BigFromHex(*v, "-1aBc");
    EXPECT_EQ(BigToHex(*v), "-00001ABC");
    BigFromHex(*v, "");
    EXPECT_TRUE(BigIsZero(*v));
    EXPECT_THROW(BigFromHex(*v, "12G4"), EConvertError);
}

TEST(BigInteger, CapacityAndDivisorErrors) {
    TLIntPtr full = BigCreate(), r = BigCreate(), zero = BigCreate(), one = BigCreate();
    BigSetZero(*zero);
    // Eight hex digits fill one 32-bit word, so every word is all ones. This is the largest value
    // that fits, and adding even 1 carries out of the top word.
    BigFromHex(*full, std::string(kLIntCapacity * 8, 'F'));
    ASSERT_EQ(full->Length, kLIntCapacity);
    const std::string before = BigToHex(*full);

    // The shift works in place, so it must detect the overflow before it changes any word. The
    // checks below also use this operand and need it intact.
    ExpectMathError("Number too large", [&] { BigShlOne(*full); });
    EXPECT_EQ(BigToHex(*full), before);  // untouched by the failed shift
    ExpectMathError("Number too large", [&] { BigShlWords(*full, 1); });
    ExpectMathError("Number too large", [&] { BigAddWord(*full, 1, *r); });
    ExpectMathError("Number too large", [&] { BigAdd(*full, *one, *r); });
    ExpectMathError("Number too large", [&] { BigMul(*full, *full, *r); });
    ExpectMathError("Number too large", [&] { BigMulWord(*full, 2, *r); });
    // Bits are numbered from zero, so this index is the first one past the capacity.
    ExpectMathError("Number too large", [&] { BigSetBit(*r, kLIntCapacity * 32, true); });
    ExpectMathError("Number too large",
                    [&] { BigFromHex(*r, "1" + std::string(kLIntCapacity * 8, '0')); });
    // The bytes are nonzero, so the excess length cannot be trimmed away as leading zeros.
    const ByteArray tooLong(kLIntMaxBytes + 1, 1);
    ExpectMathError("Number too large", [&] { BigFromBytes(*r, tooLong); });
    ExpectMathError("Number too large", [&] { BigRandomBytes(*r, kLIntMaxBytes); });
    TLInt corrupt{};
    // A Length beyond the digit array is set by hand; it must be reported as an error even though
    // the value itself is zero.
    corrupt.Length = kLIntCapacity + 1;
    ExpectMathError("Number too large", [&] { BigAdd(corrupt, *one, *r); });

    // What does fit is accepted: the top bit of the capacity and a full-width product.
    BigSetZero(*r);
    BigSetBit(*r, kLIntCapacity * 32 - 1, true);
    EXPECT_EQ(BigBitCount(*r), kLIntCapacity * 32);
    // Half the capacity in bits, all ones. With n = 16 · kLIntCapacity the square is 2^(2n) -
    // 2^(n+1) + 1, which still has its top bit set and so needs every word. The result also
    // overwrites both operands.
    BigFromHex(*r, std::string(kLIntCapacity * 4, 'F'));
    BigMul(*r, *r, *r);
    EXPECT_EQ(r->Length, kLIntCapacity);

    ExpectMathError("Division by zero", [&] { BigMod(*one, *zero, *r); });
    ExpectMathError("Division by zero", [&] { BigDivMod(*one, *zero, r.get(), nullptr); });
    ExpectMathError("Division by zero", [&] { BigModWord(*one, 0); });
    ExpectMathError("Division by zero", [&] { BigGcdInverse(*zero, *one, *r, *r); });
    ExpectMathError("Division by zero", [&] { BigGcdInverse(*one, *zero, *r, *r); });
    ExpectMathError("Division by zero",
                    [&] { BigModPow(*one, *one, *zero, true, nullptr, nullptr, *r); });
}

TEST(BigInteger, SmallNumberTheory) {
    struct PowCase {
        const char *base, *exp, *mod, *expected;
    };
    // All the strings are hex, so "B" is 11 and "10" is 16. Modulo 1 every power is 0.
    const PowCase pows[] = {
        {"4", "2", "3", "1"}, {"1234567", "1", "BD", "79"},  // exponent 1 gives base mod m
        {"0", "5", "7", "0"}, {"7", "0", "B", "1"},
        {"5", "3", "1", "0"}, {"3", "5", "10", "3"},  // even modulus: 243 mod 16
    };
    TLIntPtr r = BigCreate(), g = BigCreate(), s = BigCreate();
    for (const auto& c : pows) {
        SCOPED_TRACE(std::string(c.base) + "^" + c.exp + " mod " + c.mod);
        EXPECT_TRUE(BigModPow(*FromHex(c.base), *FromHex(c.exp), *FromHex(c.mod), true, nullptr,
                              nullptr, *r));
        EXPECT_EQ(Hex(*r), c.expected);
        // The secret-exponent routine must handle the same edge cases, including exponent zero,
        // modulus 1 and an even modulus.
        BigModPowSecret(*FromHex(c.base), *FromHex(c.exp), *FromHex(c.mod), *r);
        EXPECT_EQ(Hex(*r), c.expected);
    }

    TLIntPtr m = FromHex("1F");
    BigMod(*FromHex("1F"), *m, *r);
    EXPECT_TRUE(BigIsZero(*r));

    // 3 · 5 = 15 = 2 · 7 + 1, so the inverse of 3 modulo 7 is 5.
    BigGcdInverse(*FromHex("3"), *FromHex("7"), *g, *s);
    EXPECT_EQ(Hex(*g), "1");
    EXPECT_EQ(Hex(*s), "5");
    // The operands share a factor, so no inverse exists and s is left unchecked.
    BigGcdInverse(*FromHex("C"), *FromHex("12"), *g, *s);  // gcd(12, 18)
    EXPECT_EQ(Hex(*g), "6");

    // 561 is a Carmichael number; small primes themselves are prime.
    for (const auto& [hex, prime] : std::vector<std::pair<std::string, bool>>{{"231", false},
                                                                              {"2", true},
                                                                              {"7", true},
                                                                              {"45C7", true},
                                                                              {"1", false},
                                                                              {"0", false},
                                                                              {"45D9", true},
                                                                              {"45DB", false}}) {
        SCOPED_TRACE(hex);
        // 561 = 3 · 11 · 17 satisfies Fermat's congruence for every base coprime to it, so that
        // congruence alone would not expose it. 45DB is 17883, a multiple of 3.
        EXPECT_EQ(BigIsProbablePrime(*FromHex(hex)), prime);
    }
}

TEST(BigInteger, CancelStopsExponentiation) {
    TLIntPtr r = BigCreate();
    // A marker value: a canceled power must leave the result as it was.
    BigFromHex(*r, "77");
    auto cancel = [](void*) { return false; };
    TLIntPtr base = FromHex("3"), exp = FromHex("FFFF"), mod = FromHex("FFFFFFFB");
    // A callback that returns false stops the work. The fourth argument decides how that is
    // reported: false gives a false return, true an exception.
    EXPECT_FALSE(BigModPow(*base, *exp, *mod, false, cancel, nullptr, *r));
    EXPECT_EQ(Hex(*r), "77");
    ExpectMathError("Mathematical operation canceled",
                    [&] { BigModPow(*base, *exp, *mod, true, cancel, nullptr, *r); });
    int calls = 0;
    // A lambda without captures converts to a plain function pointer, so the counter has to travel
    // through the data argument.
    auto count = [](void* data) {
        ++*static_cast<int*>(data);
        return true;
    };
    EXPECT_TRUE(BigModPow(*base, *exp, *mod, true, count, &calls, *r));
    EXPECT_GT(calls, 0);
}

// Random operands of many sizes against Python's integers.
TEST(BigInteger, ArithmeticMatchesPython) {
    test::TempDir dir;
    // Each output line is a kind followed by a fixed number of hex fields, which the loop below
    // reads in the same order. Setting the low bit keeps divisors and exponents nonzero, and every
    // fifth modulus may be even. Quotient and remainder come from absolute values because Python's
    // division rounds down: -7 // 2 is -4, while the magnitudes give 3.
    const std::string script = R"PY(
import random
r = random.Random(20261216)
def h(x): return ('-' if x < 0 else '') + format(abs(x), 'X')
for i in range(300):
    la, lb = r.choice([1, 31, 32, 33, 64, 95, 512, 1024, 4096]), r.choice([1, 8, 32, 33, 63, 500, 2048])
    a = r.getrandbits(la) * r.choice([1, -1]); b = (r.getrandbits(lb) | 1) * r.choice([1, -1])
    q, m = abs(a) // abs(b), abs(a) % abs(b)
    print('arith', h(a), h(b), h(a + b), h(a - b), h(a * b), h(q), h(m))
for i in range(60):
    bits = r.choice([31, 32, 64, 100, 512, 1023, 1024, 1536, 2048])
    m = r.getrandbits(bits) | (1 << (bits - 1)) | (1 if i % 5 else 0)
    base = r.getrandbits(r.choice([8, bits, bits + 40]))
    e = r.getrandbits(r.choice([1, 2, 17, 100, bits])) | 1
    print('pow', h(base), h(e), h(m), h(pow(base, e, m)))
for i in range(40):
    y = r.getrandbits(r.choice([32, 64, 300, 1024])) | 1
    x = r.getrandbits(r.choice([16, 200, 1024])) or 1
    import math
    g = math.gcd(x, y)
    print('gcd', h(x), h(y), h(g), h(pow(x, -1, y) if g == 1 else 0))
)PY";
    test::WriteTextFile(dir / "gen.py", script);
    std::istringstream lines(test::RunOk(test::Python() + " " + dir / "gen.py"));
    TLIntPtr r = BigCreate(), q = BigCreate(), m = BigCreate(), g = BigCreate(), s = BigCreate();
    std::string kind;
    int checked = 0;
    while (lines >> kind) {
        if (kind == "arith") {
            std::string a, b, sum, diff, prod, quo, mod;
            lines >> a >> b >> sum >> diff >> prod >> quo >> mod;
            SCOPED_TRACE(a + " " + b);
            TLIntPtr A = FromHex(a), B = FromHex(b);
            BigAdd(*A, *B, *r);
            EXPECT_EQ(Hex(*r), sum);
            BigSub(*A, *B, *r);
            EXPECT_EQ(Hex(*r), diff);
            BigMul(*A, *B, *r);
            EXPECT_EQ(Hex(*r), prod);
            // The expected quotient and remainder belong to the magnitudes, so both signs are
            // removed.
            TLIntPtr absA = FromHex(a[0] == '-' ? a.substr(1) : a);
            BigDivMod(*absA, *FromHex(b[0] == '-' ? b.substr(1) : b), q.get(), m.get());
            EXPECT_EQ(Hex(*q), quo);
            EXPECT_EQ(Hex(*m), mod);
            // The signed operands go in here, yet the remainder expected is that of the
            // magnitudes: -7 and 3 give 1, where Python's own % would give 2.
            BigMod(*A, *B, *r);
            EXPECT_EQ(Hex(*r), mod);
            BigCopy(*r, *A);  // aliasing a result with an operand
            // Result and both operands are one object. Doubling and then halving must return the
            // start value, for example -3, -6, -3.
            BigAdd(*r, *r, *r);
            BigShrOne(*r);
            EXPECT_TRUE(BigEqual(*r, *A));
        } else if (kind == "pow") {
            std::string b, e, mod, expected;
            lines >> b >> e >> mod >> expected;
            SCOPED_TRACE(b + "^" + e + " mod " + mod);
            ASSERT_TRUE(
                BigModPow(*FromHex(b), *FromHex(e), *FromHex(mod), true, nullptr, nullptr, *r));
            EXPECT_EQ(Hex(*r), expected);
            BigModPowSecret(*FromHex(b), *FromHex(e), *FromHex(mod), *r);
            EXPECT_EQ(Hex(*r), expected) << "secret-exponent ladder";
        } else {
            std::string x, y, gcd, inverse;
            lines >> x >> y >> gcd >> inverse;
            SCOPED_TRACE(x + " " + y);
            BigGcdInverse(*FromHex(x), *FromHex(y), *g, *s);
            EXPECT_EQ(Hex(*g), gcd);
            // Python printed 0 as a placeholder where no inverse exists, so s is compared only for
            // coprime pairs.
            if (gcd == "1") {
                EXPECT_EQ(Hex(*s), inverse);
            }
        }
        ++checked;
    }
    // 300 + 60 + 40 lines. Without this count, output that was cut short would still pass.
    EXPECT_EQ(checked, 400);
}

TEST(BigInteger, MontgomeryProductMatchesDefinition) {
    // m = 2^64 - 59, two words; R = 2^64.
    TLIntPtr m = FromHex("FFFFFFFFFFFFFFC5"), a = FromHex("123456789ABCDEF0"),
             b = FromHex("FEDCBA9876543210"), r = BigCreate(), check = BigCreate();
    TLIntPtr inv = BigCreate(), g = BigCreate(), word = FromHex("100000000");
    // Montgomery reduction needs -m^(-1) modulo 2^32, which depends only on the lowest word of m.
    // That word is -59 modulo 2^32, so mPrime must satisfy 59 · mPrime = 1 modulo 2^32. The
    // unsigned subtraction below wraps to give the negation.
    BigGcdInverse(*FromHex("FFFFFFC5"), *word, *g, *inv);
    const uint32_t mPrime = 0u - inv->Digits[0];
    BigMontMul(*a, *b, *m, 2, mPrime, *r);
    EXPECT_EQ(r->Length, 2);
    // r·R mod m must equal a·b mod m.
    BigShlWords(*r, 2);
    BigMod(*r, *m, *r);
    BigMul(*a, *b, *check);
    BigMod(*check, *m, *check);
    EXPECT_TRUE(BigEqual(*r, *check));
}

TEST(BigInteger, ProbablePrimeOnLargeValues) {
    test::TempDir dir;
    // Primes made by OpenSSL; their product is composite with no small factor.
    const std::string p = test::RunOk("openssl prime -generate -bits 512 -hex");
    const std::string q = test::RunOk("openssl prime -generate -bits 512 -hex");
    const std::string big = test::RunOk("openssl prime -generate -bits 1024 -hex");
    // Cuts the line ending from the command's output, leaving only hex digits. Without a line
    // ending the whole text is kept.
    auto trim = [](std::string s) { return s.substr(0, s.find_first_of("\r\n")); };
    TLIntPtr P = FromHex(trim(p)), Q = FromHex(trim(q)), N = BigCreate();
    EXPECT_TRUE(BigIsProbablePrime(*P));
    EXPECT_TRUE(BigIsProbablePrime(*FromHex(trim(big))));
    BigMul(*P, *Q, *N);
    EXPECT_FALSE(BigIsProbablePrime(*N));
}

// The secret-exponent ladder must run the same squarings, multiplications and table reads, in
// the same order, whatever the exponent: a sparse one, a dense one, one with zero windows and
// a tiny one all give the sequence fixed by the modulus, and still the right powers. Both
// paths are checked: the processor's fastest kernels (AVX-512 IFMA for this 1024-bit modulus
// where the processor has it) and the portable ones, which must also run the same sequence.
TEST(BigInteger, SecretExponentLadderAccessPatternIsIndependentOfExponent) {
    struct Reset {
        // A destructor restores the switch even when a failed ASSERT returns early, so later tests
        // do not stay on the portable path.
        ~Reset() { ForcePortableMultiply(false); }
    } reset;
    // A 1024-bit odd modulus (a product of two primes would do no better here) and a base.
    const std::string mod =
        "E3A1C95F0B7D2264F1E08C3B5A97D6120F4C8E2B9A7153D06E8F2C4B1A9D7E35"
        "C1B0A8F6E4D2C0B9A7958371615F4D3B291705F3E1DFCDBBA9978573614F3D2B"
        "193F7A6C5E4D3B2A1908F7E6D5C4B3A29180F6E5D4C3B2A1908F7E6D5C4B3A2A"
        "7C1D9E5F3B2A4C6D8E0F1A3B5C7D9E1F2A4B6C8D0E2F4A6B8C0D2E4F6A8B0C1D";
    const std::string base = "1234567890ABCDEF0FEDCBA0987654321";
    // The lengths differ as well as the bit patterns: "1" fits one word, 256 F digits take 32. The
    // operation sequence must not reveal the length either.
    const std::string exps[] = {
        "1",
        std::string(256, 'F'),
        "8" + std::string(255, '0'),
        "C0000000000000000000000000000000000000000000000000000000000000001" + std::string(191, '0'),
        "9E3779B97F4A7C15F39CC0605CEDC8341082276BF3A27251F86C6A11D0C18E95"
        "2767F0B153D27B7F0347045B5BF1827F01886F0928403002C1D64BA40F335E36"
        "F06AD7AE9717877E85839D6EFFBD7DC664D325D1C5371682CADD0CCCFDFFBBE1"
        "626E33B8D04B4331BBF73C790D94F79D471C4AB3ED3D82A5FEC507705E4AE6E5",
    };
    TLIntPtr m = FromHex(mod), b = FromHex(base), r = BigCreate(), expected = BigCreate();
    // Filled by the first run and kept across both passes, so the portable kernels are compared
    // with the fastest ones, not just with themselves.
    std::vector<uint32_t> reference;
    for (int portable = 0; portable < 2; ++portable)
        for (const auto& e : exps) {
            ForcePortableMultiply(portable != 0);
            SCOPED_TRACE(std::string(portable ? "portable " : "fastest ") + e.substr(0, 16));
            TLIntPtr x = FromHex(e);
            TBigModPowTrace trace;
            BigSetModPowTrace(&trace);
            BigModPowSecret(*b, *x, *m, *r);
            // Detached before the public power runs, so that its operations are not recorded, and
            // before the trace goes out of scope, which would leave a dangling pointer.
            BigSetModPowTrace(nullptr);
            ASSERT_TRUE(BigModPow(*b, *x, *m, true, nullptr, nullptr, *expected));
            EXPECT_TRUE(BigEqual(*r, *expected));
            // Two empty traces would compare equal and prove nothing.
            ASSERT_FALSE(trace.Events.empty());
            if (reference.empty()) {
                reference = trace.Events;
            } else {
                EXPECT_TRUE(trace.Events == reference) << "operation sequence differs";
            }
        }
    // Every lookup reads every entry of the table, in order.
    size_t reads = 0, squares = 0, multiplies = 0;
    for (uint32_t event : reference) {
        // The read flag is tested as a bit within the event, while squarings and multiplications
        // are matched as whole values.
        if (event & kModPowTraceRead) ++reads;
        if (event == kModPowTraceSquare) ++squares;
        if (event == kModPowTraceMultiply) ++multiplies;
    }
    // One squaring for each exponent bit below the top window: a top window of four bits leaves
    // 1024 - 4 = 1020.
    EXPECT_GE(squares, 1020u);
    // Each multiplication follows one table lookup, and one more lookup loads the first window,
    // hence multiplies + 1. The quotient is the number of entries read per lookup: with 204
    // multiplications and 32 entries, 6560 reads / 205 = 32. A remainder would mean that some
    // lookup skipped entries.
    EXPECT_EQ(reads % (multiplies + 1), 0u);
    EXPECT_GE(reads / (multiplies + 1), 16u);
}

}  // namespace
}  // namespace tessary
