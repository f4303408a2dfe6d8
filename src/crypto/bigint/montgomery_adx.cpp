// Montgomery multiplication and squaring with MULX, ADCX and ADOX.
//
// MULX multiplies without touching the flags, ADCX carries through CF only and ADOX through OF
// only, so a row a·x can be added into t on two chains at once: CF adds the low halves into t,
// OF adds each high half into the next limb. Rows are unrolled by the assembler (.rept) for a
// limb count fixed at compile time; no branch and no address depends on the operands.
#include "crypto/bigint/montgomery_adx.h"

#include <utility>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TESSARY_MONT_ADX 1
#else
#define TESSARY_MONT_ADX 0
#endif

namespace tessary {

#if TESSARY_MONT_ADX

namespace {

using u64 = MontLimb;

#define TESSARY_ADX_TARGET __attribute__((target("bmi2,adx")))

// t[0..2k-1] += SRC[0..2k-1]·rdx on the two chains, k = %[half]; when the immediate operand
// ADD is 0, t is written rather than added to (its old limbs are not read). h1 holds the high
// half carried into t[0] (zero on entry, set by the xor that also clears CF and OF) and, at the
// end, the high half that belongs to t[2k].
#define TESSARY_ADX_PAIRS(SRC, ADD)   \
    ".set .Ltsy_o, 0\n\t"             \
    ".rept %c[half]\n\t"              \
    "mulx .Ltsy_o(%[" SRC             \
    "]), %[lo], %[h0]\n\t"            \
    ".if %c[" ADD                     \
    "]\n\t"                           \
    "adcx .Ltsy_o(%[t]), %[lo]\n\t"   \
    ".endif\n\t"                      \
    "adox %[h1], %[lo]\n\t"           \
    "movq %[lo], .Ltsy_o(%[t])\n\t"   \
    "mulx .Ltsy_o+8(%[" SRC           \
    "]), %[lo], %[h1]\n\t"            \
    ".if %c[" ADD                     \
    "]\n\t"                           \
    "adcx .Ltsy_o+8(%[t]), %[lo]\n\t" \
    ".endif\n\t"                      \
    "adox %[h0], %[lo]\n\t"           \
    "movq %[lo], .Ltsy_o+8(%[t])\n\t" \
    ".set .Ltsy_o, .Ltsy_o+16\n\t"    \
    ".endr\n\t"

// One step of the interleaved (CIOS) product: t += a·bi, then t += q·m with q chosen so that
// t[0] becomes zero; the caller then moves t one limb up instead of shifting it down. t holds
// n + 2 limbs: t[n + 1] is not read, and the first step reads nothing of t (a fill of t costs
// more than the step itself saves).
template <int NC, bool First>
TESSARY_ADX_TARGET inline void MulRow(const u64* a, u64 bi, const u64* m, u64 m0inv, u64* t) {
    u64 lo, h0, h1, z;
    __asm__ volatile(
        "xorl %k[z], %k[z]\n\t"
        "xorl %k[h1], %k[h1]\n\t" TESSARY_ADX_PAIRS("a", "adda")
        // t[n] takes the last high half and both chains, t[n + 1] what they carry out.
        ".if %c[adda]\n\t"
        "movq %c[n8](%[t]), %[lo]\n\t"
        "adcx %[z], %[lo]\n\t"
        "adox %[h1], %[lo]\n\t"
        "movq %[lo], %c[n8](%[t])\n\t"
        "movl $0, %k[lo]\n\t"
        "adcx %[z], %[lo]\n\t"
        "adox %[z], %[lo]\n\t"
        "movq %[lo], %c[n8]+8(%[t])\n\t"
        ".else\n\t"
        "movl $0, %k[lo]\n\t"
        "adox %[h1], %[lo]\n\t"
        "movq %[lo], %c[n8](%[t])\n\t"
        "movq %[z], %c[n8]+8(%[t])\n\t"
        ".endif\n\t"
        "movq (%[t]), %%rdx\n\t"
        "imulq %[minv], %%rdx\n\t"
        "xorl %k[h1], %k[h1]\n\t" TESSARY_ADX_PAIRS("m", "addm")
        "movq %c[n8](%[t]), %[lo]\n\t"
        "adcx %[z], %[lo]\n\t"
        "adox %[h1], %[lo]\n\t"
        "movq %[lo], %c[n8](%[t])\n\t"
        "movq %c[n8]+8(%[t]), %[lo]\n\t"
        "adcx %[z], %[lo]\n\t"
        "adox %[z], %[lo]\n\t"
        "movq %[lo], %c[n8]+8(%[t])\n\t"
        : "+d"(bi), [lo] "=&r"(lo), [h0] "=&r"(h0), [h1] "=&r"(h1), [z] "=&r"(z)
        : [a] "r"(a), [m] "r"(m), [t] "r"(t), [minv] "r"(m0inv), [half] "i"(NC / 2),
          [n8] "i"(NC * 8), [adda] "i"(First ? 0 : 1), [addm] "i"(1)
        : "cc", "memory");
}

template <int NC>
TESSARY_ADX_TARGET void MulAdx(const u64* a, const u64* b, const u64* m, u64 m0inv, int, u64* t,
                               u64* r) {
    MulRow<NC, true>(a, b[0], m, m0inv, t);
    for (int i = 1; i < NC; ++i) MulRow<NC, false>(a, b[i], m, m0inv, t + i);
    MontFinalSubtract(t + NC, t[2 * NC], m, NC, r);
}

// t[0..L-1] += a[0..L-1]·ai (t[0..L-1] = a·ai for the first row) and t[L] = the carry out;
// t[L] is not read.
template <int L, bool First>
TESSARY_ADX_TARGET inline void SquareRow(const u64* a, u64 ai, u64* t) {
    u64 lo, h0, h1, z;
    __asm__ volatile(
        "xorl %k[z], %k[z]\n\t"
        "xorl %k[h1], %k[h1]\n\t" TESSARY_ADX_PAIRS("a", "add")
        ".if %c[odd]\n\t"
        "mulx .Ltsy_o(%[a]), %[lo], %[h0]\n\t"
        ".if %c[add]\n\t"
        "adcx .Ltsy_o(%[t]), %[lo]\n\t"
        ".endif\n\t"
        "adox %[h1], %[lo]\n\t"
        "movq %[lo], .Ltsy_o(%[t])\n\t"
        "movq %[h0], %[h1]\n\t"
        ".endif\n\t"
        "movl $0, %k[lo]\n\t"
        "adcx %[z], %[lo]\n\t"
        "adox %[h1], %[lo]\n\t"
        "movq %[lo], %c[l8](%[t])\n\t"
        : "+d"(ai), [lo] "=&r"(lo), [h0] "=&r"(h0), [h1] "=&r"(h1), [z] "=&r"(z)
        : [a] "r"(a), [t] "r"(t), [half] "i"(L / 2), [odd] "i"(L % 2), [l8] "i"(L * 8),
          [add] "i"(First ? 0 : 1)
        : "cc", "memory");
}

// The cross products a[i]·a[j] for i < j, row i going into t from limb 2i + 1.
template <int NC, int... I>
TESSARY_ADX_TARGET inline void CrossProducts(const u64* a, u64* t,
                                             std::integer_sequence<int, I...>) {
    (SquareRow<NC - 1 - I, I == 0>(a + I + 1, a[I], t + 2 * I + 1), ...);
}

// t = 2t + the squares a[i]² at limb 2i: CF carries the doubling, OF the squares.
template <int NC>
TESSARY_ADX_TARGET inline void DoubleAddSquares(const u64* a, u64* t) {
    u64 lo, hi, x, z;
    __asm__ volatile(
        "xorl %k[z], %k[z]\n\t"
        ".set .Ltsy_a, 0\n\t"
        ".set .Ltsy_t, 0\n\t"
        ".rept %c[n]\n\t"
        "movq .Ltsy_a(%[a]), %%rdx\n\t"
        "mulx %%rdx, %[lo], %[hi]\n\t"
        "movq .Ltsy_t(%[t]), %[x]\n\t"
        "adcx %[x], %[x]\n\t"
        "adox %[lo], %[x]\n\t"
        "movq %[x], .Ltsy_t(%[t])\n\t"
        "movq .Ltsy_t+8(%[t]), %[x]\n\t"
        "adcx %[x], %[x]\n\t"
        "adox %[hi], %[x]\n\t"
        "movq %[x], .Ltsy_t+8(%[t])\n\t"
        ".set .Ltsy_a, .Ltsy_a+8\n\t"
        ".set .Ltsy_t, .Ltsy_t+16\n\t"
        ".endr\n\t"
        : [lo] "=&r"(lo), [hi] "=&r"(hi), [x] "=&r"(x), [z] "=&r"(z)
        : [a] "r"(a), [t] "r"(t), [n] "i"(NC)
        : "rdx", "cc", "memory");
}

// One step of the reduction of a 2n-limb t: t += q·m with t[0] becoming zero. The carry out of
// t[n] is deferred to the next step's t[n] through extra (it never exceeds one).
template <int NC>
TESSARY_ADX_TARGET inline void RedcRow(const u64* m, u64 m0inv, u64* t, u64& extra) {
    u64 lo, h0, h1, z;
    __asm__ volatile(
        "movq (%[t]), %%rdx\n\t"
        "imulq %[minv], %%rdx\n\t"
        "xorl %k[z], %k[z]\n\t"
        "xorl %k[h1], %k[h1]\n\t" TESSARY_ADX_PAIRS("m", "add")
        "movq %c[n8](%[t]), %[lo]\n\t"
        "adcx %[h1], %[lo]\n\t"
        "adox %[extra], %[lo]\n\t"
        "movq %[lo], %c[n8](%[t])\n\t"
        "movl $0, %k[extra]\n\t"
        "adcx %[z], %[extra]\n\t"
        "adox %[z], %[extra]\n\t"
        : [extra] "+r"(extra), [lo] "=&r"(lo), [h0] "=&r"(h0), [h1] "=&r"(h1), [z] "=&r"(z)
        : [m] "r"(m), [t] "r"(t), [minv] "r"(m0inv), [half] "i"(NC / 2), [n8] "i"(NC * 8),
          [add] "i"(1)
        : "rdx", "cc", "memory");
}

template <int NC>
TESSARY_ADX_TARGET void SqrAdx(const u64* a, const u64* m, u64 m0inv, int, u64* t, u64* r) {
    // The first row writes t[1..n]; each later one adds into limbs the row before wrote and
    // writes the next limb up. t[0] and t[2n - 1] stay outside every row.
    t[0] = 0;
    t[2 * NC - 1] = 0;
    CrossProducts<NC>(a, t, std::make_integer_sequence<int, NC - 1>());
    DoubleAddSquares<NC>(a, t);
    u64 extra = 0;
    for (int i = 0; i < NC; ++i) RedcRow<NC>(m, m0inv, t + i, extra);
    MontFinalSubtract(t + NC, extra, m, NC, r);
}

// r = a²·2^(-64n) mod m through the product, for sizes whose unrolled cross products would
// outgrow the instruction caches.
template <int NC>
TESSARY_ADX_TARGET void SqrByMulAdx(const u64* a, const u64* m, u64 m0inv, int n, u64* t, u64* r) {
    MulAdx<NC>(a, a, m, m0inv, n, t, r);
}

template <int NC>
MontKernels Adx() {
    static_assert(NC % 2 == 0 && NC >= 2, "rows are unrolled by pairs of limbs");
    if constexpr (NC <= 32) {
        return {&MulAdx<NC>, &SqrAdx<NC>};
    } else {
        return {&MulAdx<NC>, &SqrByMulAdx<NC>};
    }
}

}  // namespace

MontKernels MontAdxKernels(int n) {
    return MontKernelsForSize(n, []<int NC>() -> MontKernels {
        if constexpr (NC == 0) {
            return {};
        } else {
            return Adx<NC>();
        }
    });
}

#else

MontKernels MontAdxKernels(int) { return {}; }

#endif

}  // namespace tessary
