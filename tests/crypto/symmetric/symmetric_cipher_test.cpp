// The built-in cipher contexts against OpenSSL's command line, in both directions, and their
// key, IV and padding errors.
#include <gtest/gtest.h>

#include <string>

#include "crypto/provider/algorithm_constants.h"
#include "crypto/symmetric/symmetric_cipher_context.h"
#include "support/test_support.h"
#include "util/errors.h"

namespace tessary {
namespace {

using test::FromHex;
using test::ShellQuote;
using test::TempDir;
using test::ToHex;

// Byte i is seed + 29i + i/8, cut to 8 bits: seed 0x11 gives 0x11, 0x2E, 0x4B and so on, with 0xFA
// at index 8. The i/8 term keeps the sequence from repeating after 256 bytes. The bytes depend
// only on size and seed, so every run sees the same data.
ByteArray Pattern(size_t size, uint8_t seed) {
    ByteArray out(size);
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(seed + i * 29 + (i >> 3));
    return out;
}

// Writes the input to a temporary file, runs openssl enc on it and returns the output file. -K and
// -iv pass the raw key and IV in hex, so no password derivation takes place, and an empty iv
// leaves out -iv altogether, as RC4 and ECB need.
ByteArray OpenSSLEnc(const std::string& cipher, bool legacy, ByteView key, ByteView iv,
                     ByteView input, bool decrypt, bool padding = true) {
    TempDir dir;
    test::WriteFile(dir / "in", input);
    std::string cmd = "openssl enc " + std::string(decrypt ? "-d " : "-e ") + cipher +
                      " -nosalt -K " + ToHex(key) + (iv.empty() ? "" : " -iv " + ToHex(iv)) +
                      (padding ? "" : " -nopad") +
                      (legacy ? " -provider legacy -provider default" : "") + " -in " +
                      ShellQuote(dir / "in") + " -out " + ShellQuote(dir / "out");
    test::RunOk(cmd);
    return test::ReadFile(dir / "out");
}

// One pass through a context, feeding the input in pieces of chunk bytes.
ByteArray RunContext(int alg, bool encrypt, ByteView key, ByteView iv, ByteView input, size_t chunk,
                     int padding = cpPKCS5) {
    // The mode is left at cmDefault, which has to act as CBC for the block ciphers, since the
    // results are compared with OpenSSL's -cbc output.
    TQoBuiltInSymmetricCryptoContext ctx(alg, cmDefault);
    ctx.SetPadding(padding);
    ctx.Init(encrypt, key, iv);
    ByteArray out;
    // The pos == 0 test lets empty input through once, so Update is also exercised with an empty
    // view.
    for (size_t pos = 0; pos < input.size() || pos == 0; pos += chunk) {
        // The last piece is cut to what is left: 16 bytes in chunks of 5 go in as 5, 5, 5 and 1.
        const ByteArray part = ctx.Update(input.subspan(pos, std::min(chunk, input.size() - pos)));
        out.insert(out.end(), part.begin(), part.end());
        if (input.empty()) break;
    }
    // Update may hold bytes back, so the output is complete only once the result of Final is
    // appended. Padded encryption of 16 bytes with an 8-byte block gives 24 bytes in all.
    const ByteArray last = ctx.Final();
    out.insert(out.end(), last.begin(), last.end());
    return out;
}

// Sizes are in bytes. Legacy makes OpenSSLEnc load the legacy provider, without which OpenSSL 3
// does not offer these ciphers.
struct CipherCase {
    const char* OpenSSLName;
    bool Legacy;
    int Algorithm;
    size_t KeySize;
    size_t IVSize;
};

// The three RC2 rows share algRC2 and differ only in key length. OpenSSL's 40-bit and 64-bit
// variants also limit the effective key bits, so the context has to derive that limit from a key
// of 5 or 8 bytes to match.
const CipherCase kCiphers[] = {
    {"-des-ede3-cbc", false, alg3DES, 24, 8},   {"-des-cbc", true, algDES, 8, 8},
    {"-rc2-cbc", true, algRC2, 16, 8},          {"-rc2-40-cbc", true, algRC2, 5, 8},
    {"-rc2-64-cbc", true, algRC2, 8, 8},        {"-rc4", true, algRC4, 16, 0},
    {"-aes-128-cbc", false, algAES128, 16, 16}, {"-aes-192-cbc", false, algAES192, 24, 16},
    {"-aes-256-cbc", false, algAES256, 32, 16},
};

class CipherOracle : public ::testing::TestWithParam<CipherCase> {};

TEST_P(CipherOracle, MatchesOpenSSLBothWays) {
    const CipherCase& c = GetParam();
    const ByteArray key = Pattern(c.KeySize, 0x11), iv = Pattern(c.IVSize, 0xA5);
    // The lengths sit on and next to multiples of the 8-byte and 16-byte blocks, where padding
    // changes from one byte to a full extra block.
    for (size_t size : {0, 1, 7, 8, 15, 16, 17, 31, 32, 33, 100, 1000}) {
        SCOPED_TRACE("length " + std::to_string(size));
        const ByteArray plain = Pattern(size, static_cast<uint8_t>(size));
        const ByteArray expected = OpenSSLEnc(c.OpenSSLName, c.Legacy, key, iv, plain, false);
        // A chunk of 1 << 20 exceeds every length here, so the input goes in with one Update.
        // Chunks of 5 and 3 divide neither block size, so pieces straddle block borders.
        EXPECT_EQ(ToHex(RunContext(c.Algorithm, true, key, iv, plain, 1 << 20)), ToHex(expected));
        EXPECT_EQ(ToHex(RunContext(c.Algorithm, true, key, iv, plain, 5)), ToHex(expected));
        // Decryption starts from OpenSSL's ciphertext and not from the context's own, so an error
        // made alike in both directions cannot cancel out.
        EXPECT_EQ(ToHex(RunContext(c.Algorithm, false, key, iv, expected, 1 << 20)), ToHex(plain));
        EXPECT_EQ(ToHex(RunContext(c.Algorithm, false, key, iv, expected, 3)), ToHex(plain));
    }
}

INSTANTIATE_TEST_SUITE_P(Symmetric, CipherOracle, ::testing::ValuesIn(kCiphers),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores: the + 1
                             // drops the leading dash and the loop replaces the others, so
                             // "-des-ede3-cbc" becomes "des_ede3_cbc".
                             std::string name = info.param.OpenSSLName + 1;
                             for (char& ch : name)
                                 if (ch == '-') ch = '_';
                             return name;
                         });

TEST(SymmetricCipher, RC4SkipDiscardsKeystream) {
    const ByteArray key = Pattern(16, 1);
    TQoBuiltInSymmetricCryptoContext ctx(algRC4, cmDefault);
    ctx.SetSkipKeystreamBytes(13);
    ctx.Init(true, key, {});
    const ByteArray skipped = ctx.Update(ByteArray(40, 0));
    // Encrypting zeros with a stream cipher yields the keystream itself. 53 bytes cover the 13
    // skipped and the 40 compared, so the context's first byte must equal keystream byte 13.
    const ByteArray keystream = OpenSSLEnc("-rc4", true, key, {}, ByteArray(53, 0), false);
    EXPECT_EQ(ToHex(skipped), ToHex(ByteView(keystream).subspan(13)));
}

// Decrypting a raw (unpadded) ciphertext whose last plaintext block ends as given.
ByteArray DecryptWithLastBlock(ByteView lastBlock) {
    const ByteArray key = Pattern(24, 3), iv = Pattern(8, 4);
    ByteArray plain = Pattern(8, 9);
    plain.insert(plain.end(), lastBlock.begin(), lastBlock.end());
    // Padding is off here so that lastBlock reaches the ciphertext as given, while RunContext
    // decrypts with its default cpPKCS5. The two blocks hold 16 bytes, so a final byte of 3 leaves
    // 13.
    const ByteArray cipher = OpenSSLEnc("-des-ede3-cbc", false, key, iv, plain, false, false);
    return RunContext(alg3DES, false, key, iv, cipher, 1 << 20);
}

TEST(SymmetricCipher, PaddingRules) {
    // A full block of padding is removed entirely.
    EXPECT_EQ(DecryptWithLastBlock(FromHex("0808080808080808")).size(), 8u);
    // Only the pad length is examined: the other pad bytes may be anything.
    EXPECT_EQ(DecryptWithLastBlock(FromHex("aabbccddeeff0103")).size(), 13u);
    // A pad length of zero returns the whole last block.
    EXPECT_EQ(DecryptWithLastBlock(FromHex("0102030405060700")).size(), 16u);
    // A pad length above the block size is an error.
    try {
        DecryptWithLastBlock(FromHex("0102030405060709"));
        FAIL() << "no error";
    } catch (const EQoSymmetricCryptoError& e) {
        EXPECT_EQ(e.ErrorCode(), 88076);
        EXPECT_STREQ(e.what(), "Invalid symmetric cipher padding");
    }
}

struct ErrorCase {
    const char* Name;
    int Algorithm;
    size_t KeySize, IVSize, InputSize;
    int Padding;
    int Code;
    const char* Message;
};

TEST(SymmetricCipher, ErrorsNeverPassAsSuccess) {
    // Every row is decrypted. The codes differ by cause and by cipher: a 7-byte IV is invalid key
    // material for AES but a missing IV for DES. The 20-byte input with cpNone is one AES block
    // plus 4 stray bytes.
    const ErrorCase cases[] = {
        {"3DES 16-byte key", alg3DES, 16, 8, 16, cpPKCS5, 88070, "Invalid key material"},
        {"RC4 33-byte key", algRC4, 33, 0, 16, cpPKCS5, 88070, "Invalid key material"},
        {"RC2 17-byte key", algRC2, 17, 8, 16, cpPKCS5, 88070, "Invalid key material"},
        {"AES 20-byte key", algAES128, 20, 16, 16, cpPKCS5, 88070, "Invalid key material"},
        {"AES 7-byte IV", algAES256, 32, 7, 16, cpPKCS5, 88070, "Invalid key material"},
        {"DES 7-byte IV", algDES, 8, 7, 16, cpPKCS5, 88099, "Required IV not set in key material"},
        {"CBC without IV", alg3DES, 24, 0, 16, cpPKCS5, 88099,
         "Required IV not set in key material"},
        {"15-byte ciphertext", alg3DES, 24, 8, 15, cpPKCS5, 88076,
         "Invalid symmetric cipher padding"},
        {"incomplete block unpadded", algAES128, 16, 16, 20, cpNone, 88076,
         "Invalid symmetric cipher padding"},
        {"padding value 3", algAES128, 16, 16, 16, 3, 88076, "Unrecognized padding mode"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.Name);
        try {
            RunContext(c.Algorithm, false, Pattern(c.KeySize, 1), Pattern(c.IVSize, 2),
                       Pattern(c.InputSize, 3), 1 << 20, c.Padding);
            // ADD_FAILURE records the failure and lets the loop go on to the remaining rows, where
            // FAIL would leave the test.
            ADD_FAILURE() << "no error";
        } catch (const EQoSymmetricCryptoError& e) {
            EXPECT_EQ(e.ErrorCode(), c.Code);
            EXPECT_STREQ(e.what(), c.Message);
        }
    }
    try {
        // An unknown algorithm is refused by the constructor itself, before any key is given. The
        // message shows the identifier in decimal: 0x7FFF is 32767.
        TQoBuiltInSymmetricCryptoContext ctx(0x7FFF, cmCBC);
        ADD_FAILURE() << "no error";
    } catch (const EQoSymmetricCryptoError& e) {
        EXPECT_EQ(e.ErrorCode(), 88081);
        EXPECT_STREQ(e.what(), "Unsupported algorithm (32767)");
    }
}

TEST(SymmetricCipher, WrongKeyIsReportedByThePadding) {
    const ByteArray key = Pattern(24, 5), iv = Pattern(8, 6), plain = Pattern(50, 7);
    const ByteArray cipher = OpenSSLEnc("-des-ede3-cbc", false, key, iv, plain, false);
    ByteArray wrong = key;
    // The first key byte goes from 0x05 to 0x07.
    wrong[0] ^= 0x02;  // parity bits are ignored, so flip a key bit
    try {
        // Detection rests on the garbled last byte alone. A value from 0 to 8 would pass as a pad
        // length, so about 9 wrong keys in 256 go unnoticed; these fixed inputs give one that is
        // caught. Changing a seed or the length may make the test fail with a correct cipher.
        RunContext(alg3DES, false, wrong, iv, cipher, 1 << 20);
        FAIL() << "a wrong key decrypted";
    } catch (const EQoSymmetricCryptoError& e) {
        EXPECT_EQ(e.ErrorCode(), 88076);
    }
}

// 40 bytes are two AES blocks and a half, so the match with OpenSSL's 48 bytes also shows that a
// context pads without a SetPadding call.
TEST(SymmetricCipher, ECBWithoutIVMatchesOpenSSL) {
    const ByteArray key = Pattern(16, 8), plain = Pattern(40, 9);
    TQoBuiltInSymmetricCryptoContext ctx(algAES128, cmECB);
    ctx.Init(true, key, {});
    ByteArray out = ctx.Update(plain);
    const ByteArray last = ctx.Final();
    out.insert(out.end(), last.begin(), last.end());
    EXPECT_EQ(ToHex(out), ToHex(OpenSSLEnc("-aes-128-ecb", false, key, {}, plain, false)));
}

}  // namespace
}  // namespace tessary
