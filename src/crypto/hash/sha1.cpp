#include "crypto/hash/sha1.h"

#include <utility>

#include "crypto/cpu_features.h"
#include "crypto/hash/digest_blocks.h"

#if defined(__x86_64__) || defined(__i386__)
#define TESSARY_SHA_X86 1
#include <immintrin.h>
#endif

namespace tessary {

namespace {

using detail::LoadBE32;
using detail::Rotl32;

void CompressPortable(uint32_t* state, const uint8_t* block, size_t count) noexcept {
    for (; count != 0; --count, block += 64) {
        uint32_t w[80];
        for (int i = 0; i < 16; ++i) w[i] = LoadBE32(block + 4 * i);
        // Each word depends on earlier ones only, so the array fills in ascending order: w[16]
        // comes from w[13], w[8], w[2] and w[0].
        for (int i = 16; i < 80; ++i) w[i] = Rotl32(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
        for (int i = 0; i < 80; ++i) {
            uint32_t f, k;
            if (i < 20) {
                f = (b & c) | (~b & d);
                k = 0x5a827999;
            } else if (i < 40) {
                f = b ^ c ^ d;
                k = 0x6ed9eba1;
            } else if (i < 60) {
                // Majority: a result bit is 1 when at least two of b, c and d have it set.
                f = (b & c) | (b & d) | (c & d);
                k = 0x8f1bbcdc;
            } else {
                f = b ^ c ^ d;
                k = 0xca62c1d6;
            }
            // t needs the old a and e, so it is computed before the variables shift; the shift
            // then runs from e back to a so that no value is overwritten before it is copied.
            const uint32_t t = Rotl32(a, 5) + f + e + k + w[i];
            e = d;
            d = c;
            c = Rotl32(b, 30);
            b = a;
            a = t;
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
    }
}

#ifdef TESSARY_SHA_X86

// Enables these instructions for the marked functions alone, so the rest of the file still runs on
// processors without them. The inlined helpers carry the same target as their caller.
#define TESSARY_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// One group of four rounds. The message words live in m[0..3] in rotation: group G consumes
// m[G % 4] and prepares the words of groups G+1 to G+3 with the schedule instructions.
template <int G>
TESSARY_SHA_TARGET __attribute__((always_inline)) inline void Sha1Group(
    __m128i (&m)[4], __m128i& e0, __m128i& e1, __m128i& abcd, const uint8_t* block, __m128i mask) {
    if constexpr (G < 4)
        m[G] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * G)),
                                mask);
    // e0 and e1 trade places in every group: one feeds the current rounds, the other keeps abcd
    // for the next group's E.
    __m128i& cur = (G % 2 == 0) ? e0 : e1;
    __m128i& other = (G % 2 == 0) ? e1 : e0;
    // The first E comes straight from the state and is only added; later ones are an earlier A,
    // which sha1nexte rotates by 30 before adding.
    if constexpr (G == 0)
        cur = _mm_add_epi32(cur, m[0]);
    else
        cur = _mm_sha1nexte_epu32(cur, m[G % 4]);
    // Must precede the rounds below, which overwrite abcd.
    other = abcd;
    // Last of three schedule steps. The words of group 4, for example, are built in m[0]: msg1 in
    // group 1, the xor in group 2 and msg2 here in group 3.
    if constexpr (G >= 3 && G <= 18) m[(G + 1) % 4] = _mm_sha1msg2_epu32(m[(G + 1) % 4], m[G % 4]);
    // G / 5 selects the round function and constant, which change every 20 rounds: group 7 (rounds
    // 28 to 31) uses 1.
    abcd = _mm_sha1rnds4_epu32(abcd, cur, G / 5);
    if constexpr (G >= 1 && G <= 16) m[(G + 3) % 4] = _mm_sha1msg1_epu32(m[(G + 3) % 4], m[G % 4]);
    if constexpr (G >= 2 && G <= 17) m[(G + 2) % 4] = _mm_xor_si128(m[(G + 2) % 4], m[G % 4]);
}

template <int... G>
TESSARY_SHA_TARGET __attribute__((always_inline)) inline void Sha1Rounds(
    std::integer_sequence<int, G...>, __m128i (&m)[4], __m128i& e0, __m128i& e1, __m128i& abcd,
    const uint8_t* block, __m128i mask) {
    (Sha1Group<G>(m, e0, e1, abcd, block, mask), ...);
}

TESSARY_SHA_TARGET void CompressShaNi(uint32_t* state, const uint8_t* block,
                                      size_t count) noexcept {
    // Reverses all 16 bytes, which makes the words big-endian and puts the first one in the top
    // lane, where the instructions expect it.
    const __m128i mask = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    __m128i abcd =
        _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1b);
    __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
    for (; count != 0; --count, block += 64) {
        const __m128i abcdSave = abcd;
        const __m128i e0Save = e0;
        __m128i m[4];
        __m128i e1;
        Sha1Rounds(std::make_integer_sequence<int, 20>{}, m, e0, e1, abcd, block, mask);
        // e0 holds abcd from before the last group, so this rotates its A into the final E and
        // adds the saved one. The lower lanes stay zero, as group 0 of the next block requires.
        e0 = _mm_sha1nexte_epu32(e0, e0Save);
        abcd = _mm_add_epi32(abcd, abcdSave);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1b));
    state[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

#endif

void Compress(uint32_t* state, const uint8_t* block, size_t count) noexcept {
#ifdef TESSARY_SHA_X86
    // The SHA code may run only after this check, since its instructions fault on a processor that
    // lacks them.
    if (UseShaExtensions()) return CompressShaNi(state, block, count);
#endif
    CompressPortable(state, block, count);
}

}  // namespace

constexpr uint32_t kInitial[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};

void TSHA1Context::Init() noexcept { Start(kInitial); }

void TSHA1Context::Update(const uint8_t* data, size_t len) noexcept { Feed(data, len, Compress); }

void TSHA1Context::CompressBlocks(uint32_t* state, const uint8_t* blocks, size_t count) noexcept {
    Compress(state, blocks, count);
}

void TSHA1Context::Finish(uint8_t* digest) noexcept { Complete(digest, 5, Compress); }

}  // namespace tessary
