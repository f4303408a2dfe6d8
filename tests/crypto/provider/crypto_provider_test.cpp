// The provider framework and the built-in provider: provider choice, registration rules,
// support answers, keys and contexts, property values and the shared lock.
#include "crypto/provider/crypto_provider.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "crypto/hash/mac_key.h"
#include "crypto/provider/algorithm_constants.h"
#include "crypto/provider/builtin_crypto_provider.h"
#include "crypto/provider/crypto_provider_manager.h"

namespace tessary {
namespace {

template <class Act>
int CodeOf(Act&& act) {
    try {
        act();
    } catch (const EKorvaneError& e) {
        return e.ErrorCode();
    }
    return 0;
}

TEST(CryptoProvider, GlobalManagerChoosesTheBuiltInProvider) {
    TQoBuiltInCryptoProviderManager& manager = DefaultCryptoProviderManager();
    EXPECT_EQ(manager.GetSuitableProvider(opHash, algSHA256, 0, nullptr),
              &BuiltInCryptoProviderInstance());
    EXPECT_EQ(manager.BuiltInCryptoProvider(), &BuiltInCryptoProviderInstance());
    EXPECT_EQ(&DefaultCryptoProvider(), &BuiltInCryptoProviderInstance());
    EXPECT_EQ(manager.EngineType(), cetDefault);
    EXPECT_EQ(BuiltInCryptoProviderInstance().UniqueID().size(), 16u);

    // Only the detached form of signing exists.
    EXPECT_EQ(CodeOf([&] { manager.GetSuitableProvider(opSign, algRSA, 0, nullptr); }), 88088);
    try {
        manager.GetSuitableProvider(opHash, ByteArray{0x2a, 0x03, 0x04}, ByteArray{0x05, 0x00}, 0,
                                    nullptr);
        ADD_FAILURE();
    } catch (const EQoCryptoProviderManagerError& e) {
        EXPECT_EQ(e.ErrorCode(), 88088);
        EXPECT_STREQ(e.what(),
                     "Unsupported cryptographic operation. Operation: 7, Algorithm: 1.2.3.4, "
                     "Params: 0500, Mode: 0.");
    }
}

TEST(CryptoProvider, RegistrationRules) {
    TQoCustomCryptoProviderManager manager;
    TQoBuiltInCryptoProvider first, second;
    EXPECT_EQ(manager.RegisterCryptoProvider(&first), 0);
    EXPECT_EQ(manager.RegisterCryptoProvider(&second), 1);
    EXPECT_EQ(manager.DefaultCryptoProvider(), &first);
    EXPECT_EQ(first.CryptoProviderManager(), &manager);

    EXPECT_EQ(CodeOf([&] { manager.UnregisterCryptoProvider(&first); }), 88087);
    EXPECT_EQ(manager.Count(), 2);

    // A disabled provider is skipped, except as the default.
    manager.SetDefaultCryptoProvider(&second);
    first.SetEnabled(false);
    second.SetEnabled(false);
    EXPECT_EQ(manager.GetSuitableProvider(opHash, algSHA1, 0, nullptr), &second);
    EXPECT_FALSE(manager.IsAlgorithmSupported(algSHA1, 0));
    second.SetEnabled(true);
    manager.UnregisterCryptoProvider(&first);
    EXPECT_EQ(manager.Count(), 1);
    EXPECT_EQ(first.CryptoProviderManager(), nullptr);
}

TEST(CryptoProvider, SupportAnswers) {
    TQoBuiltInCryptoProvider& p = BuiltInCryptoProviderInstance();
    struct Case {
        int Operation;
        int Algorithm;
        bool Expected;
    };
    const Case cases[] = {
        {opHash, algSHA256, true},         {opHash, algHMACSHA1, true},
        {opHash, algMD4, false},           {opCreateKey, algHMAC, true},
        {opNone, algUnknown, true},        {opCreateKeyStorage, algSHA1, false},
        {opSign, algRSA, false},           {opSignDetached, algRSA, false},  // no key
        {opVerifyDetached, algRSA, false}, {opCreateKey, algDSA, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(p.IsOperationSupported(c.Operation, c.Algorithm, 0, nullptr, {}), c.Expected)
            << c.Operation << " " << c.Algorithm;

    // A MAC key is not secret, so operations needing a secret key refuse it.
    auto key = p.CreateKey(algHMACSHA256, 0);
    EXPECT_FALSE(p.IsOperationSupported(opSignDetached, algRSA, 0, key.get(), {}));
    EXPECT_TRUE(p.IsOperationSupported(opVerifyDetached, algRSA, 0, key.get(), {}));
    p.ReleaseKey(key);

    EXPECT_TRUE(p.IsAlgorithmSupported(DigestAlgorithmToOID(algSHA256), {}, 0));
    EXPECT_FALSE(p.IsAlgorithmSupported(ByteArray{0x2a, 0x03}, {}, 0));
    EXPECT_EQ(IntegerFromPropValue(p.GetAlgorithmProperty(algSHA384, 0, propDigestSize), 0), 384);
    EXPECT_EQ(CodeOf([&] { p.GetAlgorithmProperty(algSHA384, 0, propBlockSize); }), 88090);
    EXPECT_EQ(CodeOf([&] { p.GetAlgorithmProperty(algRSA, 0, propDigestSize); }), 88081);
    EXPECT_EQ(p.GetAlgorithmClass(algSHA1), algClassHash);
    EXPECT_EQ(p.GetAlgorithmClass(algRC4), algClassStream);
    EXPECT_EQ(p.GetAlgorithmClass(alg3DES), algClassBlock);
    EXPECT_EQ(p.GetAlgorithmClass(algRSA), algClassPublicKey);
    EXPECT_EQ(p.GetAlgorithmClass(algUnknown), algClassUnknown);
}

TEST(CryptoProvider, KeysAndContexts) {
    TQoBuiltInCryptoProvider& global = BuiltInCryptoProviderInstance();
    TQoBuiltInCryptoProvider other;
    int created = 0, destroyed = 0;
    other.OnCreateObject = [&](TQoCustomCryptoProvider&, const void*) { ++created; };
    other.OnDestroyObject = [&](TQoCustomCryptoProvider&, const void*) { ++destroyed; };

    // A key of another provider is neither released nor cloned.
    auto key = other.CreateKey(algHMACSHA1, 0);
    key->SetValue(ByteArray{1, 2, 3});
    global.ReleaseKey(key);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(CodeOf([&] { global.CloneKey(*key); }), 88070);
    auto copy = other.CloneKey(*key);
    EXPECT_TRUE(copy->Equals(*key, false));
    EXPECT_TRUE(other.OwnsObject(copy.get()));
    EXPECT_FALSE(global.OwnsObject(copy.get()));

    // The MAC key's "public" part is its value, with the size query.
    size_t size = 0;
    key->ExportPublic(nullptr, size);
    EXPECT_EQ(size, 3u);
    uint8_t small[2];
    size = sizeof small;
    EXPECT_EQ(CodeOf([&] { key->ExportPublic(small, size); }), 88080);
    EXPECT_EQ(key->ExportPublicBytes(), (ByteArray{1, 2, 3}));
    EXPECT_EQ(key->Bits(), 24);
    key->Generate(20);
    EXPECT_EQ(key->Value().size(), 3u);

    // A hash context cloned mid-way runs independently; contexts of another provider are
    // refused.
    auto context = other.HashInit(algSHA256, nullptr);
    other.HashUpdate(*context, "abc", 3);
    auto clone = context->Clone();
    other.HashUpdate(*context, "def", 3);
    EXPECT_EQ(other.HashFinal(*clone), global.Hash(algSHA256, nullptr, "abc", 3));
    EXPECT_EQ(other.HashFinal(*context), global.Hash(algSHA256, nullptr, "abcdef", 6));
    EXPECT_EQ(context->DigestSize(), 256);
    EXPECT_EQ(CodeOf([&] { global.HashUpdate(*context, "x", 1); }), 88074);
    EXPECT_EQ(CodeOf([&] { global.ReleaseCryptoContext(context); }), 88074);

    // A MAC needs a built-in MAC key; a non-hash constant is no hash.
    EXPECT_EQ(CodeOf([&] { other.HashInit(algHMACSHA1, nullptr); }), 88070);
    EXPECT_EQ(CodeOf([&] { other.HashInit(algHMAC, key.get()); }), 88081);
    EXPECT_EQ(CodeOf([&] { other.HashInit(algMD4, nullptr); }), 88081);
    // An RSA context refuses a key of another algorithm.
    EXPECT_EQ(CodeOf([&] { other.SignInit(algRSA, key.get(), true); }), 88070);

    std::unique_ptr<TQoCustomCryptoContext> clone2 = std::move(clone);
    other.ReleaseCryptoContext(context);
    other.ReleaseCryptoContext(clone2);
    other.ReleaseKey(key);
    other.ReleaseKey(copy);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(created, 3);  // key, its clone and the first context
    EXPECT_EQ(destroyed, 4);
}

TEST(CryptoProvider, RandomOperations) {
    TQoBuiltInCryptoProvider p;
    p.RandomInit("base", 4);
    for (int i = 0; i < 100; ++i) {
        const int32_t v = p.RandomGenerate(10);
        EXPECT_GT(v, -10);
        EXPECT_LT(v, 10);
        EXPECT_EQ(p.RandomGenerate(1), 0);
        EXPECT_EQ(p.RandomGenerate(-1), 0);
    }
    uint8_t a[16], b[16];
    p.RandomGenerate(a, sizeof a);
    p.RandomGenerate(b, sizeof b);
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
}

TEST(CryptoProvider, PropertyValues) {
    EXPECT_EQ(IntegerPropValue(0x01020304), (ByteArray{1, 2, 3, 4}));
    EXPECT_EQ(IntegerFromPropValue(IntegerPropValue(-5), 0), -5);
    EXPECT_EQ(IntegerFromPropValue(ByteArray{1, 2, 3}, 42), 42);
    EXPECT_TRUE(BoolFromPropValue(BoolPropValue(true), false));
    EXPECT_FALSE(BoolFromPropValue(ByteArray{0}, true));
    EXPECT_TRUE(BoolFromPropValue(ByteArray{2}, true));
    EXPECT_FALSE(BoolFromPropValue(ByteArray{1, 1}, false));
    EXPECT_FALSE(SameBytes(propDigestSize, propBlockSize));
}

TEST(SharedResource, ReentryAndWriterPreference) {
    TQoSharedResource lock;
    // The writer re-enters for writing and for reading.
    lock.WaitToWrite();
    lock.WaitToWrite();
    lock.WaitToRead();
    lock.Done();
    lock.Done();

    std::atomic<int> order{0};
    int readerSaw = -1;
    std::thread reader([&] {
        lock.WaitToRead();
        readerSaw = order.load();
        lock.Done();
    });
    while (lock.WaitingReaders() == 0) std::this_thread::yield();
    order = 1;  // the reader cannot have run while the writer held the lock
    lock.Done();
    reader.join();
    EXPECT_EQ(readerSaw, 1);

    // Readers share; a waiting writer gets the lock before a reader that comes after it.
    lock.WaitToRead();
    std::vector<int> sequence;
    std::mutex sequenceLock;
    std::thread writer([&] {
        lock.WaitToWrite();
        std::lock_guard g(sequenceLock);
        sequence.push_back(1);
        lock.Done();
    });
    while (lock.WaitingWriters() == 0) std::this_thread::yield();
    std::thread lateReader([&] {
        lock.WaitToRead();
        std::lock_guard g(sequenceLock);
        sequence.push_back(2);
        lock.Done();
    });
    while (lock.WaitingReaders() == 0) std::this_thread::yield();
    lock.Done();
    writer.join();
    lateReader.join();
    EXPECT_EQ(sequence, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace tessary
