#include "crypto/hash/sha256.h"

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
using detail::Rotr32;

// The alignment is required by the aligned 16-byte loads in Sha256Group, which step through the
// table four constants at a time.
alignas(16) constexpr uint32_t kK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// One round that changes only d, which becomes the new e, and h, which becomes the new a. The
// caller rotates the arguments instead of moving values. It reads w from the enclosing scope and
// evaluates its arguments several times, so pass plain variables and an index without side
// effects.
#define TESSARY_SHA256_ROUND(a, b, c, d, e, f, g, h, i)                                     \
    do {                                                                                    \
        const uint32_t t1 = h + (Rotr32(e, 6) ^ Rotr32(e, 11) ^ Rotr32(e, 25)) +            \
                            ((e & f) ^ (~e & g)) + kK[i] + w[i];                            \
        const uint32_t t2 =                                                                 \
            (Rotr32(a, 2) ^ Rotr32(a, 13) ^ Rotr32(a, 22)) + ((a & b) ^ (a & c) ^ (b & c)); \
        d += t1;                                                                            \
        h = t1 + t2;                                                                        \
    } while (0)

void CompressPortable(uint32_t* state, const uint8_t* block, size_t count) noexcept {
    for (; count != 0; --count, block += 64) {
        uint32_t w[64];
        for (int i = 0; i < 16; ++i) w[i] = LoadBE32(block + 4 * i);
        // Expands the 16 message words to 64 before the rounds start; w[16], for example, is built
        // from w[0], w[1], w[9] and w[14].
        for (int i = 16; i < 64; ++i) {
            // The third term of s0 and s1 is a plain shift, not a rotation, so its top bits are
            // zero.
            const uint32_t s0 = Rotr32(w[i - 15], 7) ^ Rotr32(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = Rotr32(w[i - 2], 17) ^ Rotr32(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        // After eight rounds every variable is back in its first role, so the loop body repeats
        // unchanged.
        for (int i = 0; i < 64; i += 8) {
            TESSARY_SHA256_ROUND(a, b, c, d, e, f, g, h, i);
            // h now holds the new a, so it moves to the front and the others slide one place
            // along.
            TESSARY_SHA256_ROUND(h, a, b, c, d, e, f, g, i + 1);
            TESSARY_SHA256_ROUND(g, h, a, b, c, d, e, f, i + 2);
            TESSARY_SHA256_ROUND(f, g, h, a, b, c, d, e, i + 3);
            TESSARY_SHA256_ROUND(e, f, g, h, a, b, c, d, i + 4);
            TESSARY_SHA256_ROUND(d, e, f, g, h, a, b, c, i + 5);
            TESSARY_SHA256_ROUND(c, d, e, f, g, h, a, b, i + 6);
            TESSARY_SHA256_ROUND(b, c, d, e, f, g, h, a, i + 7);
        }
        // Adds the working variables to the state from before the block, modulo 2^32, which gives
        // the next block its starting state.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

#undef TESSARY_SHA256_ROUND

#ifdef TESSARY_SHA_X86

// Limits the extra instruction sets to the marked functions, so the portable path and the dispatch
// stay usable on processors without them.
#define TESSARY_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// One group of four rounds. The message words live in m[0..3] in rotation: group G consumes
// m[G % 4] and prepares the words of later groups with the schedule instructions.
template <int G>
TESSARY_SHA_TARGET __attribute__((always_inline)) inline void Sha256Group(
    __m128i (&m)[4], __m128i& state0, __m128i& state1, const uint8_t* block, __m128i mask) {
    // Only the first four groups read the block, 16 bytes each and at any alignment; later groups
    // find their words already computed in m.
    if constexpr (G < 4)
        m[G] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * G)),
                                mask);
    // Adds the constants for rounds 4G to 4G+3; group 5 takes kK[20] to kK[23].
    __m128i msg =
        _mm_add_epi32(m[G % 4], _mm_load_si128(reinterpret_cast<const __m128i*>(kK + 4 * G)));
    // Two rounds using the low two words of msg. The result is the new ABEF, stored over the old
    // CDGH, while the old ABEF in state0 now serves as CDGH; the second pair of rounds swaps the
    // two back.
    state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
    // The words of group G+1 need those of G-1 before the schedule step below changes them.
    if constexpr (G >= 3 && G <= 14) {
        // This slot already holds w[t-16] plus the msg1 part. The alignr adds w[t-7]: in group 3,
        // for words 16 to 19, it takes words 9 to 11 from m[2] and word 12 from m[3].
        __m128i& next = m[(G + 1) % 4];
        next = _mm_add_epi32(next, _mm_alignr_epi8(m[G % 4], m[(G + 3) % 4], 4));
        // Adds the part that depends on w[t-2]; for the upper two words those are the lower two
        // that the same instruction has just produced.
        next = _mm_sha256msg2_epu32(next, m[G % 4]);
    }
    // Brings the upper two words down, because the round instruction reads only the low half.
    msg = _mm_shuffle_epi32(msg, 0x0e);
    state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
    // Starts the words of group G+3 in the slot of group G-1, whose words are no longer needed:
    // group 1 starts m[0] for group 4. Groups past 12 would prepare words beyond the 64 rounds.
    if constexpr (G >= 1 && G <= 12)
        m[(G + 3) % 4] = _mm_sha256msg1_epu32(m[(G + 3) % 4], m[G % 4]);
}

// The comma fold runs the groups strictly in order, with G known at compile time so that each
// group keeps only its own steps.
template <int... G>
TESSARY_SHA_TARGET __attribute__((always_inline)) inline void Sha256Rounds(
    std::integer_sequence<int, G...>, __m128i (&m)[4], __m128i& state0, __m128i& state1,
    const uint8_t* block, __m128i mask) {
    (Sha256Group<G>(m, state0, state1, block, mask), ...);
}

TESSARY_SHA_TARGET void CompressShaNi(uint32_t* state, const uint8_t* block,
                                      size_t count) noexcept {
    // Reverses the bytes within each 32-bit word and leaves the word order alone.
    const __m128i mask = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    // The instructions want the state as ABEF and CDGH.
    __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xb1);
    __m128i state1 =
        _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1b);
    // From the lowest lane up, tmp is b, a, d, c and state1 is h, g, f, e. This yields f, e, b, a,
    // and the blend below h, g, d, c. It must come first, because the blend overwrites the e and f
    // it needs.
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);
    state1 = _mm_blend_epi16(state1, tmp, 0xf0);
    for (; count != 0; --count, block += 64) {
        const __m128i save0 = state0;
        const __m128i save1 = state1;
        __m128i m[4];
        // Sixteen groups of four make the 64 rounds; the state stays in its packed order from
        // block to block and is unpacked once, after the loop.
        Sha256Rounds(std::make_integer_sequence<int, 16>{}, m, state0, state1, block, mask);
        state0 = _mm_add_epi32(state0, save0);
        state1 = _mm_add_epi32(state1, save1);
    }
    // Undoes the packing: tmp becomes a, b, e, f and state1 becomes g, h, c, d, from which the
    // blend takes a to d and the alignr e to h.
    tmp = _mm_shuffle_epi32(state0, 0x1b);
    state1 = _mm_shuffle_epi32(state1, 0xb1);
    state0 = _mm_blend_epi16(tmp, state1, 0xf0);
    state1 = _mm_alignr_epi8(state1, tmp, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), state1);
}

#endif

void Compress(uint32_t* state, const uint8_t* block, size_t count) noexcept {
#ifdef TESSARY_SHA_X86
    // Checked before any SHA instruction is reached, since those fault on a processor without
    // them.
    if (UseShaExtensions()) return CompressShaNi(state, block, count);
#endif
    CompressPortable(state, block, count);
}

}  // namespace

constexpr uint32_t kInitial256[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
constexpr uint32_t kInitial224[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                                     0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};

void TSHA256Context::Init256() noexcept { Start(kInitial256); }

void TSHA256Context::Init224() noexcept { Start(kInitial224); }

void TSHA256Context::Update(const uint8_t* data, size_t len) noexcept { Feed(data, len, Compress); }

void TSHA256Context::CompressBlocks(uint32_t* state, const uint8_t* blocks, size_t count) noexcept {
    Compress(state, blocks, count);
}

// Writes eight words whichever Init was used, so the buffer needs 32 bytes for SHA-224 as well.
void TSHA256Context::Finish(uint8_t* digest32) noexcept { Complete(digest32, 8, Compress); }

}  // namespace tessary
