// The cipher front end: size negotiation, missing key material, stream forms and progress.
#include "crypto/symmetric/symmetric_crypto.h"

#include <gtest/gtest.h>

#include <functional>

#include "crypto/provider/algorithm_constants.h"
#include "crypto/provider/crypto_provider_manager.h"
#include "support/test_support.h"
#include "util/errors.h"

namespace tessary {
namespace {

using test::ToHex;

TEST(SymmetricCrypto, OneShotFormsPadAndRoundTrip) {
    const ByteArray key(24, 0x42), iv(8, 0x17), plain(21, 0x99);
    TQo3DESSymmetricCrypto crypto(cmDefault);
    // cmDefault is resolved at construction: Mode reports the actual mode, not the value passed
    // in.
    EXPECT_EQ(crypto.Mode(), cmCBC);
    TQoSymmetricKeyMaterial km(key, iv);
    crypto.SetKeyMaterial(&km);

    const ByteArray cipher = crypto.Encrypt(plain);
    EXPECT_EQ(cipher.size(), 24u);  // padded to whole blocks
    EXPECT_EQ(crypto.Decrypt(cipher), plain);
    EXPECT_EQ(TQoSymmetricCrypto::Decrypt(alg3DES, key, iv, cmCBC, cipher), plain);

    // Pieces that complete no block still reach the cipher.
    crypto.InitializeDecryption();
    ByteArray pieces;
    // The 24 bytes go in as eight pieces of 3. Blocks are completed by the third, sixth and eighth
    // pieces, and the other calls only add to a partial block.
    for (size_t pos = 0; pos < cipher.size(); pos += 3) {
        const ByteArray part = crypto.DecryptUpdate(
            ByteView(cipher).subspan(pos, std::min<size_t>(3, cipher.size() - pos)));
        pieces.insert(pieces.end(), part.begin(), part.end());
    }
    // Padding can be removed only once the end of the input is known, so the tail of the plaintext
    // may appear only here.
    const ByteArray last = crypto.FinalizeDecryption();
    pieces.insert(pieces.end(), last.begin(), last.end());
    EXPECT_EQ(pieces, plain);
    // 15 bytes are not a whole number of 8-byte blocks, so decryption must throw and not return a
    // shortened result.
    EXPECT_THROW(TQoSymmetricCrypto::Decrypt(alg3DES, key, iv, cmCBC, ByteView(cipher).first(15)),
                 EQoSymmetricCryptoError);
}

TEST(SymmetricCrypto, FrontEndErrors) {
    TQoSymmetricCrypto crypto(algAES256, cmCBC);
    try {
        // The input is exactly one AES block, so its length gives no cause for error and the
        // missing key material is what gets reported.
        crypto.Decrypt(ByteArray(16));
        FAIL();
    } catch (const EQoSymmetricCryptoError& e) {
        EXPECT_STREQ(e.what(), "Key material is not set");
    }
    try {
        // 0x7050 is 28752 in decimal. This front-end message has no parentheses around the number,
        // unlike that of the built-in context.
        TQoSymmetricCrypto unknown(0x7050, cmCBC);
        FAIL();
    } catch (const EQoSymmetricCryptoError& e) {
        EXPECT_STREQ(e.what(), "Unsupported algorithm 28752");
    }
    const ByteArray aesOid = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x2a};
    // An algorithm can also be named by identifier bytes, which the constructor maps to the
    // numeric AlgID.
    EXPECT_EQ(TQoSymmetricCrypto(aesOid, cmCBC).AlgID(), algAES256);
    EXPECT_TRUE(TQoSymmetricCryptoFactory::IsAlgorithmSupported(aesOid));
}

TEST(SymmetricCrypto, StreamFormsAndCancellation) {
    const ByteArray key(32, 1), iv(16, 2);
    ByteArray plain(40000);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7);
    TQoSymmetricKeyMaterial km(key, iv);
    TQoSymmetricCrypto crypto(algAES256, cmCBC);
    crypto.SetKeyMaterial(&km);

