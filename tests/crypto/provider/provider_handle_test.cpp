// Provider handles: every key and context goes back to its provider exactly once, on the normal
// path, when an exception leaves the scope, and after the handle has been moved.
#include "crypto/provider/provider_handle.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "crypto/hash/hash_function.h"
#include "crypto/provider/algorithm_constants.h"
#include "crypto/provider/builtin_crypto_provider.h"
#include "crypto/symmetric/symmetric_crypto.h"
#include "util/errors.h"

namespace tessary {
namespace {

// The built-in provider, logging every object that comes back to it (a log, since a freed
// object's address may be reused); it can be told to fail hash updates so that a caller's
// exception path runs.
class CountingProvider : public TQoBuiltInCryptoProvider {
  public:
    void ReleaseKey(std::unique_ptr<TQoCustomCryptoKey>& key) override {
        if (key) Released.push_back(key.get());
        TQoBuiltInCryptoProvider::ReleaseKey(key);
    }
    void ReleaseCryptoContext(std::unique_ptr<TQoCustomCryptoContext>& context) override {
        if (context) Released.push_back(context.get());
        TQoBuiltInCryptoProvider::ReleaseCryptoContext(context);
    }
    void HashUpdate(TQoCustomCryptoContext& context, const void* buffer, size_t size,
                    const TKvCryptoProperties& params = {}) override {
        if (FailUpdates) throw EQoCryptoProviderError(ERROR_CP_PRIMITIVE_FAILED, "update failed");
        TQoBuiltInCryptoProvider::HashUpdate(context, buffer, size, params);
    }

    std::vector<const void*> Released;
    bool FailUpdates = false;
};

using Log = std::vector<const void*>;

TEST(ProviderHandle, ReleasesOnceOnNormalAndExceptionPaths) {
    CountingProvider provider;
    const void* object = nullptr;
    {
        TQoCryptoContextHandle context(provider, provider.HashInit(algSHA256, nullptr));
        object = context.get();
        EXPECT_EQ(context.provider(), &provider);
        provider.HashUpdate(*context, "abc", 3);
        provider.HashFinal(*context);
        EXPECT_TRUE(provider.Released.empty());
    }
    EXPECT_EQ(provider.Released, Log{object});

    provider.Released.clear();
    EXPECT_THROW(
        {
            TQoCryptoContextHandle context(provider.HashInit(algSHA1, nullptr));
            object = context.get();
            throw std::runtime_error("leaving");
        },
        std::runtime_error);
    EXPECT_EQ(provider.Released, Log{object});

    // The one-call form hands its context back on both paths.
    provider.Released.clear();
    EXPECT_EQ(provider.Hash(algSHA256, nullptr, "abc", 3).size(), 32u);
    EXPECT_EQ(provider.Released.size(), 1u);
    provider.FailUpdates = true;
    EXPECT_THROW(provider.Hash(algSHA256, nullptr, "abc", 3), EQoCryptoProviderError);
    EXPECT_EQ(provider.Released.size(), 2u);

    provider.Released.clear();
    {
        TQoCryptoKeyHandle key(provider.CreateKey(algHMACSHA256, 0));
        object = key.get();
        EXPECT_EQ(key.provider(), &provider);
    }
    EXPECT_EQ(provider.Released, Log{object});
}

TEST(ProviderHandle, MovedHandlesReleaseOnlyFromTheirLastOwner) {
    CountingProvider provider;
    TQoCryptoContextHandle first(provider, provider.HashInit(algSHA256, nullptr));
    const void* firstObject = first.get();
    TQoCryptoContextHandle moved(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(moved.get(), firstObject);
    first = TQoCryptoContextHandle();  // an empty handle gives nothing back
    first.reset();
    EXPECT_TRUE(provider.Released.empty());

    // Assigning over a live handle gives its old object back, once.
    TQoCryptoContextHandle second(provider, provider.HashInit(algSHA1, nullptr));
    const void* secondObject = second.get();
    second = std::move(moved);
    EXPECT_EQ(provider.Released, Log{secondObject});
    EXPECT_EQ(second.get(), firstObject);

    // release() hands the object over without giving it back; the new owner does that.
    std::unique_ptr<TQoCustomCryptoContext> raw = second.release();
    EXPECT_FALSE(second);
    second.reset();
    EXPECT_EQ(provider.Released, Log{secondObject});
    provider.ReleaseCryptoContext(raw);
    EXPECT_EQ(provider.Released, (Log{secondObject, firstObject}));
}

// The objects behind the hash, cipher and key-material front ends all come back, also when a
// decryption fails at its last block.
TEST(ProviderHandle, FrontEndsGiveEveryObjectBack) {
    CountingProvider provider;
    int created = 0;
    provider.OnCreateObject = [&](TQoCustomCryptoProvider&, const void*) { ++created; };
    {
        TQoHashFunction hash(algSHA256, &provider);
        hash.Update("abc", 3);
        const ByteArray digest = hash.Finish();
        hash.Reset();
        hash.Update("abc", 3);
        const std::unique_ptr<TQoHashFunction> copy = hash.Clone();
        EXPECT_EQ(hash.Finish(), digest);
        EXPECT_EQ(copy->Finish(), digest);
    }
    {
        TQoSymmetricKeyMaterial key(&provider);
        key.SetKey(ByteArray(24, 0x42));
        key.SetIV(ByteArray(8, 0x17));
        TQoSymmetricCrypto cipher(alg3DES, cmCBC, &provider);
        cipher.SetKeyMaterial(&key);
        const ByteArray plain(21, 0x99);
        const ByteArray encrypted = cipher.Encrypt(plain);
        EXPECT_EQ(cipher.Decrypt(encrypted), plain);
        EXPECT_THROW(cipher.Decrypt(ByteView(encrypted).first(15)), EQoSymmetricCryptoError);
        // A started operation dropped with the cipher goes back as well.
        cipher.InitializeEncryption();
    }
    // Clones of hash contexts are not announced as created; everything else is.
    EXPECT_EQ(provider.Released.size(), static_cast<size_t>(created) + 1);
}

}  // namespace
}  // namespace tessary
