#include "crypto/hash/sha512_avx2.h"

#ifdef TESSARY_SHA512_AVX2

#include <immintrin.h>

#include <utility>

#define TESSARY_AVX2_TARGET __attribute__((target("avx2,bmi,bmi2")))
#define TESSARY_AVX2_INLINE TESSARY_AVX2_TARGET __attribute__((always_inline)) inline

namespace tessary::detail {

namespace {

// The schedule words W+K of two blocks, as the vector steps store them: words t and t+1 of the
// first block at 4*(t/2), those of the second block two slots further.
struct TWordPairs {
    alignas(32) uint64_t Slot[160];

    static constexpr size_t First(int t) { return 4 * (t / 2) + (t & 1); }
    static constexpr size_t Second(int t) { return First(t) + 2; }
};

// Stores W+K for the scalar rounds. The empty asm makes the compiler take the stored words as
// changed, so that the rounds read them from memory (one load folded into an add) rather than
// extract them from vector registers.
TESSARY_AVX2_INLINE void StoreWords(uint64_t* at, __m256i words) {
    auto* slot = reinterpret_cast<__m256i*>(at);
    _mm256_store_si256(slot, words);
    __asm__("" : "+m"(*slot));
}

TESSARY_AVX2_INLINE uint64_t Ror(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// One round with the working variables in their rotated roles: only d and h change. bc carries
// b^c in and leaves a^b, which is the next round's b^c, for the majority function.
TESSARY_AVX2_INLINE void Round(uint64_t a, uint64_t b, uint64_t& d, uint64_t e, uint64_t f,
                               uint64_t g, uint64_t& h, uint64_t& bc, uint64_t kw) {
    const uint64_t t1 = h + kw + ((e & f) ^ (~e & g)) + (Ror(e, 14) ^ Ror(e, 18) ^ Ror(e, 41));
    d += t1;
    const uint64_t ab = a ^ b;
    h = t1 + (Ror(a, 28) ^ Ror(a, 34) ^ Ror(a, 39)) + (b ^ (ab & bc));
    bc = ab;
}

TESSARY_AVX2_INLINE __m256i Ror(__m256i x, int n) {
    return _mm256_or_si256(_mm256_srli_epi64(x, n), _mm256_slli_epi64(x, 64 - n));
}

// sigma0: rotations by 1 and 8 (a byte shuffle) and a shift by 7.
TESSARY_AVX2_INLINE __m256i SmallSigma0(__m256i x, __m256i ror8) {
    return _mm256_xor_si256(_mm256_xor_si256(Ror(x, 1), _mm256_shuffle_epi8(x, ror8)),
                            _mm256_srli_epi64(x, 7));
}

// sigma1: rotations by 19 and 61 and a shift by 6.
TESSARY_AVX2_INLINE __m256i SmallSigma1(__m256i x) {
    return _mm256_xor_si256(_mm256_xor_si256(Ror(x, 19), Ror(x, 61)), _mm256_srli_epi64(x, 6));
}

// Round T with the working variables in their roles: variable v[i] plays the role i+T (mod 8).
template <int T>
TESSARY_AVX2_INLINE void RoundAt(uint64_t (&v)[8], uint64_t& bc, uint64_t kw) {
    Round(v[(0 - T) & 7], v[(1 - T) & 7], v[(3 - T) & 7], v[(4 - T) & 7], v[(5 - T) & 7],
          v[(6 - T) & 7], v[(7 - T) & 7], bc, kw);
}

// Each vector holds two consecutive schedule words of the first block in its low half and the
// same two words of the second block in its high half, x[j] the last sixteen words in rotation.
// Step J of a group of sixteen rounds replaces x[J] by the two words sixteen further on and
// stores them with their constants; slots and k point at the group's first words.
template <int J>
TESSARY_AVX2_INLINE void ScheduleStep(__m256i (&x)[8], uint64_t* slots, const uint64_t* k,
                                      __m256i ror8) {
    const __m256i w15 = _mm256_alignr_epi8(x[(J + 1) & 7], x[J], 8);
    const __m256i w7 = _mm256_alignr_epi8(x[(J + 5) & 7], x[(J + 4) & 7], 8);
    x[J] = _mm256_add_epi64(_mm256_add_epi64(x[J], SmallSigma0(w15, ror8)),
                            _mm256_add_epi64(w7, SmallSigma1(x[(J + 7) & 7])));
    const __m256i kk = _mm256_broadcastsi128_si256(
        _mm_load_si128(reinterpret_cast<const __m128i*>(k + 16 + 2 * J)));
    StoreWords(slots + TWordPairs::First(16 + 2 * J), _mm256_add_epi64(x[J], kk));
}

// Loads the sixteen words of both blocks (big-endian) and stores the first sixteen W+K.
TESSARY_AVX2_INLINE void LoadBlocks(__m256i (&x)[8], const uint8_t* first, const uint8_t* second,
                                    TWordPairs& w) {
    const __m256i swap = _mm256_set_epi64x(0x08090a0b0c0d0e0f, 0x0001020304050607,
                                           0x08090a0b0c0d0e0f, 0x0001020304050607);
    for (int j = 0; j < 8; ++j) {
        const __m256i both = _mm256_inserti128_si256(
            _mm256_castsi128_si256(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + 16 * j))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(second + 16 * j)), 1);
        x[j] = _mm256_shuffle_epi8(both, swap);
        const __m256i k = _mm256_broadcastsi128_si256(
            _mm_load_si128(reinterpret_cast<const __m128i*>(kSha512K + 2 * j)));
        StoreWords(w.Slot + 4 * j, _mm256_add_epi64(x[j], k));
    }
}

// Rounds 2P and 2P+1 of a group of the first block, then (if asked) schedule step P.
template <bool Schedule, int P>
TESSARY_AVX2_INLINE void FirstBlockPair(uint64_t (&v)[8], uint64_t& bc, __m256i (&x)[8],
                                        uint64_t* slots, const uint64_t* k, __m256i ror8) {
    RoundAt<2 * P>(v, bc, slots[TWordPairs::First(2 * P)]);
    RoundAt<2 * P + 1>(v, bc, slots[TWordPairs::First(2 * P + 1)]);
    if constexpr (Schedule) ScheduleStep<P>(x, slots, k, ror8);
}

template <bool Schedule, int... P>
TESSARY_AVX2_INLINE void FirstBlockGroup(std::integer_sequence<int, P...>, uint64_t (&v)[8],
                                         uint64_t& bc, __m256i (&x)[8], uint64_t* slots,
                                         const uint64_t* k, __m256i ror8) {
    (FirstBlockPair<Schedule, P>(v, bc, x, slots, k, ror8), ...);
}

// The first block's rounds, in five groups of sixteen: the first four also schedule the words
// of the next group. The groups run in a loop rather than unrolled, which keeps the code within
// the processor's decoded-instruction cache.
TESSARY_AVX2_INLINE void FirstBlockRounds(uint64_t (&v)[8], __m256i (&x)[8], TWordPairs& w,
                                          __m256i ror8) {
    uint64_t bc = v[1] ^ v[2];
    uint64_t* slots = w.Slot;
    const uint64_t* k = kSha512K;
    for (int group = 0; group < 4; ++group, slots += 32, k += 16)
        FirstBlockGroup<true>(std::make_integer_sequence<int, 8>{}, v, bc, x, slots, k, ror8);
    FirstBlockGroup<false>(std::make_integer_sequence<int, 8>{}, v, bc, x, slots, k, ror8);
}

template <int... T>
TESSARY_AVX2_INLINE void SecondBlockGroup(std::integer_sequence<int, T...>, uint64_t (&v)[8],
                                          uint64_t& bc, const uint64_t* slots) {
    (RoundAt<T>(v, bc, slots[TWordPairs::Second(T)]), ...);
}

// The second block's rounds, on the words the first block's pass stored.
TESSARY_AVX2_INLINE void SecondBlockRounds(uint64_t (&v)[8], const TWordPairs& w) {
    uint64_t bc = v[1] ^ v[2];
    for (const uint64_t* slots = w.Slot; slots != w.Slot + 160; slots += 32)
        SecondBlockGroup(std::make_integer_sequence<int, 16>{}, v, bc, slots);
}

TESSARY_AVX2_INLINE void AddState(uint64_t* state, const uint64_t (&v)[8]) {
    for (int i = 0; i < 8; ++i) state[i] += v[i];
}

}  // namespace

TESSARY_AVX2_TARGET void Sha512CompressAvx2(uint64_t* state, const uint8_t* blocks,
                                            size_t count) noexcept {
    const __m256i ror8 = _mm256_set_epi64x(0x080f0e0d0c0b0a09, 0x0007060504030201,
                                           0x080f0e0d0c0b0a09, 0x0007060504030201);
    TWordPairs w;
    while (count != 0) {
        // A lone last block is scheduled beside a copy of itself.
        const bool pair = count >= 2;
        __m256i x[8];
        LoadBlocks(x, blocks, pair ? blocks + 128 : blocks, w);
        uint64_t v[8];
        for (int i = 0; i < 8; ++i) v[i] = state[i];
        FirstBlockRounds(v, x, w, ror8);
        AddState(state, v);
        if (!pair) break;
        for (int i = 0; i < 8; ++i) v[i] = state[i];
        SecondBlockRounds(v, w);
        AddState(state, v);
        blocks += 256;
        count -= 2;
    }
}

}  // namespace tessary::detail

#endif
