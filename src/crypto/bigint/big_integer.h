// Fixed-capacity multi-precision integers (768 words of 32 bits) and the free functions over
// them: arithmetic, Montgomery exponentiation, extended Euclid, primality, byte and hex forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/byte_array.h"

namespace tessary {

constexpr int kLIntCapacity = 768;  // words; 24576 bits
constexpr int kLIntMaxBytes = kLIntCapacity * 4;

// Sign and magnitude. Digits[0] is the least significant word; words at and above Length carry
// no meaning. Normalised: Digits[Length-1] != 0 or Length == 1. Length 0 also reads as zero.
struct TLInt {
    int32_t Length;
    uint32_t Digits[kLIntCapacity];
    uint8_t Sign;  // 1 non-negative, 0 negative
};
using PLInt = TLInt*;

// Records are wiped before they are freed: they routinely hold key material.
struct TLIntDeleter {
    void operator()(TLInt* value) const noexcept;
};
using TLIntPtr = std::unique_ptr<TLInt, TLIntDeleter>;

// Progress callback of long operations: true to continue, false to cancel.
using TKvMathProgressFunc = bool (*)(void* data);

// Lifecycle. A fresh record holds 1, so that a new factor is neutral.
TLIntPtr BigCreate();
void BigFree(TLIntPtr& value);
void BigCopy(TLInt& dest, const TLInt& source);
void BigSetZero(TLInt& value);
void BigTrim(TLInt& value);

// Tests. BigGreater compares magnitudes; BigEqual treats +0 and -0 as equal.
bool BigIsZero(const TLInt& value);
bool BigIsEven(const TLInt& value);
bool BigGreater(const TLInt& a, const TLInt& b);
bool BigEqual(const TLInt& a, const TLInt& b);

// Arithmetic. Results are normalised; a result may be one of the operands. Anything that would
// need more than kLIntCapacity words raises EQoMathException "Number too large" before the
// result is touched.
void BigAdd(const TLInt& a, const TLInt& b, TLInt& r);
void BigSub(const TLInt& a, const TLInt& b, TLInt& r);
// On the magnitude; the result keeps the sign of a (it flips when w exceeds |a|).
void BigAddWord(const TLInt& a, uint32_t w, TLInt& r);
void BigSubWord(const TLInt& a, uint32_t w, TLInt& r);
void BigMulWord(const TLInt& a, uint32_t w, TLInt& r);
void BigMul(const TLInt& a, const TLInt& b, TLInt& r);
// Truncating division of magnitudes: q carries the sign of a·b, r the sign of a. Either result
// may be null. A zero divisor raises "Division by zero".
void BigDivMod(const TLInt& a, const TLInt& b, TLInt* q, TLInt* r);
// r = |a| mod |m|, non-negative.
void BigMod(const TLInt& a, const TLInt& m, TLInt& r);
uint32_t BigModWord(const TLInt& a, uint32_t w);

// Shifts in place, on the magnitude. A right shift past the last word gives zero.
void BigShl(TLInt& a, int bits);
void BigShr(TLInt& a, int bits);
void BigShlWords(TLInt& a, int words);
void BigShlOne(TLInt& a);
void BigShrOne(TLInt& a);

// Bits. BigBitCount is the index of the highest set bit plus one (0 for zero). BigGetBit counts
// from 1 (bit 1 is the least significant); BigSetBit takes bit numbers 0 to 24575.
int BigBitCount(const TLInt& a);
bool BigGetBit(const TLInt& a, int i);
void BigSetBit(TLInt& a, int i, bool value);

// Binary extended Euclid: g = gcd(x, y); s = the coefficient of x, in 0..y-1, so that s is the
// inverse of x modulo y when g is 1. Either operand zero raises "Division by zero".
void BigGcdInverse(const TLInt& x, const TLInt& y, TLInt& g, TLInt& s);

// Montgomery product r = a·b·2^(-32n) mod m for n-word operands below m, with
// mPrime = -m^(-1) mod 2^32. r has Length n.
void BigMontMul(const TLInt& a, const TLInt& b, const TLInt& m, int n, uint32_t mPrime, TLInt& r);

// r = base^exp mod m on magnitudes. A zero modulus raises "Division by zero". A cancel from the
// progress callback raises "Mathematical operation canceled" when raiseOnCancel is set, else
// returns false leaving r untouched.
bool BigModPow(const TLInt& base, const TLInt& exp, const TLInt& m, bool raiseOnCancel,
               TKvMathProgressFunc progressFunc, void* progressData, TLInt& r);

// r = base^exp mod m for a secret exponent, in a fixed-window ladder whose sequence of
// squarings, multiplications and table reads depends only on the bit lengths of m and exp (an
// exponent below m, as in RSA, gives a sequence fixed by m alone). Even moduli fall back on
// BigModPow.
void BigModPowSecret(const TLInt& base, const TLInt& exp, const TLInt& m, TLInt& r);

// r1 = base1^exp1 mod m1 and r2 = base2^exp2 mod m2, as two BigModPowSecret calls give them,
// for RSA's CRT halves: when the processor allows, moduli of the same size run their ladders
// side by side, the sequence of operations then fixed by the longer of the two lengths.
void BigModPowSecretPair(const TLInt& base1, const TLInt& exp1, const TLInt& m1, const TLInt& base2,
                         const TLInt& exp2, const TLInt& m2, TLInt& r1, TLInt& r2);

// Records the operations of BigModPowSecret on this thread while set (null stops it), so that
// tests can compare the sequences of two exponents. Read events carry the entry index.
constexpr uint32_t kModPowTraceSquare = 0x10000000u;
constexpr uint32_t kModPowTraceMultiply = 0x20000000u;
constexpr uint32_t kModPowTraceRead = 0x40000000u;
struct TBigModPowTrace {
    std::vector<uint32_t> Events;
};
void BigSetModPowTrace(TBigModPowTrace* trace);

// Trial division by small primes, then 8 Miller-Rabin rounds with random bases. A cancel gives
// false or raises, as for BigModPow.
bool BigIsProbablePrime(const TLInt& n, TKvMathProgressFunc progressFunc = nullptr,
                        void* progressData = nullptr, bool raiseOnCancel = false);

// Random values from the process-wide generator; non-negative.
void BigRandomWords(TLInt& a, int n);
void BigRandomBytes(TLInt& a, int k);

// Big-endian bytes. BigFromBytes accepts at most kLIntMaxBytes ("Number too large"); a null
// buffer with a non-zero count raises EKorvaneError "Buffer cannot be empty".
void BigFromBytes(TLInt& a, const uint8_t* bytes, size_t count);
void BigFromBytes(TLInt& a, ByteView bytes);
// Writes exactly 4·Length bytes (leading zero bytes of the top word included); size is the
// buffer's capacity on entry and the count written on return ("Output buffer too small").
void BigToBytes(const TLInt& a, uint8_t* buffer, size_t& size);
// As BigToBytes without leading zero bytes; zero gives no bytes.
void BigToMinimalBytes(const TLInt& a, uint8_t* buffer, size_t& size);
ByteArray BigToByteArray(const TLInt& a);
ByteArray BigToMinimalByteArray(const TLInt& a);

// Hexadecimal, most significant digit first, optional leading '-'. BigToHex writes every word
// as eight upper-case digits. Bad digits raise EConvertError.
void BigFromHex(TLInt& a, std::string_view text);
std::string BigToHex(const TLInt& a);

}  // namespace tessary
