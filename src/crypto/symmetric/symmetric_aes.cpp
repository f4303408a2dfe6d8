// AES with round tables computed at compile time from the field arithmetic, so that no
// hand-typed table can be wrong; decryption uses the equivalent inverse cipher.
#include "crypto/symmetric/symmetric_aes.h"

#include "util/errors.h"
#include "util/secure_memory.h"

namespace tessary {
namespace {

// The operand is promoted to int, so the cast has to cut off the bits above 7: Rotl8(0x81, 1)
// forms 0x103 and returns 0x03.
constexpr uint8_t Rotl8(uint8_t x, int s) {
    return static_cast<uint8_t>((x << s) | (x >> (8 - s)));
}

// Doubles x in the AES field: when bit 7 falls out, 0x1B folds it back, so 0x80 becomes 0x1B.
constexpr uint8_t XTime(uint8_t x) {
    return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0));
}

// Shift-and-add product: a doubles at each step and is XORed in where b has a bit set. GMul(0x80,
// 3) adds 0x80 and then 0x1B, giving 0x9B.
constexpr uint8_t GMul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    while (b) {
        if (b & 1) r ^= a;
        a = XTime(a);
        b >>= 1;
    }
    return r;
}

// A shift by 32 is undefined and would be rejected in a constant expression, so s == 0, which
// MakeTables does pass, is handled apart.
constexpr uint32_t Ror32(uint32_t x, int s) { return s == 0 ? x : (x >> s) | (x << (32 - s)); }

struct AesTables {
    uint8_t S[256]{};
    uint8_t Si[256]{};
    uint32_t Te[4][256]{};
    uint32_t Td[4][256]{};
};

constexpr AesTables MakeTables() {
    AesTables t;
    uint8_t p = 1, q = 1;
    // p is multiplied by 3 and q divided by 3, so q stays the inverse of p. Since 3 generates the
    // nonzero field elements, the loop meets each of the 255 once before p is 1 again. First pass:
    // p = 3, q = 0xF6, x = 0x18, S[3] = 0x7B.
    do {
        p = static_cast<uint8_t>(p ^ (p << 1) ^ ((p & 0x80) ? 0x1B : 0));
        q = static_cast<uint8_t>(q ^ (q << 1));
        q = static_cast<uint8_t>(q ^ (q << 2));
        q = static_cast<uint8_t>(q ^ (q << 4));
        if (q & 0x80) q ^= 0x09;
        const uint8_t x =
            static_cast<uint8_t>(q ^ Rotl8(q, 1) ^ Rotl8(q, 2) ^ Rotl8(q, 3) ^ Rotl8(q, 4));
        t.S[p] = static_cast<uint8_t>(x ^ 0x63);
    } while (p != 1);
    // Zero has no inverse and p never reaches it, so its entry is set apart, to the affine
    // constant alone.
    t.S[0] = 0x63;
    for (int i = 0; i < 256; ++i) t.Si[t.S[i]] = static_cast<uint8_t>(i);
    for (int i = 0; i < 256; ++i) {
        const uint8_t s = t.S[i];
        // Joins the S-box with a MixColumns column (2, 1, 1, 3). For i = 0, s is 0x63 and e is
        // 0xC66363A5; table k holds it rotated right by k bytes, for the byte from row k.
        const uint32_t e =
            (uint32_t(GMul(s, 2)) << 24) | (uint32_t(s) << 16) | (uint32_t(s) << 8) | GMul(s, 3);
        const uint8_t si = t.Si[i];
        const uint32_t d = (uint32_t(GMul(si, 14)) << 24) | (uint32_t(GMul(si, 9)) << 16) |
                           (uint32_t(GMul(si, 13)) << 8) | GMul(si, 11);
        for (int k = 0; k < 4; ++k) {
            t.Te[k][i] = Ror32(e, 8 * k);
            t.Td[k][i] = Ror32(d, 8 * k);
        }
    }
    return t;
}

