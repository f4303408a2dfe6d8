// Fixed-capacity multi-precision integers and the free functions over them.
#include "crypto/bigint/big_integer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "crypto/bigint/big_integer_random.h"
#include "crypto/bigint/montgomery_ifma.h"
#include "crypto/bigint/montgomery_kernels.h"
#include "crypto/cpu_features.h"
#include "util/errors.h"
#include "util/secure_memory.h"

namespace tessary {

namespace {

using u64 = uint64_t;
using u128 = unsigned __int128;

// These three raise instead of returning, so the functions below use them as guard statements and
// carry on as if the bad case could not occur.
[[noreturn]] void TooLarge() { throw EQoMathException("Number too large"); }
[[noreturn]] void DivisionByZero() { throw EQoMathException("Division by zero"); }
[[noreturn]] void Canceled() { throw EQoMathException("Mathematical operation canceled"); }

// A fixed block of words on the stack that is wiped when the scope ends, whatever the path.
template <size_t N>
struct Scratch {
    uint32_t w[N];
    // Leaves w uninitialised, so a caller has to fill the words it later reads. SetMag reads only
    // the length it is given, which lets callers leave the rest of a block unset.
    Scratch() = default;
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch() { SecureWipe(w, sizeof(w)); }
};

// A heap vector that is wiped before it is freed.
template <class T>
struct WipedVector {
    // Sized once by the constructor. Growing v later could move it to a new block and free the old
    // one unwiped, so it must keep its size.
    std::vector<T> v;
    explicit WipedVector(size_t n) : v(n, T{}) {}
    WipedVector(const WipedVector&) = delete;
    WipedVector& operator=(const WipedVector&) = delete;
    ~WipedVector() { SecureWipe(v.data(), v.size() * sizeof(T)); }
    T* data() { return v.data(); }
    const T* data() const { return v.data(); }
    T& operator[](size_t i) { return v[i]; }
    const T& operator[](size_t i) const { return v[i]; }
};

// The significant length of a magnitude: 0 for zero. Rejects corrupt lengths.
int MagLen(const TLInt& a) {
    // A Length above capacity would make the scan below read past Digits, so it raises. A negative
    // Length is treated as zero words.
    if (a.Length > kLIntCapacity) TooLarge();
    int len = std::max(a.Length, 0);
    while (len > 0 && a.Digits[len - 1] == 0) --len;
    return len;
}

// The raw-word counterpart of MagLen. CmpMag decides by length first, so its operands have to pass
// through one of the two beforehand.
int TrimLen(const uint32_t* w, int len) {
    while (len > 0 && w[len - 1] == 0) --len;
    return len;
}

// count 64-bit limbs as 2·count 32-bit words, low word first, and back.
void LimbsToWords(const u64* limbs, int count, uint32_t* words) {
    for (int i = 0; i < count; ++i) {
        words[2 * i] = static_cast<uint32_t>(limbs[i]);
        words[2 * i + 1] = static_cast<uint32_t>(limbs[i] >> 32);
    }
}
void WordsToLimbs(const uint32_t* words, int count, u64* limbs) {
    for (int i = 0; i < count; ++i) limbs[i] = u64(words[2 * i]) | (u64(words[2 * i + 1]) << 32);
}

// -m0^(-1) mod 2^64 for odd m0, by Newton's iteration (each step doubles the correct low bits).
u64 NegatedInverse64(u64 m0) {
    // For odd m0, m0 * m0 is 1 mod 8, so m0 is its own inverse in the low 3 bits. The steps take
    // that to 6, 12, 24, 48 and then past 64 correct bits. An even m0 has no inverse.
    u64 inv = m0;
    for (int i = 0; i < 6; ++i) inv *= 2 - m0 * inv;
    // Two's complement negation, giving the -m^(-1) factor the Montgomery reduction expects.
    return ~inv + 1;
}

// Stores a magnitude and sign as a normalised value; zero is always non-negative.
void SetMag(TLInt& r, const uint32_t* w, int len, uint8_t sign) {
    len = TrimLen(w, len);
    // Checked after trimming and before r is touched, so a carry word that turned out zero does
    // not count, and r keeps its old value when this raises.
    if (len > kLIntCapacity) TooLarge();
    // Zero is stored as one zero word, so Digits[0] is valid to read in any value that went
    // through here.
    if (len == 0) {
        r.Length = 1;
        r.Digits[0] = 0;
        r.Sign = 1;
        return;
    }
    // memmove because w may be r's own Digits, as it is when BigShr and BigSetBit normalise in
    // place.
    std::memmove(r.Digits, w, static_cast<size_t>(len) * 4);
    r.Length = len;
    r.Sign = sign;
}

// Both lengths must be trimmed: a leading zero word would make the smaller number look larger.
// Zero is length 0.
int CmpMag(const uint32_t* a, int la, const uint32_t* b, int lb) {
    if (la != lb) return la > lb ? 1 : -1;
    for (int i = la - 1; i >= 0; --i)
        if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
    return 0;
}

// out = a + b; out holds max(la, lb) + 1 words. Returns the length.
int AddMag(const uint32_t* a, int la, const uint32_t* b, int lb, uint32_t* out) {
    // Makes a the longer operand, so one loop covers both and b reads as 0 beyond its length. Each
    // word is read before out[i] is written, so out may be a or b.
    if (la < lb) {
        std::swap(a, b);
        std::swap(la, lb);
    }
    u64 carry = 0;
    for (int i = 0; i < la; ++i) {
        u64 s = u64(a[i]) + (i < lb ? b[i] : 0) + carry;
        out[i] = static_cast<uint32_t>(s);
        carry = s >> 32;
    }
    out[la] = static_cast<uint32_t>(carry);
    return la + 1;
}

// out = a - b for a >= b; out holds la words.
int SubMag(const uint32_t* a, int la, const uint32_t* b, int lb, uint32_t* out) {
    u64 borrow = 0;
    for (int i = 0; i < la; ++i) {
        u64 d = u64(a[i]) - (i < lb ? b[i] : 0) - borrow;
        out[i] = static_cast<uint32_t>(d);
        // A negative difference wraps round 2^64 and sets bit 32, so that bit is the borrow. For 0
        // - 1, d is all ones, the stored word is 0xFFFFFFFF and the borrow is 1.
        borrow = (d >> 32) & 1;
    }
    // Returns la untrimmed. If b were larger than a, the last borrow would be lost and the result
    // would be wrong without a sign of it, so callers compare first.
    return la;
}

// out = a * b; out holds la + lb words.
void MulMag(const uint32_t* a, int la, const uint32_t* b, int lb, uint32_t* out) {
    // The rows below accumulate into out, so it must start at zero, and it must not overlap a or
    // b.
    std::fill(out, out + la + lb, 0u);
    for (int j = 0; j < lb; ++j) {
        u64 carry = 0;
        const u64 bj = b[j];
        for (int i = 0; i < la; ++i) {
            // Cannot overflow: (2^32 - 1)^2 + 2·(2^32 - 1) is exactly 2^64 - 1.
            u64 t = a[i] * bj + out[i + j] + carry;
            out[i + j] = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
        out[la + j] = static_cast<uint32_t>(carry);
    }
}

// Long division of magnitudes (Knuth, algorithm D). u has m words, v has n words with a
// non-zero top word, m >= n. q receives m - n + 1 words (may be null), r receives n words.
void DivModMag(const uint32_t* u, int m, const uint32_t* v, int n, uint32_t* q, uint32_t* r) {
    // A one-word divisor needs no quotient estimate. It is also kept apart because the general
    // path reads vn[n - 2], which does not exist for n = 1.
    if (n == 1) {
        u64 rem = 0;
        for (int i = m - 1; i >= 0; --i) {
            u64 cur = (rem << 32) | u[i];
            if (q) q[i] = static_cast<uint32_t>(cur / v[0]);
            rem = cur % v[0];
        }
        r[0] = static_cast<uint32_t>(rem);
        return;
    }
    // Shifting both operands left by s sets the top bit of the divisor, which keeps the quotient
    // estimate close to the true digit. The quotient is unchanged, and the remainder is shifted
    // back at the end.
    const int s = std::countl_zero(v[n - 1]);
    WipedVector<uint32_t> vn(static_cast<size_t>(n));
    WipedVector<uint32_t> un(static_cast<size_t>(m) + 1);
    for (int i = n - 1; i > 0; --i)
        vn[i] = static_cast<uint32_t>(((u64(v[i]) << 32 | v[i - 1]) << s) >> 32);
    vn[0] = v[0] << s;
    // The bits shifted out of the top word of u land in an extra word, which is why un has m + 1
    // words. With s = 0 it is simply 0.
    un[m] = static_cast<uint32_t>((u64(u[m - 1]) << s) >> 32);
    for (int i = m - 1; i > 0; --i)
        un[i] = static_cast<uint32_t>(((u64(u[i]) << 32 | u[i - 1]) << s) >> 32);
    un[0] = u[0] << s;

    const u64 b = u64(1) << 32;
    for (int j = m - n; j >= 0; --j) {
        const u64 num = (u64(un[j + n]) << 32) | un[j + n - 1];
        // Estimates one quotient digit from the top two words of the running remainder and the top
        // divisor word. The estimate can be too large but not too small, so the corrections only
        // lower it.
        u64 qhat = num / vn[n - 1];
        u64 rhat = num % vn[n - 1];
        // Tests the estimate against the second divisor word as well, which removes nearly all
        // overestimates. The qhat >= b test comes first, so the product on its right is formed
        // only for a qhat below 2^32 and cannot overflow. Once rhat reaches 2^32 the test can no
        // longer succeed, hence the break.
        while (qhat >= b || qhat * vn[n - 2] > ((rhat << 32) | un[j + n - 2])) {
            --qhat;
            rhat += vn[n - 1];
            if (rhat >= b) break;
        }
        int64_t k = 0;
        int64_t t = 0;
        // Subtracts qhat·vn from the remainder in place. k carries the high half of each product
        // plus the borrow: t >> 32 is negative when the word went below zero, so subtracting it
        // raises k.
        for (int i = 0; i < n; ++i) {
            const u64 p = qhat * vn[i];
            t = static_cast<int64_t>(un[i + j]) - k - static_cast<int64_t>(p & 0xFFFFFFFFu);
            un[i + j] = static_cast<uint32_t>(t);
            k = static_cast<int64_t>(p >> 32) - (t >> 32);
        }
        t = static_cast<int64_t>(un[j + n]) - k;
        un[j + n] = static_cast<uint32_t>(t);
        // A negative top word means the estimate was still one too large. The divisor is added
        // back once and the digit lowered; the carry out of the top word is dropped because it
        // cancels the earlier borrow.
        if (t < 0) {
            --qhat;
            u64 c = 0;
            for (int i = 0; i < n; ++i) {
                u64 sum = u64(un[i + j]) + vn[i] + c;
                un[i + j] = static_cast<uint32_t>(sum);
                c = sum >> 32;
            }
            un[j + n] = static_cast<uint32_t>(un[j + n] + c);
        }
        if (q) q[j] = static_cast<uint32_t>(qhat);
    }
    for (int i = 0; i < n - 1; ++i)
        r[i] = static_cast<uint32_t>((((u64(un[i + 1]) << 32) | un[i]) >> s));
    // The top remainder word takes its upper bits from un[n]. For s = 0 the shift by 32 would be
    // undefined, so that part is left out.
    r[n - 1] = static_cast<uint32_t>(un[n - 1] >> s) | (s ? (un[n] << (32 - s)) : 0u);
}

// r = u mod v on raw magnitudes (v non-zero, trimmed); r holds lv words.
void ModMag(const uint32_t* u, int lu, const uint32_t* v, int lv, uint32_t* r) {
    // A value already below v is its own remainder. This also guarantees the m >= n that DivModMag
    // needs. u must be trimmed for the comparison to hold.
    if (CmpMag(u, lu, v, lv) < 0) {
        std::fill(r, r + lv, 0u);
        std::copy(u, u + lu, r);
        return;
    }
    DivModMag(u, lu, v, lv, nullptr, r);
}

// entry = table[index], reading every entry the same way whatever the index, so that neither
// the addresses touched nor the branches taken depend on it.
void ScanTable(const u64* table, size_t entries, int n, size_t index, u64* entry) {
    constexpr size_t kMaxEntries = 64;  // the widest window is 6 bits
    u64 masks[kMaxEntries];
    for (size_t i = 0; i < entries; ++i) {
        // All ones when i == index: (i ^ index) - 1 only borrows into the top bit for zero.
        masks[i] = MontValueBarrier(u64(0) - (((i ^ index) - 1) >> 63));
    }
    // Eight limbs at a time gather over all entries in registers rather than in entry.
    constexpr int kChunk = 8;
    // Whole groups of eight limbs go through here and the loop after it takes what is left. For n
    // = 20 that is limbs 0 to 15 here and 16 to 19 there. How the work splits depends on n, not on
    // index.
    int j = 0;
    for (; j + kChunk <= n; j += kChunk) {
        u64 acc[kChunk] = {};
        for (size_t i = 0; i < entries; ++i) {
            const u64* row = table + i * n + j;
            for (int k = 0; k < kChunk; ++k) acc[k] |= row[k] & masks[i];
        }
        std::copy(acc, acc + kChunk, entry + j);
    }
    for (; j < n; ++j) {
        u64 acc = 0;
        for (size_t i = 0; i < entries; ++i) acc |= table[i * n + j] & masks[i];
        entry[j] = acc;
    }
    SecureWipe(masks, entries * sizeof(u64));
}

// --- Montgomery arithmetic on 64-bit limbs, the engine behind BigModPow ---------------------

class MontgomeryEngine {
  public:
    // m: odd modulus of mlen32 significant words.
    MontgomeryEngine(const uint32_t* m, int mlen32)
        : FLen32(mlen32), FN((mlen32 + 1) / 2), FM(static_cast<size_t>(FN)), FT(2 * FN + 2) {
        // Packs two words per limb. With an odd word count the top half of the last limb stays
        // zero, so 33 words give 17 limbs.
        for (int i = 0; i < mlen32; ++i) FM[i / 2] |= u64(m[i]) << (32 * (i % 2));
        FM32.assign(m, m + mlen32);
        FM0Inv = NegatedInverse64(FM[0]);
        FKernels = MontSelectKernels(FN);
    }

    int N() const { return FN; }

    // r = a·b·2^(-64n) mod m, for a, b below m; r may alias a or b.
    void Mul(const u64* a, const u64* b, u64* r) {
        // FT is the working space of every product, so one engine must not be used by two threads
        // at once.
        FKernels.Mul(a, b, FM.data(), FM0Inv, FN, FT.data(), r);
    }
    void Sqr(const u64* a, u64* r) { FKernels.Sqr(a, FM.data(), FM0Inv, FN, FT.data(), r); }

    // entry = table[index] without the address or branches depending on the index.
    void Scan(const u64* table, size_t entries, size_t index, u64* entry) const {
        ScanTable(table, entries, FN, index, entry);
    }

    // out = x·2^(64n) mod m, x being any magnitude of xlen words.
    void ToMont(const uint32_t* x, int xlen, u64* out) const {
        // Placing x above 2·FN zero words multiplies it by 2^(64n), so one ordinary division gives
        // the Montgomery form. No precomputed R^2 is needed here, and x need not be below m.
        const int shift = 2 * FN;
        WipedVector<uint32_t> u(static_cast<size_t>(xlen + shift));
        std::copy(x, x + xlen, u.data() + shift);
        WipedVector<uint32_t> rem(static_cast<size_t>(2 * FN));
        ModMag(u.data(), TrimLen(u.data(), xlen + shift), FM32.data(), FLen32, rem.data());
        WordsToLimbs(rem.data(), FN, out);
    }

    // Leaves Montgomery form: out (2n words) = x·2^(-64n) mod m.
    void FromMont(const u64* x, uint32_t* out) {
        WipedVector<u64> one(static_cast<size_t>(FN));
        WipedVector<u64> r(static_cast<size_t>(FN));
        // Multiplying by plain 1 leaves just the reduction factor 2^(-64n), which cancels the one
        // that ToMont put in.
        one[0] = 1;
        Mul(x, one.data(), r.data());
        LimbsToWords(r.data(), FN, out);
    }

  private:
    int FLen32;
    int FN;
    WipedVector<u64> FM;
    std::vector<uint32_t> FM32;
    u64 FM0Inv = 0;
    WipedVector<u64> FT;
    MontKernels FKernels;
};

// The same operations in radix 2^52 with the IFMA kernels, for moduli of 31-32, 47-48 and 63-64
// words (the CRT halves of RSA-2048, -3072 and -4096) in L = 20, 30 and 40 limbs. Values stay
// almost reduced (below 2m) between products: R = 2^(52L) > 4m.
class IfmaEngine {
  public:
    // The limb count for a modulus of mlen32 significant words, 0 when there is none.
    static int LimbsFor(int mlen32) {
        // L limbs must leave at least two bits above the modulus so that R > 4m. For 32 words, 20
        // · 52 = 1040 bits against 1024; for 48 words, 1560 against 1536; for 64 words, 2080
        // against 2048.
        switch (mlen32) {
            case 31:
            case 32:
                return 20;
            case 47:
            case 48:
                return 30;
            case 63:
            case 64:
                return 40;
            default:
                return 0;
        }
    }

    // Whether a modulus of mlen32 significant words runs here on this processor.
    static bool Takes(int mlen32) {
        const int limbs = LimbsFor(mlen32);
        // The limb count is tested first, so the kernels are looked up only for a supported size.
        // The constructor does not repeat these tests, so callers must ask here before building an
        // engine.
        return limbs && UseAvx512IfmaMultiply() && MontIfmaKernelsFor(limbs).Mul != nullptr;
    }

    IfmaEngine(const uint32_t* m, int mlen32)
        : FLen32(mlen32),
          FLimbs(LimbsFor(mlen32)),
          FStride(MontIfmaStride(FLimbs)),
          FLen64((mlen32 + 1) / 2),
          FM(static_cast<size_t>(FStride)),
          FM64(static_cast<size_t>(FLen64)),
          FM32(static_cast<size_t>(mlen32)),
          FRR(static_cast<size_t>(FStride)),
          FOne(static_cast<size_t>(FStride)) {
        std::copy(m, m + mlen32, FM32.data());
        MontToRadix52(m, mlen32, FM.data(), FStride);
        for (int i = 0; i < mlen32; ++i) FM64[i / 2] |= u64(m[i]) << (32 * (i % 2));
        // The inverse mod 2^64 is also right mod any smaller power of two, so masking it to one
        // limb gives the constant for radix 2^52.
        FK0 = NegatedInverse64(FM64[0]) & kIfmaLimbMask;
        // RR = 2^(2·52L) mod m: multiplying by it enters the Montgomery form.
        const int rrWords = 2 * FLimbs * kIfmaLimbBits / 32 + 1;
        WipedVector<uint32_t> power(static_cast<size_t>(rrWords));
        // Sets the single bit 2·52L. For L = 30 that is bit 3120: 98 words, with bit 16 set in
        // word 97. The top word is non-zero, so power is already trimmed as ModMag requires.
        power[rrWords - 1] = uint32_t(1) << (2 * FLimbs * kIfmaLimbBits % 32);
        WipedVector<uint32_t> rem(static_cast<size_t>(mlen32));
        ModMag(power.data(), rrWords, FM32.data(), FLen32, rem.data());
        MontToRadix52(rem.data(), mlen32, FRR.data(), FStride);
        FOne[0] = 1;
        FKernels = MontIfmaKernelsFor(FLimbs);
    }

    // Returns the stride rather than the limb count, because table rows and value buffers are laid
    // out in strides.
    int N() const { return FStride; }

    void Mul(const u64* a, const u64* b, u64* r) { FKernels.Mul(a, b, FM.data(), FK0, r); }
    void Sqr(const u64* a, u64* r) { FKernels.Mul(a, a, FM.data(), FK0, r); }

    // ra = aa·ab in engine a's form and rb = ba·bb in engine b's (of the same size), in one pass.
    static void Mul2(const IfmaEngine& a, const u64* aa, const u64* ab, u64* ra,
                     const IfmaEngine& b, const u64* ba, const u64* bb, u64* rb) {
        // Runs a's kernel for both engines, so b must have the same limb count; only the moduli
        // and their constants differ.
        a.FKernels.Mul2(aa, ab, a.FM.data(), a.FK0, ra, ba, bb, b.FM.data(), b.FK0, rb);
    }

    void Scan(const u64* table, size_t entries, size_t index, u64* entry) const {
        FKernels.Gather(table, entries, index, entry);
    }

    // out = x·R mod m (almost reduced), x being any magnitude of xlen words.
    void ToMont(const uint32_t* x, int xlen, u64* out) const {
        WipedVector<uint32_t> rem(static_cast<size_t>(FLen32));
        // Brings x below m before the conversion, since a longer x would not fit the limbs. The
        // product with RR then gives x·R^2·R^(-1) = x·R.
        ModMag(x, TrimLen(x, xlen), FM32.data(), FLen32, rem.data());
        WipedVector<u64> plain(static_cast<size_t>(FStride));
        MontToRadix52(rem.data(), FLen32, plain.data(), FStride);
        FKernels.Mul(plain.data(), FRR.data(), FM.data(), FK0, out);
    }

    // Leaves Montgomery form: out (2·ceil(mlen32 / 2) words) = x·R^(-1) mod m, fully reduced.
    void FromMont(const u64* x, uint32_t* out) {
        WipedVector<u64> r(static_cast<size_t>(FStride));
        // x·1·R^(-1) is at most m; one masked subtraction takes m to 0.
        FKernels.Mul(x, FOne.data(), FM.data(), FK0, r.data());
        // Goes back to 64-bit limbs because the final subtraction works in that radix with FM64.
        // For 31 words the buffer is 32 words, and out must have room for all 32.
        WipedVector<uint32_t> words(static_cast<size_t>(2 * FLen64));
        MontFromRadix52(r.data(), FStride, words.data(), 2 * FLen64);
        WipedVector<u64> wide(static_cast<size_t>(FLen64)), reduced(static_cast<size_t>(FLen64));
        WordsToLimbs(words.data(), FLen64, wide.data());
        MontFinalSubtract(wide.data(), 0, FM64.data(), FLen64, reduced.data());
        LimbsToWords(reduced.data(), FLen64, out);
    }

  private:
    int FLen32;
    int FLimbs;
    int FStride;
    int FLen64;
    WipedVector<u64> FM;
    WipedVector<u64> FM64;
    WipedVector<uint32_t> FM32;  // the modulus may be a secret prime
    WipedVector<u64> FRR;
    WipedVector<u64> FOne;
    u64 FK0 = 0;
    MontIfmaKernels FKernels;
};

// A wider window saves multiplications but doubles the table with each bit, so the width grows
// with the exponent. A 1024-bit exponent gets 6 bits and 32 odd powers; the usual 17-bit public
// exponent 65537 gets 1 bit and a single entry.
int WindowBits(int expBits) {
    if (expBits > 671) return 6;
    if (expBits > 239) return 5;
    if (expBits > 79) return 4;
    if (expBits > 23) return 3;
    return 1;
}

// Counts bits from 0 and does no range check, unlike BigGetBit, which counts from 1.
bool ExpBit(const uint32_t* e, int i) { return (e[i / 32] >> (i % 32)) & 1; }

// Left-to-right sliding-window exponentiation for an odd modulus. Returns false on cancel.
bool ModPowOdd(const uint32_t* base, int lb, const uint32_t* exp, int le, const uint32_t* m, int lm,
               TKvMathProgressFunc progressFunc, void* progressData, uint32_t* out) {
    MontgomeryEngine engine(m, lm);
    const int n = engine.N();
    // Needs le >= 1 and a non-zero top word. BigModPow answers a zero exponent itself before
    // coming here.
    const int bits = (le - 1) * 32 + (32 - std::countl_zero(exp[le - 1]));
    const int w = WindowBits(bits);
    // Windows end on a set bit, so their values are odd and half the table suffices: w = 3 needs
    // just base^1, base^3, base^5 and base^7.
    const size_t tableSize = size_t(1) << (w - 1);

    // table[i] = base^(2i+1) in Montgomery form.
    WipedVector<u64> table(tableSize * static_cast<size_t>(n));
    engine.ToMont(base, lb, table.data());
    WipedVector<u64> sq(static_cast<size_t>(n));
    engine.Sqr(table.data(), sq.data());
    for (size_t i = 1; i < tableSize; ++i)
        engine.Mul(table.data() + (i - 1) * n, sq.data(), table.data() + i * n);

    WipedVector<u64> x(static_cast<size_t>(n));
    // x holds nothing useful until the first window is copied in. Bit bits - 1 is set, so the
    // first pass takes the window branch and the squaring of a zero bit does not meet an empty x.
    bool started = false;
    int i = bits - 1;
    while (i >= 0) {
        // Asked once per zero bit or window after the first. On cancel, out has not been written.
        if (progressFunc && started && !progressFunc(progressData)) return false;
        if (!ExpBit(exp, i)) {
            engine.Sqr(x.data(), x.data());
            --i;
            continue;
        }
        // Takes up to w bits from i down, then drops trailing zeros; bit i is set, so the search
        // stops there at the latest. With w = 3 and bits 110, low moves up one, value is 3 and the
        // entry is table[1] = base^3. The dropped zero is handled as a plain squaring later.
        int low = std::max(i - w + 1, 0);
        while (!ExpBit(exp, low)) ++low;
        unsigned value = 0;
        for (int k = i; k >= low; --k) value = (value << 1) | (ExpBit(exp, k) ? 1u : 0u);
        const u64* entry = table.data() + (value >> 1) * n;
        if (started) {
            // One squaring per bit of the window shifts the exponent built so far by the window's
            // length before its value is added by the multiplication.
            for (int k = i; k >= low; --k) engine.Sqr(x.data(), x.data());
            engine.Mul(x.data(), entry, x.data());
        } else {
            std::copy(entry, entry + n, x.data());
            started = true;
        }
        i = low - 1;
    }
    engine.FromMont(x.data(), out);
    return true;
}

// Where the secret-exponent path reports its operations, when a test asks for them.
thread_local TBigModPowTrace* gModPowTrace = nullptr;

// Costs one test of a thread-local pointer when no trace is set, so the ladder can call it on
// every operation.
inline void TraceEvent(uint32_t event) {
    if (gModPowTrace) gModPowTrace->Events.push_back(event);
}

// Window width of the fixed-window ladder, from the public exponent length.
int FixedWindowBits(int expBits) {
    // Depends on the length alone, so the window width reveals nothing about the exponent's value.
    // The largest result, 6, matches the 64 entries that ScanTable has room for.
    if (expBits > 1536) return 6;
    if (expBits > 256) return 5;
    if (expBits > 64) return 4;
    return 2;
}

void TraceScan(size_t entries) {
    if (!gModPowTrace) return;
    for (size_t i = 0; i < entries; ++i) TraceEvent(kModPowTraceRead | static_cast<uint32_t>(i));
}

// One exponentiation of a ladder run: base^exp mod the lane's modulus into out.
struct LadderTerms {
    const uint32_t* Base;
    // The base need not be below the modulus, since ToMont reduces it first.
    int BaseLen;
    const uint32_t* Exp;
    int ExpLen;
    // Receives two words per 64-bit limb of the modulus, so an odd modulus length needs room for
    // one word more.
    uint32_t* Out;
};

// An engine running its ladder alone.
template <class Engine>
struct SingleLane {
    // The ladder sizes its pointer arrays by this constant and passes one pointer per lane; a
    // single lane uses element 0 and ignores the lane number.
    static constexpr int kLanes = 1;
    Engine& E;
    int N() const { return E.N(); }
    void ToMont(int, const uint32_t* x, int xlen, u64* out) { E.ToMont(x, xlen, out); }
    void Scan(int, const u64* table, size_t entries, size_t index, u64* entry) {
        E.Scan(table, entries, index, entry);
    }
    void FromMont(int, const u64* x, uint32_t* out) { E.FromMont(x, out); }
    void Mul(const u64* const* a, const u64* const* b, u64* const* r) { E.Mul(a[0], b[0], r[0]); }
    void Sqr(const u64* const* a, u64* const* r) { E.Sqr(a[0], r[0]); }
};

// Two IFMA engines whose products run in one pass of the kernel, each hiding the other's
// latency: RSA's CRT halves, whose ladders have the same shape.
struct IfmaPair {
    static constexpr int kLanes = 2;
    IfmaEngine& A;
    IfmaEngine& B;
    // One value serves both lanes, so A and B must have the same stride. BigModPowSecretPair
    // ensures it by pairing only moduli of equal word length.
    int N() const { return A.N(); }
    void ToMont(int lane, const uint32_t* x, int xlen, u64* out) {
        (lane ? B : A).ToMont(x, xlen, out);
    }
    void FromMont(int lane, const u64* x, uint32_t* out) { (lane ? B : A).FromMont(x, out); }
    void Scan(int lane, const u64* table, size_t entries, size_t index, u64* entry) {
        (lane ? B : A).Scan(table, entries, index, entry);
    }
    void Mul(const u64* const* a, const u64* const* b, u64* const* r) {
        IfmaEngine::Mul2(A, a[0], b[0], r[0], B, a[1], b[1], r[1]);
    }
    void Sqr(const u64* const* a, u64* const* r) { Mul(a, a, r); }
};

// Fixed-window exponentiation for secret exponents: each exponent is taken as expBits bits (a
// public length, that of the modulus), every window costs w squarings, one full table scan and
// one multiplication, zero windows included, and no branch looks at an exponent bit. The lanes
// (one, or two of the same size) run in lockstep.
template <class Lanes>
void FixedWindowLadder(Lanes& lanes, const LadderTerms* terms, int expBits) {
    constexpr int K = Lanes::kLanes;
    const size_t n = static_cast<size_t>(lanes.N());
    const int w = FixedWindowBits(expBits);
    const size_t entries = size_t(1) << w;
    // Rounds up so the windows cover every bit. For 1024 bits w is 5, giving 205 windows over 1025
    // bits, of which the topmost is padding.
    const int windows = (expBits + w - 1) / w;

    // The exponents as exactly `windows·w` bits, zero-padded above.
    const int expWords = (windows * w + 31) / 32 + 1;
    // Zero-filled, so a short exponent reads as padded with zero windows. An exponent longer than
    // expWords would be cut, so callers pass an expBits that covers it.
    WipedVector<uint32_t> e(static_cast<size_t>(K * expWords));
    for (int l = 0; l < K; ++l)
        std::copy(terms[l].Exp, terms[l].Exp + std::min(terms[l].ExpLen, expWords),
                  e.data() + l * expWords);

    // table(l, i) = base^i in Montgomery form; table(l, 0) = R mod m, the form of 1.
    WipedVector<u64> tables(K * entries * n);
    auto table = [&](int l, size_t i) { return tables.data() + (l * entries + i) * n; };
    for (int l = 0; l < K; ++l) {
        const uint32_t one = 1;
        lanes.ToMont(l, &one, 1, table(l, 0));
        lanes.ToMont(l, terms[l].Base, terms[l].BaseLen, table(l, 1));
    }
    // Even powers are squares of an earlier entry and odd ones the previous entry times the base:
    // base^6 is base^3 squared, base^7 is base^6·base. The choice depends on i alone, so all lanes
    // make the same call.
    for (size_t i = 2; i < entries; ++i) {
        const u64* a[K];
        const u64* b[K];
        u64* r[K];
        for (int l = 0; l < K; ++l) {
            a[l] = table(l, i % 2 == 0 ? i / 2 : i - 1);
            b[l] = table(l, i % 2 == 0 ? i / 2 : 1);
            r[l] = table(l, i);
        }
        if (i % 2 == 0)
            lanes.Sqr(a, r);
        else
            lanes.Mul(a, b, r);
    }

    auto windowValue = [&](int l, int k) -> size_t {
        const uint32_t* el = e.data() + l * expWords;
        const int bit = k * w;
        // A window may straddle two words, so both are joined before shifting. With w = 5 and k =
        // 6 the window starts at bit 30 and takes two bits from word 0 and three from word 1.
        const u64 pair = u64(el[bit / 32]) | (u64(el[bit / 32 + 1]) << 32);
        return static_cast<size_t>((pair >> (bit % 32)) & (entries - 1));
    };

    WipedVector<u64> xs(K * n), entryValues(K * n);
    // Each array holds one pointer per lane. xc and entryc are read-only views of the same buffers
    // as x and entry, so the products below update x in place.
    u64* x[K];
    const u64* xc[K];
    u64* entry[K];
    const u64* entryc[K];
    for (int l = 0; l < K; ++l) {
        x[l] = xs.data() + l * n;
        xc[l] = x[l];
        entry[l] = entryValues.data() + l * n;
        entryc[l] = entry[l];
        TraceScan(entries);
        // The topmost window is loaded straight into x, which would otherwise start at 1 and be
        // squared for nothing. The loop after it therefore starts at windows - 2.
        lanes.Scan(l, table(l, 0), entries, windowValue(l, windows - 1), x[l]);
    }
    for (int k = windows - 2; k >= 0; --k) {
        for (int s = 0; s < w; ++s) {
            TraceEvent(kModPowTraceSquare);
            lanes.Sqr(xc, x);
        }
        for (int l = 0; l < K; ++l) {
            TraceScan(entries);
            lanes.Scan(l, table(l, 0), entries, windowValue(l, k), entry[l]);
        }
        TraceEvent(kModPowTraceMultiply);
        // Done for a zero window too: its entry is the Montgomery form of 1, so x keeps its value
        // while the sequence of operations stays the same.
        lanes.Mul(xc, entryc, x);
    }
    for (int l = 0; l < K; ++l) lanes.FromMont(l, x[l], terms[l].Out);
}

void ModPowOddConstantTime(const uint32_t* base, int lb, const uint32_t* exp, int le, int expBits,
                           const uint32_t* m, int lm, uint32_t* out) {
    const LadderTerms terms{base, lb, exp, le, out};
    // The choice rests on the modulus length and the processor, not on the exponent. Both engines
    // offer the same operations, so the ladder is the same template either way.
    if (IfmaEngine::Takes(lm)) {
        IfmaEngine engine(m, lm);
        SingleLane<IfmaEngine> lane{engine};
        FixedWindowLadder(lane, &terms, expBits);
    } else {
        MontgomeryEngine engine(m, lm);
        SingleLane<MontgomeryEngine> lane{engine};
        FixedWindowLadder(lane, &terms, expBits);
    }
}

// Square-and-multiply with ordinary reduction, for the even moduli Montgomery cannot take.
bool ModPowGeneric(const TLInt& base, const TLInt& exp, const TLInt& m,
                   TKvMathProgressFunc progressFunc, void* progressData, TLInt& r) {
    TLIntPtr b = BigCreate(), x = BigCreate(), t = BigCreate();
    BigMod(base, m, *b);
    b->Sign = 1;
    BigSetZero(*x);
    // x starts as 1, reduced mod m. Both x and b then stay below m, so a product has at most twice
    // the words of m; BigMul raises if that does not fit the capacity.
    x->Digits[0] = 1;
    BigMod(*x, m, *x);
    // BigGetBit counts from 1, so the loop runs from the bit count down to 1. Each step squares,
    // then multiplies by the base when the bit is set.
    for (int i = BigBitCount(exp); i >= 1; --i) {
        if (progressFunc && !progressFunc(progressData)) return false;
        BigMul(*x, *x, *t);
        BigMod(*t, m, *x);
        if (BigGetBit(exp, i)) {
            BigMul(*x, *b, *t);
            BigMod(*t, m, *x);
        }
    }
    BigCopy(r, *x);
    return true;
}

constexpr int kPrimeCount = 2048;

constexpr std::array<uint16_t, kPrimeCount> MakeSmallPrimes() {
    std::array<uint16_t, kPrimeCount> primes{};
    int count = 0;
    for (int c = 2; count < kPrimeCount; ++c) {
        bool prime = true;
        // Divides by the primes already found, up to the square root of c; a composite c has a
        // prime factor in that range.
        for (int i = 0; i < count && primes[i] * primes[i] <= c; ++i)
            if (c % primes[i] == 0) {
                prime = false;
                break;
            }
        if (prime) primes[count++] = static_cast<uint16_t>(c);
    }
    return primes;
}

// Built once at first use: the sieve is too long for some compilers' constant evaluation.
const std::array<uint16_t, kPrimeCount>& SmallPrimes() {
    static const std::array<uint16_t, kPrimeCount> primes = MakeSmallPrimes();
    return primes;
}
// Trial division uses the first 512 primes, up to 3671, of the 2048 in the table. It must not
// exceed kPrimeCount.
constexpr int kTrialDivisionPrimes = 512;
constexpr int kMillerRabinRounds = 8;

}  // namespace

void TLIntDeleter::operator()(TLInt* value) const noexcept {
    // Wipes the whole object, including words above Length, where earlier and longer values may
    // remain. This has to come before the delete.
    SecureWipe(value, sizeof(TLInt));
    delete value;
}

TLIntPtr BigCreate() {
    TLIntPtr value(new TLInt);
    std::memset(value.get(), 0, sizeof(TLInt));
    // A new value is 1, not 0. BigGcdInverse relies on this for two of its coefficients, so
    // changing it would break that function.
    value->Length = 1;
    value->Digits[0] = 1;
    value->Sign = 1;
    return value;
}

void BigFree(TLIntPtr& value) { value.reset(); }

void BigCopy(TLInt& dest, const TLInt& source) {
    if (&dest == &source) return;
    if (source.Length > kLIntCapacity) TooLarge();
    const int len = std::max(source.Length, 0);
    // Copies the length as it stands, without trimming, so leading zero words survive. Words of
    // dest above it keep their old content, which is why code that lengthens a value has to clear
    // the gap.
    dest.Length = source.Length;
    std::memcpy(dest.Digits, source.Digits, static_cast<size_t>(len) * 4);
    dest.Sign = source.Sign;
}

void BigSetZero(TLInt& value) {
    value.Length = 1;
    value.Digits[0] = 0;
    value.Sign = 1;
}

void BigTrim(TLInt& value) {
    const int len = MagLen(value);
    value.Length = std::max(len, 1);
    if (len == 0) value.Digits[0] = 0;
}

bool BigIsZero(const TLInt& value) { return MagLen(value) == 0; }

// Looks at the lowest word and needs no trimming. An empty value counts as zero and so as even.
bool BigIsEven(const TLInt& value) { return value.Length <= 0 || (value.Digits[0] & 1) == 0; }

bool BigGreater(const TLInt& a, const TLInt& b) {
    // Compares magnitudes and ignores both signs, so -5 is greater than 3 here.
    return CmpMag(a.Digits, MagLen(a), b.Digits, MagLen(b)) > 0;
}

bool BigEqual(const TLInt& a, const TLInt& b) {
    const int la = MagLen(a), lb = MagLen(b);
    if (CmpMag(a.Digits, la, b.Digits, lb) != 0) return false;
    // Two zeros are equal whatever their sign fields say; other values need the same sign as well.
    return la == 0 || a.Sign == b.Sign;
}

namespace {

// r = a + (negateB ? -b : b), signed.
void AddSigned(const TLInt& a, const TLInt& b, bool negateB, TLInt& r) {
    const int la = MagLen(a), lb = MagLen(b);
    const uint8_t sa = a.Sign ? 1 : 0;
    const uint8_t sb = (b.Sign ? 1 : 0) ^ (negateB ? 1 : 0);
    // The result is built apart from the operands, so r may be a or b.
    Scratch<kLIntCapacity + 1> out;
    if (sa == sb) {
        const int len = AddMag(a.Digits, la, b.Digits, lb, out.w);
        // Equal signs add the magnitudes. Otherwise the smaller magnitude is taken from the
        // larger, and the larger one gives the sign: 5 + (-8) goes to the last branch, computes 8
        // - 5 and stores 3 with sign 0, that is -3.
        SetMag(r, out.w, len, sa);
    } else if (CmpMag(a.Digits, la, b.Digits, lb) >= 0) {
        SubMag(a.Digits, la, b.Digits, lb, out.w);
        SetMag(r, out.w, la, sa);
    } else {
        SubMag(b.Digits, lb, a.Digits, la, out.w);
        SetMag(r, out.w, lb, sb);
    }
}

}  // namespace

void BigAdd(const TLInt& a, const TLInt& b, TLInt& r) { AddSigned(a, b, false, r); }

void BigSub(const TLInt& a, const TLInt& b, TLInt& r) { AddSigned(a, b, true, r); }

void BigAddWord(const TLInt& a, uint32_t w, TLInt& r) {
    const int la = MagLen(a);
    Scratch<kLIntCapacity + 1> out;
    // Adds to the magnitude and keeps the sign, so -5 with w = 3 becomes -8. For signed addition
    // use BigAdd.
    const int len = AddMag(a.Digits, la, &w, 1, out.w);
    SetMag(r, out.w, len, a.Sign ? 1 : 0);
}

void BigSubWord(const TLInt& a, uint32_t w, TLInt& r) {
    const int la = MagLen(a);
    const uint8_t sign = a.Sign ? 1 : 0;
    Scratch<kLIntCapacity + 1> out;
    // Subtracts from the magnitude. A zero w has to be passed as length 0 because CmpMag expects
    // trimmed lengths.
    if (CmpMag(a.Digits, la, &w, w ? 1 : 0) >= 0) {
        SubMag(a.Digits, la, &w, 1, out.w);
        SetMag(r, out.w, la, sign);
    } else {
        // Here the magnitude is below w and so has at most one word. The difference is reversed
        // and the sign flipped: 3 with w = 5 gives -2.
        out.w[0] = w - (la ? a.Digits[0] : 0);
        SetMag(r, out.w, 1, sign ^ 1);
    }
}

void BigMulWord(const TLInt& a, uint32_t w, TLInt& r) {
    const int la = MagLen(a);
    Scratch<kLIntCapacity + 1> out;
    MulMag(a.Digits, la, &w, 1, out.w);
    SetMag(r, out.w, la + 1, a.Sign ? 1 : 0);
}

void BigMul(const TLInt& a, const TLInt& b, TLInt& r) {
    const int la = MagLen(a), lb = MagLen(b);
    // A product of la and lb significant words has at least la + lb - 1 of them, so this rejects
    // only what cannot fit. When the sum is one above capacity, SetMag decides from the actual top
    // word.
    if (la + lb - 1 > kLIntCapacity) TooLarge();
    Scratch<2 * kLIntCapacity> out;
    MulMag(a.Digits, la, b.Digits, lb, out.w);
    SetMag(r, out.w, la + lb, (a.Sign ? 1 : 0) == (b.Sign ? 1 : 0) ? 1 : 0);
}

void BigDivMod(const TLInt& a, const TLInt& b, TLInt* q, TLInt* r) {
    const int la = MagLen(a), lb = MagLen(b);
    if (lb == 0) DivisionByZero();
    Scratch<kLIntCapacity> qw, rw;
    int lq = 0;
    if (CmpMag(a.Digits, la, b.Digits, lb) < 0) {
        // With |a| < |b| the quotient is zero and a is the remainder. lq stays 0, so SetMag stores
        // zero without reading the unset qw.
        std::copy(a.Digits, a.Digits + la, rw.w);
    } else {
        DivModMag(a.Digits, la, b.Digits, lb, qw.w, rw.w);
        lq = la - lb + 1;
    }
    // Division truncates toward zero and the remainder takes the sign of a: -7 by 2 gives -3 and
    // -1. The signs are read before q or r is stored, so either may be a or b.
    const uint8_t signA = a.Sign ? 1 : 0;
    const uint8_t signQ = signA == (b.Sign ? 1 : 0) ? 1 : 0;
    if (q) SetMag(*q, qw.w, lq, signQ);
    if (r) SetMag(*r, rw.w, std::min(la, lb), signA);
}

void BigMod(const TLInt& a, const TLInt& m, TLInt& r) {
    const int la = MagLen(a), lm = MagLen(m);
    if (lm == 0) DivisionByZero();
    Scratch<kLIntCapacity> rw;
    ModMag(a.Digits, la, m.Digits, lm, rw.w);
    // Reduces the magnitude of a and stores a non-negative result, so -7 mod 5 gives 2 here.
    SetMag(r, rw.w, lm, 1);
}

uint32_t BigModWord(const TLInt& a, uint32_t w) {
    if (w == 0) DivisionByZero();
    u64 rem = 0;
    // rem stays below w and so below 2^32, which leaves room to bring in the next word from the
    // top.
    for (int i = MagLen(a) - 1; i >= 0; --i) rem = ((rem << 32) | a.Digits[i]) % w;
    return static_cast<uint32_t>(rem);
}

void BigShlWords(TLInt& a, int words) {
    const int la = MagLen(a);
    if (la == 0 || words <= 0) {
        BigTrim(a);
        return;
    }
    if (la + words > kLIntCapacity) TooLarge();
    // Moves before clearing, because the zero fill overwrites the old low words. The ranges
    // overlap when words < la, hence memmove.
    std::memmove(a.Digits + words, a.Digits, static_cast<size_t>(la) * 4);
    std::fill(a.Digits, a.Digits + words, 0u);
    a.Length = la + words;
}

void BigShl(TLInt& a, int bits) {
    if (bits <= 0) return;
    const int la = MagLen(a);
    if (la == 0) {
        BigTrim(a);
        return;
    }
    const int topBits = (la - 1) * 32 + (32 - std::countl_zero(a.Digits[la - 1]));
    // Checks the final bit length before a is changed, in 64 bits so that a huge shift count
    // cannot overflow the sum.
    if (topBits + static_cast<int64_t>(bits) > int64_t(kLIntCapacity) * 32) TooLarge();
    const int words = bits / 32, shift = bits % 32;
    Scratch<kLIntCapacity + 1> w;
    w.w[la] = 0;
    std::copy(a.Digits, a.Digits + la, w.w);
    if (shift) {
        // Runs from the top down so that each word still sees its lower neighbour unshifted; the
        // zeroed word at la catches the bits pushed out. Skipped for shift 0, where a shift by 32
        // - 0 would be undefined. A shift by 37 does 5 bits here and one word in BigShlWords.
        for (int i = la; i > 0; --i) w.w[i] = (w.w[i] << shift) | (w.w[i - 1] >> (32 - shift));
        w.w[0] <<= shift;
    }
    const uint8_t sign = a.Sign;
    SetMag(a, w.w, la + 1, sign);
    BigShlWords(a, words);
}

void BigShr(TLInt& a, int bits) {
    if (bits <= 0) return;
    const int la = MagLen(a);
    const int words = bits / 32, shift = bits % 32;
    if (words >= la) {
        BigSetZero(a);
        return;
    }
    const int len = la - words;
    // Works in place going upwards: it writes word i and reads words at or above i, so nothing is
    // overwritten before use. The sign is kept and the magnitude shifted, so -5 by one bit gives
    // -2.
    for (int i = 0; i < len; ++i) {
        uint32_t v = a.Digits[i + words] >> shift;
        if (shift && i + words + 1 < la) v |= a.Digits[i + words + 1] << (32 - shift);
        a.Digits[i] = v;
    }
    const uint8_t sign = a.Sign;
    SetMag(a, a.Digits, len, sign);
}

void BigShlOne(TLInt& a) { BigShl(a, 1); }
void BigShrOne(TLInt& a) { BigShr(a, 1); }

int BigBitCount(const TLInt& a) {
    const int la = MagLen(a);
    if (la == 0) return 0;
    return (la - 1) * 32 + (32 - std::countl_zero(a.Digits[la - 1]));
}

bool BigGetBit(const TLInt& a, int i) {
    // Bits count from 1 here, the lowest being bit 1; anything outside the number reads as 0.
    // BigSetBit counts from 0, so the bit it sets as 4 is read here as 5.
    if (i < 1) return false;
    const int word = (i - 1) / 32;
    if (word >= MagLen(a)) return false;
    return (a.Digits[word] >> ((i - 1) % 32)) & 1;
}

void BigSetBit(TLInt& a, int i, bool value) {
    if (i < 0 || i >= kLIntCapacity * 32) TooLarge();
    const int word = i / 32;
    int len = MagLen(a);
    if (word >= len) {
        if (!value) {
            BigTrim(a);
            return;
        }
        // Words above the old length can hold remains of an earlier value, so the gap is cleared
        // before the number grows into it.
        std::fill(a.Digits + len, a.Digits + word + 1, 0u);
        len = word + 1;
    }
    const uint32_t mask = uint32_t(1) << (i % 32);
    a.Digits[word] = value ? (a.Digits[word] | mask) : (a.Digits[word] & ~mask);
    const uint8_t sign = a.Sign;
    // Clearing the top bit can shorten the number or make it zero, so it is normalised again.
    SetMag(a, a.Digits, len, sign);
}

void BigGcdInverse(const TLInt& x, const TLInt& y, TLInt& g, TLInt& s) {
    if (BigIsZero(x) || BigIsZero(y)) DivisionByZero();
    TLIntPtr xx = BigCreate(), yy = BigCreate(), u = BigCreate(), v = BigCreate();
    TLIntPtr A = BigCreate(), B = BigCreate(), C = BigCreate(), D = BigCreate();
    BigCopy(*xx, x);
    BigCopy(*yy, y);
    // Works on magnitudes, so the results belong to |x| and |y|.
    xx->Sign = yy->Sign = 1;
    int shift = 0;
    // Removes the common power of two and counts it in shift. After this at least one of xx and yy
    // is odd, which the halving steps below depend on.
    while (BigIsEven(*xx) && BigIsEven(*yy)) {
        BigShrOne(*xx);
        BigShrOne(*yy);
        ++shift;
    }
    BigCopy(*u, *xx);
    BigCopy(*v, *yy);
    BigSetZero(*B);
    BigSetZero(*C);  // A and D start as 1
    // Keeps A·xx + B·yy = u and C·xx + D·yy = v throughout while u and v shrink to the gcd. For x
    // = 3 and y = 7 it ends with v = 1 and C = 5, and 3·5 = 15 is 1 mod 7.
    for (;;) {
        while (BigIsEven(*u)) {
            BigShrOne(*u);
            // Halving u needs A and B halved too. If either is odd, adding yy to A and taking xx
            // from B leaves the sum unchanged and makes both even, so the shifts lose nothing.
            if (!BigIsEven(*A) || !BigIsEven(*B)) {
                BigAdd(*A, *yy, *A);
                BigSub(*B, *xx, *B);
            }
            BigShrOne(*A);
            BigShrOne(*B);
        }
        while (BigIsEven(*v)) {
            BigShrOne(*v);
            if (!BigIsEven(*C) || !BigIsEven(*D)) {
                BigAdd(*C, *yy, *C);
                BigSub(*D, *xx, *D);
            }
            BigShrOne(*C);
            BigShrOne(*D);
        }
        // Subtracts the smaller from the larger, with equal values going to this branch, so it is
        // u that reaches zero and v that holds the gcd. Both are odd here, so the difference is
        // even and is halved on the next pass.
        if (!BigGreater(*v, *u)) {
            BigSub(*u, *v, *u);
            BigSub(*A, *C, *A);
            BigSub(*B, *D, *B);
        } else {
            BigSub(*v, *u, *v);
            BigSub(*C, *A, *C);
            BigSub(*D, *B, *D);
        }
        if (BigIsZero(*u)) break;
    }
    // C·x' + D·y' = v with x', y' the operands stripped of their common power of two.
    BigShl(*v, shift);
    TLIntPtr yPos = BigCreate();
    BigCopy(*yPos, y);
    yPos->Sign = 1;
    while (C->Sign == 0 && !BigIsZero(*C)) BigAdd(*C, *yPos, *C);
    // Adding or removing multiples of |y| keeps s·|x| congruent to g mod |y|, so s ends up from 0
    // to |y| - 1. It is a true modular inverse when g is 1.
    if (!BigGreater(*yPos, *C)) BigMod(*C, *yPos, *C);
    BigCopy(g, *v);
    BigCopy(s, *C);
}

void BigMontMul(const TLInt& a, const TLInt& b, const TLInt& m, int n, uint32_t mPrime, TLInt& r) {
    if (n <= 0 || n > kLIntCapacity) TooLarge();
    // Reads words beyond a value's length as zero, so operands shorter than n need no padding.
    auto word = [](const TLInt& v, int i) -> u64 { return i < v.Length ? v.Digits[i] : 0; };
    Scratch<kLIntCapacity + 2> t;
    std::fill(t.w, t.w + n + 2, 0u);
    const u64 b0 = word(b, 0);
    for (int i = 0; i < n; ++i) {
        const u64 ai = word(a, i);
        // Chosen so that adding u·m makes the lowest word zero, given that m is odd and mPrime is
        // -m^(-1) mod 2^32. That zero word is dropped in the inner loop, which divides t by 2^32
        // per pass and gives a·b·2^(-32n) in all.
        const uint32_t u = static_cast<uint32_t>((ai * b0 + t.w[0]) * mPrime);
        u64 c1 = 0, c2 = 0;
        for (int j = 0; j < n; ++j) {
            u64 p = ai * word(b, j) + t.w[j] + c1;
            c1 = p >> 32;
            u64 q = u64(u) * word(m, j) + static_cast<uint32_t>(p) + c2;
            c2 = q >> 32;
            if (j > 0) t.w[j - 1] = static_cast<uint32_t>(q);
        }
        u64 top = u64(t.w[n]) + c1 + c2;
        t.w[n - 1] = static_cast<uint32_t>(top);
        t.w[n] = t.w[n + 1] + static_cast<uint32_t>(top >> 32);
        t.w[n + 1] = 0;
    }
    Scratch<kLIntCapacity + 1> mw;
    for (int j = 0; j < n; ++j) mw.w[j] = static_cast<uint32_t>(word(m, j));
    mw.w[n] = 0;
    // For a and b below m, t is below 2m, so one subtraction is enough to reduce it.
    if (CmpMag(t.w, TrimLen(t.w, n + 1), mw.w, TrimLen(mw.w, n)) >= 0)
        SubMag(t.w, n + 1, mw.w, n, t.w);
    std::copy(t.w, t.w + n, r.Digits);
    // Keeps the full length n even when top words are zero, unlike SetMag. WordLength, and so
    // BigToBytes, counts those words.
    r.Length = n;
    r.Sign = 1;
}

bool BigModPow(const TLInt& base, const TLInt& exp, const TLInt& m, bool raiseOnCancel,
               TKvMathProgressFunc progressFunc, void* progressData, TLInt& r) {
    const int lm = MagLen(m), le = MagLen(exp), lb = MagLen(base);
    if (lm == 0) DivisionByZero();
    // Comes before the zero-exponent case, because everything is 0 mod 1, even x^0.
    if (lm == 1 && m.Digits[0] == 1) {
        BigSetZero(r);
        return true;
    }
    if (le == 0) {
        BigSetZero(r);
        r.Digits[0] = 1;
        return true;
    }
    bool done;
    if (m.Digits[0] & 1) {
        // One word over capacity because the engine writes whole 64-bit limbs: a modulus of 3
        // words produces 4. Being separate, it also leaves r untouched on cancel.
        Scratch<kLIntCapacity + 1> out;
        done = ModPowOdd(base.Digits, lb, exp.Digits, le, m.Digits, lm, progressFunc, progressData,
                         out.w);
        if (done) SetMag(r, out.w, lm, 1);
    } else {
        done = ModPowGeneric(base, exp, m, progressFunc, progressData, r);
    }
    // Without raiseOnCancel the false return is the sole sign of a cancel, and r then holds no
    // result.
    if (!done && raiseOnCancel) Canceled();
    return done;
}

void BigModPowSecret(const TLInt& base, const TLInt& exp, const TLInt& m, TLInt& r) {
    const int lm = MagLen(m), le = MagLen(exp), lb = MagLen(base);
    if (lm == 0) DivisionByZero();
    if ((m.Digits[0] & 1) == 0 || (lm == 1 && m.Digits[0] == 1)) {
        BigModPow(base, exp, m, true, nullptr, nullptr, r);
        return;
    }
    // At least the bit length of m, so a shorter exponent does not show in the run time; a longer
    // one raises the count so that no bit is lost. For a zero exponent the index is held at 0 and
    // the term is at most 0, so the modulus decides.
    const int expBits =
        std::max(BigBitCount(m), le * 32 - std::countl_zero(exp.Digits[std::max(le, 1) - 1]));
    Scratch<kLIntCapacity + 1> out;
    ModPowOddConstantTime(base.Digits, lb, exp.Digits, le, expBits, m.Digits, lm, out.w);
    SetMag(r, out.w, lm, 1);
}

void BigModPowSecretPair(const TLInt& base1, const TLInt& exp1, const TLInt& m1, const TLInt& base2,
                         const TLInt& exp2, const TLInt& m2, TLInt& r1, TLInt& r2) {
    const int lm1 = MagLen(m1), lm2 = MagLen(m2);
    // The paired kernel needs two odd moduli of equal word length that it supports. Otherwise the
    // two run one after the other, and r1 is written before the second inputs are read, so r1 must
    // not be one of them.
    if (lm1 != lm2 || !(m1.Digits[0] & 1) || !(m2.Digits[0] & 1) || !IfmaEngine::Takes(lm1)) {
        BigModPowSecret(base1, exp1, m1, r1);
        BigModPowSecret(base2, exp2, m2, r2);
        return;
    }
    const int le1 = MagLen(exp1), le2 = MagLen(exp2);
    auto expBits = [](const TLInt& m, const TLInt& e, int le) {
        return std::max(BigBitCount(m), le * 32 - std::countl_zero(e.Digits[std::max(le, 1) - 1]));
    };
    // One length for both ladders: the longer, so that neither exponent is cut.
    const int bits = std::max(expBits(m1, exp1, le1), expBits(m2, exp2, le2));
    Scratch<kLIntCapacity + 1> out1, out2;
    const LadderTerms terms[2] = {{base1.Digits, MagLen(base1), exp1.Digits, le1, out1.w},
                                  {base2.Digits, MagLen(base2), exp2.Digits, le2, out2.w}};
    IfmaEngine engine1(m1.Digits, lm1), engine2(m2.Digits, lm2);
    IfmaPair pair{engine1, engine2};
    FixedWindowLadder(pair, terms, bits);
    SetMag(r1, out1.w, lm1, 1);
    SetMag(r2, out2.w, lm2, 1);
}

// Applies to the calling thread alone. The trace is not owned here, so it must outlive its use;
// passing null turns recording off.
void BigSetModPowTrace(TBigModPowTrace* trace) { gModPowTrace = trace; }

bool BigIsProbablePrime(const TLInt& n, TKvMathProgressFunc progressFunc, void* progressData,
                        bool raiseOnCancel) {
    const int ln = MagLen(n);
    if (ln == 0 || (ln == 1 && n.Digits[0] < 2)) return false;
    for (int i = 0; i < kTrialDivisionPrimes; ++i) {
        // A number divisible by a listed prime is prime only if it is that prime. Since 2 is in
        // the list, whatever gets past this loop is odd.
        if (BigModWord(n, SmallPrimes()[i]) == 0) return ln == 1 && n.Digits[0] == SmallPrimes()[i];
    }
    TLIntPtr nm1 = BigCreate(), d = BigCreate(), a = BigCreate(), x = BigCreate(), t = BigCreate(),
             two = BigCreate();
    BigSubWord(n, 1, *nm1);
    nm1->Sign = 1;
    BigCopy(*d, *nm1);
    int s = 0;
    // Writes n - 1 as d·2^s with d odd; for n = 7681 that is 15·2^9.
    while (BigIsEven(*d)) {
        BigShrOne(*d);
        ++s;
    }
    two->Digits[0] = 2;
    for (int round = 0; round < kMillerRabinRounds; ++round) {
        if (ln == 1) {
            BigRandomWords(*t, 1);
            BigMod(*t, *nm1, *t);
            // t is from 0 to n - 2, so n - 1 - t is a base from 1 to n - 1.
            BigSub(*nm1, *t, *a);
            if (BigIsZero(*a)) BigCopy(*a, *nm1);
        } else {
            // Bases 0 and 1 prove nothing and 0 would fail a prime; draw again.
            do {
                // One word fewer than n, so the base is below n without a reduction.
                BigRandomWords(*a, ln - 1);
            } while (!BigGreater(*a, *two) && !BigEqual(*a, *two));
        }
        // A cancel without raiseOnCancel returns false, the same answer as for a composite, so a
        // caller that cancels must not read it as a verdict.
        if (!BigModPow(*a, *d, n, raiseOnCancel, progressFunc, progressData, *x)) return false;
        bool passed = (x->Length == 1 && x->Digits[0] == 1) || BigEqual(*x, *nm1);
        // Squares up to s - 1 more times looking for n - 1, since a prime must give either 1 at
        // the start or n - 1 somewhere along the chain.
        for (int j = 1; j < s && !passed; ++j) {
            BigMul(*x, *x, *t);
            BigMod(*t, n, *x);
            passed = BigEqual(*x, *nm1);
        }
        if (!passed) return false;
    }
    return true;
}

void BigRandomWords(TLInt& a, int n) {
    if (n > kLIntCapacity) TooLarge();
    n = std::max(n, 0);
    Scratch<kLIntCapacity> w;
    BigRandomFill(w.w, static_cast<size_t>(n) * 4);
    // The top random word can be zero, so the result has at most n words, not exactly n. For n <=
    // 0 it is zero.
    SetMag(a, w.w, n, 1);
}

void BigRandomBytes(TLInt& a, int k) {
    // The limit itself is refused here, although BigFromBytes accepts it.
    if (k >= kLIntMaxBytes) TooLarge();
    k = std::max(k, 0);
    std::array<uint8_t, kLIntMaxBytes> bytes;
    BigRandomFill(bytes.data(), static_cast<size_t>(k));
    BigFromBytes(a, bytes.data(), static_cast<size_t>(k));
    SecureWipe(bytes.data(), bytes.size());
}

void BigFromBytes(TLInt& a, const uint8_t* bytes, size_t count) {
    if (count == 0) {
        BigSetZero(a);
        return;
    }
    if (!bytes) throw EKorvaneError("Buffer cannot be empty");
    if (count > size_t(kLIntMaxBytes)) TooLarge();
    Scratch<kLIntCapacity> w;
    const int words = static_cast<int>((count + 3) / 4);
    std::fill(w.w, w.w + words, 0u);
    for (size_t i = 0; i < count; ++i) {
        const size_t pos = count - 1 - i;  // byte index from the least significant end
        // The bytes are big-endian. For 01 02 03 04 05, the first has pos 4 and goes to the bottom
        // of word 1, and the other four make word 0 = 0x02030405.
        w.w[pos / 4] |= uint32_t(bytes[i]) << (8 * (pos % 4));
    }
    SetMag(a, w.w, words, 1);
}

void BigFromBytes(TLInt& a, ByteView bytes) { BigFromBytes(a, bytes.data(), bytes.size()); }

namespace {

// Writes the words from the top, skipping the first `skip` bytes.
void WriteBytes(const TLInt& a, int len, size_t skip, uint8_t* buffer) {
    size_t out = 0;
    for (int i = len - 1; i >= 0; --i)
        for (int b = 3; b >= 0; --b) {
            if (skip) {
                --skip;
                continue;
            }
            buffer[out++] = static_cast<uint8_t>(a.Digits[i] >> (8 * b));
        }
}

int WordLength(const TLInt& a) {
    // The stored length, leading zero words included, and at least 1 so that an empty value is
    // written as one zero word.
    if (a.Length > kLIntCapacity) TooLarge();
    return std::max(a.Length, 1);
}

void ToBytes(const TLInt& a, uint8_t* buffer, size_t& size, bool minimal) {
    if (!buffer) throw EKorvaneError("Buffer cannot be empty");
    int len = WordLength(a);
    size_t skip = 0;
    if (minimal) {
        len = MagLen(a);
        // Counts whole zero bytes at the top: 0x00012345 has 15 leading zero bits, so one byte is
        // skipped and three are written. Zero gives no bytes at all in this form.
        skip = len ? static_cast<size_t>(std::countl_zero(a.Digits[len - 1]) / 8) : 0;
    }
    const size_t needed = static_cast<size_t>(len) * 4 - skip;
    // size is the buffer's capacity on entry and the bytes written on return. It is unchanged when
    // this raises. The sign is not written in either form.
    if (size < needed) throw EQoMathException("Output buffer too small");
    if (a.Length <= 0) {
        std::fill(buffer, buffer + needed, uint8_t(0));
    } else {
        WriteBytes(a, len, skip, buffer);
    }
    size = needed;
}

}  // namespace

void BigToBytes(const TLInt& a, uint8_t* buffer, size_t& size) { ToBytes(a, buffer, size, false); }

void BigToMinimalBytes(const TLInt& a, uint8_t* buffer, size_t& size) {
    ToBytes(a, buffer, size, true);
}

ByteArray BigToByteArray(const TLInt& a) {
    ByteArray out(static_cast<size_t>(WordLength(a)) * 4);
    size_t size = out.size();
    BigToBytes(a, out.data(), size);
    return out;
}

ByteArray BigToMinimalByteArray(const TLInt& a) {
    // Allocates for the full length, which bounds the minimal one, then shrinks to what was
    // written; zero yields an empty array.
    ByteArray out(static_cast<size_t>(WordLength(a)) * 4);
    size_t size = out.size();
    BigToMinimalBytes(a, out.data(), size);
    out.resize(size);
    return out;
}

void BigFromHex(TLInt& a, std::string_view text) {
    uint8_t sign = 1;
    if (!text.empty() && text.front() == '-') {
        sign = 0;
        text.remove_prefix(1);
    }
    while (!text.empty() && text.front() == '0') text.remove_prefix(1);
    // Leading zeros are gone by now, so only significant digits count towards the capacity. Empty
    // text, or a lone minus, gives zero.
    if (text.size() > size_t(kLIntCapacity) * 8) TooLarge();
    Scratch<kLIntCapacity> w;
    const int words = static_cast<int>((text.size() + 7) / 8);
    std::fill(w.w, w.w + words, 0u);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[text.size() - 1 - i];
        uint32_t v;
        if (c >= '0' && c <= '9')
            v = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            v = static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            v = static_cast<uint32_t>(c - 'A' + 10);
        else
            throw EConvertError("'" + std::string(text) + "' is not a valid hexadecimal number");
        // Eight digits fill a word, counted from the right: in 1ABCDEF01 the last eight make word
        // 0 and the leading 1 goes to word 1. a is stored after the loop, so a bad digit leaves it
        // unchanged.
        w.w[i / 8] |= v << (4 * (i % 8));
    }
    SetMag(a, w.w, words, sign);
}

std::string BigToHex(const TLInt& a) {
    static const char kDigits[] = "0123456789ABCDEF";
    const int len = WordLength(a);
    std::string text;
    if (a.Sign == 0 && !BigIsZero(a)) text += '-';
    for (int i = len - 1; i >= 0; --i) {
        const uint32_t v = a.Length <= 0 ? 0 : a.Digits[i];
        // Writes all eight digits of each stored word, so 255 becomes 000000FF; BigFromHex drops
        // such zeros again.
        for (int b = 7; b >= 0; --b) text += kDigits[(v >> (4 * b)) & 0xF];
    }
    return text;
}

}  // namespace tessary
