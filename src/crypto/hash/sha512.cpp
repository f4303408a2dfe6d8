#include "crypto/hash/sha512.h"

#include "crypto/cpu_features.h"
#include "crypto/hash/digest_blocks.h"
#include "crypto/hash/sha512_avx2.h"

namespace tessary {

namespace {

using detail::kSha512K;
using detail::LoadBE64;
using detail::Rotr64;

// One round with the working variables passed in their rotated roles: only d and h change
// (d becomes the new e, h the new a), so no state is shifted between rounds.
inline void Round(uint64_t a, uint64_t b, uint64_t c, uint64_t& d, uint64_t e, uint64_t f,
                  uint64_t g, uint64_t& h, uint64_t kw) noexcept {
    // g ^ (e & (f ^ g)) takes the bit of f where e is 1 and of g where e is 0.
    const uint64_t t1 =
        h + (Rotr64(e, 14) ^ Rotr64(e, 18) ^ Rotr64(e, 41)) + (g ^ (e & (f ^ g))) + kw;
    d += t1;
    // The last term is the majority of a, b and c.
    h = t1 + (Rotr64(a, 28) ^ Rotr64(a, 34) ^ Rotr64(a, 39)) + ((a & b) | (c & (a | b)));
}

// The next 16 schedule words over the last 16, in place (slot j holds word i + j).
inline void Schedule(uint64_t (&w)[16]) noexcept {
    // The slots must be filled in ascending order, because later ones use new words: slot 2 reads
    // the new slot 0 as its word two back, and slot 15 reads it as its word fifteen back.
    for (int j = 0; j < 16; ++j) {
        const uint64_t x = w[(j + 1) & 15], y = w[(j + 14) & 15];
        w[j] += (Rotr64(x, 1) ^ Rotr64(x, 8) ^ (x >> 7)) + w[(j + 9) & 15] +
                (Rotr64(y, 19) ^ Rotr64(y, 61) ^ (y >> 6));
    }
}

void CompressPortable(uint64_t* state, const uint8_t* block, size_t count) noexcept {
    for (; count != 0; --count, block += 128) {
        uint64_t w[16];
        for (int i = 0; i < 16; ++i) w[i] = LoadBE64(block + 8 * i);
        uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int i = 0; i < 80; i += 16) {
            // The first 16 rounds use the block's own words; four calls then supply words 16 to
            // 79.
            if (i != 0) Schedule(w);
            for (int j = 0; j < 16; j += 8) {
                Round(a, b, c, d, e, f, g, h, kSha512K[i + j] + w[j]);
                Round(h, a, b, c, d, e, f, g, kSha512K[i + j + 1] + w[j + 1]);
                Round(g, h, a, b, c, d, e, f, kSha512K[i + j + 2] + w[j + 2]);
                Round(f, g, h, a, b, c, d, e, kSha512K[i + j + 3] + w[j + 3]);
                Round(e, f, g, h, a, b, c, d, kSha512K[i + j + 4] + w[j + 4]);
                Round(d, e, f, g, h, a, b, c, kSha512K[i + j + 5] + w[j + 5]);
                Round(c, d, e, f, g, h, a, b, kSha512K[i + j + 6] + w[j + 6]);
                Round(b, c, d, e, f, g, h, a, kSha512K[i + j + 7] + w[j + 7]);
            }
        }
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

void Compress(uint64_t* state, const uint8_t* block, size_t count) noexcept {
#ifdef TESSARY_SHA512_AVX2
    // The AVX2 routine also uses BMI instructions, so both must be present. It is given the full
    // count because it schedules blocks in pairs.
    if (UseAvx2Bmi2()) return detail::Sha512CompressAvx2(state, block, count);
#endif
    CompressPortable(state, block, count);
}

}  // namespace

constexpr uint64_t kInitial512[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                     0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                     0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
constexpr uint64_t kInitial384[8] = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17,
                                     0x152fecd8f70e5939, 0x67332667ffc00b31, 0x8eb44a8768581511,
                                     0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};

void TSHA512Context::Init512() noexcept { Start(kInitial512); }

void TSHA512Context::Init384() noexcept { Start(kInitial384); }

void TSHA512Context::Update(const uint8_t* data, size_t len) noexcept { Feed(data, len, Compress); }

void TSHA512Context::CompressBlocks(uint64_t* state, const uint8_t* blocks, size_t count) noexcept {
    Compress(state, blocks, count);
}

// Writes all eight words, so the buffer needs 64 bytes after Init384 too.
void TSHA512Context::Finish(uint8_t* digest64) noexcept { Complete(digest64, 8, Compress); }

}  // namespace tessary