constexpr AesTables kT = MakeTables();

// The first byte goes to the top whatever the host byte order, as the table lookups by s >> 24
// expect.
inline uint32_t Load32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

inline void Store32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

inline uint32_t SubWord(uint32_t w) {
    return (uint32_t(kT.S[w >> 24]) << 24) | (uint32_t(kT.S[(w >> 16) & 0xFF]) << 16) |
           (uint32_t(kT.S[(w >> 8) & 0xFF]) << 8) | kT.S[w & 0xFF];
}

}  // namespace

TQoAESCipher::TQoAESCipher(ByteView key) {
    const size_t nk = key.size() / 4;
    // Tests the byte count, not nk: 17 bytes would also give nk = 4.
    if (key.size() != 16 && key.size() != 24 && key.size() != 32)
        throw EQoSymmetricCryptoError(88070, "Invalid key material");
    FRounds = static_cast<int>(nk) + 6;
    // Gives 44, 52 or 60 words; 60 is the capacity of both key arrays.
    const size_t total = 4 * (FRounds + 1);
    for (size_t i = 0; i < nk; ++i) FRoundKeys[i] = Load32(key.data() + 4 * i);
    uint8_t rcon = 1;
    for (size_t i = nk; i < total; ++i) {
        uint32_t w = FRoundKeys[i - 1];
        if (i % nk == 0) {
            // Every nk-th word is rotated by one byte, substituted and XORed with a round constant
            // that doubles in the field each time.
            w = SubWord((w << 8) | (w >> 24)) ^ (uint32_t(rcon) << 24);
            rcon = XTime(rcon);
        } else if (nk > 6 && i % nk == 4) {
            // Only 32-byte keys have nk > 6; they get an extra substitution at words 12, 20 and so
            // on.
            w = SubWord(w);
        }
        FRoundKeys[i] = FRoundKeys[i - nk] ^ w;
    }
    // Decryption keys: the rounds in reverse, the inner ones through InvMixColumns.
    for (int r = 0; r <= FRounds; ++r)
        for (int c = 0; c < 4; ++c) {
            uint32_t w = FRoundKeys[4 * (FRounds - r) + c];
            if (r > 0 && r < FRounds)
                w = kT.Td[0][kT.S[w >> 24]] ^ kT.Td[1][kT.S[(w >> 16) & 0xFF]] ^
                    kT.Td[2][kT.S[(w >> 8) & 0xFF]] ^ kT.Td[3][kT.S[w & 0xFF]];
            FDecryptKeys[4 * r + c] = w;
        }
}

TQoAESCipher::~TQoAESCipher() {
    SecureWipe(FRoundKeys.data(), sizeof(FRoundKeys));
    SecureWipe(FDecryptKeys.data(), sizeof(FDecryptKeys));
}