    TQoMemoryStream in(plain), encrypted;
    int calls = 0;
    crypto.OnProgress = [&](int64_t, int64_t total) {
        // The total is the size of the input stream, without the padding that encryption adds.
        EXPECT_EQ(total, 40000);
        ++calls;
        return true;
    };
    crypto.Encrypt(in, encrypted);
    // 40000 bytes are read as 16384, 16384 and 7232, with one progress call for each.
    EXPECT_EQ(calls, 3);  // 16384-byte chunks
    EXPECT_EQ(encrypted.Bytes(), crypto.Encrypt(plain));

    // Encrypting leaves the stream positioned at its end, so it is rewound before being read back.
    encrypted.SetPosition(0);
    // The callback expects a total of 40000, but the ciphertext is 40016 bytes: 40000 is a
    // multiple of 16, so a full padding block was added.
    crypto.OnProgress = nullptr;
    TQoMemoryStream decrypted;
    crypto.Decrypt(encrypted, decrypted);
    EXPECT_EQ(decrypted.Bytes(), plain);

    encrypted.SetPosition(0);
    // Returning false from the callback stops the operation, and the caller sees this as an
    // exception, not as a short output.
    crypto.OnProgress = [](int64_t, int64_t) { return false; };
    TQoMemoryStream cancelled;
    try {
        crypto.Decrypt(encrypted, cancelled);
        FAIL();
    } catch (const EQoSymmetricCryptoError& e) {
        EXPECT_STREQ(e.what(), "Interrupted by user");
    }
}

// The built-in provider serves the same ciphers through keys and contexts, with the size
// queries of its interface.
TEST(SymmetricCrypto, BuiltInProviderServesTheCiphers) {
    TQoCustomCryptoProvider& provider = DefaultCryptoProvider();
    const ByteArray keyBytes(24, 0x5A), iv(8, 0x3C), plain(29, 0x77);
    EXPECT_TRUE(provider.IsAlgorithmSupported(alg3DES, cmodeCBC));
    EXPECT_FALSE(provider.IsAlgorithmSupported(alg3DES, cmodeCTR));
    std::unique_ptr<TQoCustomCryptoKey> key = provider.CreateKey(alg3DES, cmodeCBC);
    key->SetValue(keyBytes);
    key->SetIV(iv);

    // Runs a whole operation through the provider interface: init, update, final, release. The key
    // object carries both key and IV, so init takes no separate IV.
    auto run = [&](bool encrypt, ByteView input) {
        auto ctx = encrypt ? provider.EncryptInit(alg3DES, cmodeCBC, key.get())
                           : provider.DecryptInit(alg3DES, cmodeCBC, key.get());
        ByteArray out;
        size_t size = 0;
        auto update = [&](uint8_t* b, size_t& s) {
            encrypt ? provider.EncryptUpdate(*ctx, input.data(), input.size(), b, s)
                    : provider.DecryptUpdate(*ctx, input.data(), input.size(), b, s);
        };
        auto final = [&](uint8_t* b, size_t& s) {
            encrypt ? provider.EncryptFinal(*ctx, b, s) : provider.DecryptFinal(*ctx, b, s);
        };
        // The two lambdas have different types, so each is wrapped in the same std::function type
        // to be listed together.
        for (auto step : {std::function<void(uint8_t*, size_t&)>(update),
                          std::function<void(uint8_t*, size_t&)>(final)}) {
            size = 0;
            // A null buffer asks only for the output size. This query must not consume input or
            // advance the context, or the real call after it would give different bytes.
            step(nullptr, size);
            ByteArray part(size);
            step(part.data(), size);
            // The size reported first may be an upper bound. The second call sets size to the
            // bytes written, and the buffer is trimmed to that: 29 bytes encrypt to 32, and
            // decryption must drop the 3 pad bytes again.
            part.resize(size);
            out.insert(out.end(), part.begin(), part.end());
        }
        provider.ReleaseCryptoContext(ctx);
        return out;
    };
    const ByteArray cipher = run(true, plain);
    EXPECT_EQ(cipher, TQoSymmetricCrypto::Encrypt(alg3DES, keyBytes, iv, cmCBC, plain));
    EXPECT_EQ(run(false, cipher), plain);
    // The key is released last, after both runs have released the contexts that were created from
    // it.
    provider.ReleaseKey(key);
}

}  // namespace
}  // namespace tessary
