/*
 * Folds 64-byte blocks into a four-word state, 64 steps to a block. Init loads the start words,
 * Update hands its input to Feed and Finish hands the output buffer to Complete; both are
 * inherited from the shared digest state and take Compress as their block function. Init must come
 * before the first Update, because Compress adds onto whatever the state already holds.
 */
#include "crypto/hash/md5.h"

#include "crypto/hash/digest_blocks.h"

namespace tessary {

namespace {

using detail::LoadLE32;
using detail::Rotl32;

// One constant per step, indexed by the step number itself, while the message word index is
// permuted from the second group of 16 steps on.
constexpr uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
// One step per auxiliary function, with the variables passed in their rotated roles: only a
// changes, so nothing is shifted between steps.
template <int S>
inline void StepF(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t xt) noexcept {
    // The expression d ^ (b & (c ^ d)) yields the bit of c where b is 1 and the bit of d where b
    // is 0, without computing ~b.
    a = b + Rotl32(a + (d ^ (b & (c ^ d))) + xt, S);
}
// G = (b & d) | (c & ~d): the two parts share no bit, so they may be added, and the part that
// does not wait for b (the previous step's result) is added first.
template <int S>
inline void StepG(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t xt) noexcept {
    a = b + Rotl32(a + xt + (c & ~d) + (b & d), S);
}
template <int S>
inline void StepH(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t xt) noexcept {
    a = b + Rotl32(a + (b ^ c ^ d) + xt, S);
}
template <int S>
inline void StepI(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t xt) noexcept {
    a = b + Rotl32(a + (c ^ (b | ~d)) + xt, S);
}

// Chains count consecutive blocks through the state; a count of 0 leaves it unchanged.
void Compress(uint32_t (&state)[4], const uint8_t* block, size_t count) noexcept {
    for (; count != 0; --count, block += 64) {
        uint32_t x[16];
        for (int i = 0; i < 16; ++i) x[i] = LoadLE32(block + 4 * i);
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        // Four steps bring each variable back to its first role, so i advances by 4 and every pass
        // can use the same argument order.
        for (int i = 0; i < 16; i += 4) {
            StepF<7>(a, b, c, d, x[i] + kT[i]);
            StepF<12>(d, a, b, c, x[i + 1] + kT[i + 1]);
            StepF<17>(c, d, a, b, x[i + 2] + kT[i + 2]);
            StepF<22>(b, c, d, a, x[i + 3] + kT[i + 3]);
        }
        // The offsets 6, 11 and 16 already include the 5 added per step: at i = 16 the four calls
        // read words 1, 6, 11 and 0.
        for (int i = 16; i < 32; i += 4) {
            StepG<5>(a, b, c, d, x[(5 * i + 1) & 15] + kT[i]);
            StepG<9>(d, a, b, c, x[(5 * i + 6) & 15] + kT[i + 1]);
            StepG<14>(c, d, a, b, x[(5 * i + 11) & 15] + kT[i + 2]);
            StepG<20>(b, c, d, a, x[(5 * i + 16) & 15] + kT[i + 3]);
        }
        // Here the index moves by 3 per step: at i = 32 the calls read words 5, 8, 11 and 14.
        for (int i = 32; i < 48; i += 4) {
            StepH<4>(a, b, c, d, x[(3 * i + 5) & 15] + kT[i]);
            StepH<11>(d, a, b, c, x[(3 * i + 8) & 15] + kT[i + 1]);
            StepH<16>(c, d, a, b, x[(3 * i + 11) & 15] + kT[i + 2]);
            StepH<23>(b, c, d, a, x[(3 * i + 14) & 15] + kT[i + 3]);
        }
        // With a stride of 7, i = 48 reads words 0, 7, 14 and 5.
        for (int i = 48; i < 64; i += 4) {
            StepI<6>(a, b, c, d, x[(7 * i) & 15] + kT[i]);
            StepI<10>(d, a, b, c, x[(7 * i + 7) & 15] + kT[i + 1]);
            StepI<15>(c, d, a, b, x[(7 * i + 14) & 15] + kT[i + 2]);
            StepI<21>(b, c, d, a, x[(7 * i + 21) & 15] + kT[i + 3]);
        }
        // Adds the block's result to the state it started from, modulo 2^32; the sum is the
        // starting state of the next block.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
    }
}

}  // namespace

constexpr uint32_t kInitial[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

void TMD5Context::Init() noexcept { Start(kInitial); }

void TMD5Context::Update(const uint8_t* data, size_t len) noexcept { Feed(data, len, Compress); }

void TMD5Context::Finish(uint8_t* digest) noexcept { Complete(digest, 4, Compress); }

}  // namespace tessary