void TQoAESCipher::EncryptBlock(const uint8_t* in, uint8_t* out) const noexcept {
    const uint32_t* rk = FRoundKeys.data();
    // The whole block is read into s0 to s3 before anything is written, which is why in-place
    // calls work.
    uint32_t s0 = Load32(in) ^ rk[0], s1 = Load32(in + 4) ^ rk[1];
    uint32_t s2 = Load32(in + 8) ^ rk[2], s3 = Load32(in + 12) ^ rk[3];
    for (int r = 1; r < FRounds; ++r) {
        rk += 4;
        // ShiftRows lies in the choice of words: t0 takes its rows from s0, s1, s2 and s3. The old
        // words must stay intact until all four new ones exist.
        const uint32_t t0 = kT.Te[0][s0 >> 24] ^ kT.Te[1][(s1 >> 16) & 0xFF] ^
                            kT.Te[2][(s2 >> 8) & 0xFF] ^ kT.Te[3][s3 & 0xFF] ^ rk[0];
        const uint32_t t1 = kT.Te[0][s1 >> 24] ^ kT.Te[1][(s2 >> 16) & 0xFF] ^
                            kT.Te[2][(s3 >> 8) & 0xFF] ^ kT.Te[3][s0 & 0xFF] ^ rk[1];
        const uint32_t t2 = kT.Te[0][s2 >> 24] ^ kT.Te[1][(s3 >> 16) & 0xFF] ^
                            kT.Te[2][(s0 >> 8) & 0xFF] ^ kT.Te[3][s1 & 0xFF] ^ rk[2];
        const uint32_t t3 = kT.Te[0][s3 >> 24] ^ kT.Te[1][(s0 >> 16) & 0xFF] ^
                            kT.Te[2][(s1 >> 8) & 0xFF] ^ kT.Te[3][s2 & 0xFF] ^ rk[3];
        s0 = t0, s1 = t1, s2 = t2, s3 = t3;
    }
    rk += 4;
    // The last round has no MixColumns, so it uses the plain S-box instead of Te.
    auto last = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        return (uint32_t(kT.S[a >> 24]) << 24) | (uint32_t(kT.S[(b >> 16) & 0xFF]) << 16) |
               (uint32_t(kT.S[(c >> 8) & 0xFF]) << 8) | kT.S[d & 0xFF];
    };
    Store32(out, last(s0, s1, s2, s3) ^ rk[0]);
    Store32(out + 4, last(s1, s2, s3, s0) ^ rk[1]);
    Store32(out + 8, last(s2, s3, s0, s1) ^ rk[2]);
    Store32(out + 12, last(s3, s0, s1, s2) ^ rk[3]);
}

void TQoAESCipher::DecryptBlock(const uint8_t* in, uint8_t* out) const noexcept {
    const uint32_t* rk = FDecryptKeys.data();
    uint32_t s0 = Load32(in) ^ rk[0], s1 = Load32(in + 4) ^ rk[1];
    uint32_t s2 = Load32(in + 8) ^ rk[2], s3 = Load32(in + 12) ^ rk[3];
    for (int r = 1; r < FRounds; ++r) {
        rk += 4;
        // The rows shift the other way here: t0 draws on s0, s3, s2 and s1.
        const uint32_t t0 = kT.Td[0][s0 >> 24] ^ kT.Td[1][(s3 >> 16) & 0xFF] ^
                            kT.Td[2][(s2 >> 8) & 0xFF] ^ kT.Td[3][s1 & 0xFF] ^ rk[0];
        const uint32_t t1 = kT.Td[0][s1 >> 24] ^ kT.Td[1][(s0 >> 16) & 0xFF] ^
                            kT.Td[2][(s3 >> 8) & 0xFF] ^ kT.Td[3][s2 & 0xFF] ^ rk[1];
        const uint32_t t2 = kT.Td[0][s2 >> 24] ^ kT.Td[1][(s1 >> 16) & 0xFF] ^
                            kT.Td[2][(s0 >> 8) & 0xFF] ^ kT.Td[3][s3 & 0xFF] ^ rk[2];
        const uint32_t t3 = kT.Td[0][s3 >> 24] ^ kT.Td[1][(s2 >> 16) & 0xFF] ^
                            kT.Td[2][(s1 >> 8) & 0xFF] ^ kT.Td[3][s0 & 0xFF] ^ rk[3];
        s0 = t0, s1 = t1, s2 = t2, s3 = t3;
    }
    rk += 4;
    auto last = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        return (uint32_t(kT.Si[a >> 24]) << 24) | (uint32_t(kT.Si[(b >> 16) & 0xFF]) << 16) |
               (uint32_t(kT.Si[(c >> 8) & 0xFF]) << 8) | kT.Si[d & 0xFF];
    };
    Store32(out, last(s0, s3, s2, s1) ^ rk[0]);
    Store32(out + 4, last(s1, s0, s3, s2) ^ rk[1]);
    Store32(out + 8, last(s2, s1, s0, s3) ^ rk[2]);
    Store32(out + 12, last(s3, s2, s1, s0) ^ rk[3]);
}

}  // namespace tessary
