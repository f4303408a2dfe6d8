/*
 * Keeps an ordered list of crypto providers it does not own, plus one default, and routes each
 * request to a provider that says it can serve it. The GetSuitableProvider overloads wrap their
 * question in a lambda for FindProvider and turn a null answer into an exception; the property and
 * class queries build on them. FLock guards the list and the default, shared for lookups and
 * exclusive for changes. The built-in manager adds an engine type and is created once per process.
 */
#include "crypto/provider/crypto_provider_manager.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>

#include "crypto/provider/algorithm_constants.h"
#include "crypto/provider/builtin_crypto_provider.h"
#include "util/text.h"

namespace tessary {

namespace {

[[noreturn]] void RaiseUnsupportedRequest(int operation, int algorithm, int mode) {
    throw EQoCryptoProviderManagerError(
        ERROR_CP_UNSUPPORTED_REQUEST,
        "Unsupported cryptographic operation. Operation: %d, Algorithm: %d, Mode: %d.", operation,
        algorithm, mode);
}

[[noreturn]] void RaiseUnsupportedRequest(int operation, ByteView algOID, ByteView algParams,
                                          int mode) {
    throw EQoCryptoProviderManagerError(
        ERROR_CP_UNSUPPORTED_REQUEST,
        "Unsupported cryptographic operation. Operation: %d, Algorithm: %s, Params: %s, Mode: %d.",
        operation, OidToText(algOID), BytesToHexText(algParams), mode);
}

}  // namespace

// Providers may be gone already when the process-wide manager goes at exit: nothing is touched.
TQoCustomCryptoProviderManager::~TQoCustomCryptoProviderManager() = default;

bool TQoCustomCryptoProviderManager::IsProviderAllowed(const TQoCustomCryptoProvider*) const {
    return true;
}

// The search by pointer keeps a provider in the list once, so registering it again adds nothing. A
// provider new to a list of two gets index 2. The pointer must not be null.
int TQoCustomCryptoProviderManager::RegisterCryptoProvider(TQoCustomCryptoProvider* provider) {
    TQoWriteLock lock(FLock);
    auto it = std::find(FProviders.begin(), FProviders.end(), provider);
    if (it == FProviders.end()) {
        FProviders.push_back(provider);
        it = FProviders.end() - 1;
    }
    provider->FCryptoProviderManager = this;
    if (FDefaultProvider == nullptr) FDefaultProvider = provider;
    return static_cast<int>(it - FProviders.begin());
}

void TQoCustomCryptoProviderManager::UnregisterCryptoProvider(TQoCustomCryptoProvider* provider) {
    TQoWriteLock lock(FLock);
    auto it = std::find(FProviders.begin(), FProviders.end(), provider);
    if (it == FProviders.end()) return;
    // The refusal comes before the erase, so the list is unchanged when this throws. To remove the
    // default, make another provider the default first.
    if (provider == FDefaultProvider)
        throw EQoCryptoProviderManagerError(ERROR_CP_CANNOT_UNREGISTER_DEFAULT,
                                            "Cannot unregister the default cryptographic provider");
    // Later providers move down one place, so stored indexes go stale: removing index 0 of three
    // turns 1 and 2 into 0 and 1.
    FProviders.erase(it);
    // A provider registered here and then with a second manager points to the second one, and that
    // link must survive its removal here.
    if (provider->FCryptoProviderManager == this) provider->FCryptoProviderManager = nullptr;
}

// The index becomes a pointer first, and the other overload searches for that pointer, so a list
// that shifts in between cannot make it remove a different provider. An index out of range does
// nothing.
void TQoCustomCryptoProviderManager::UnregisterCryptoProvider(int index) {
    TQoCustomCryptoProvider* provider = GetCryptoProvider(index);
    if (provider != nullptr) UnregisterCryptoProvider(provider);
}

void TQoCustomCryptoProviderManager::SetDefaultCryptoProvider(TQoCustomCryptoProvider* provider) {
    TQoWriteLock lock(FLock);
    // Registration takes the write lock again on the same thread, which works because the lock
    // counts nested writes. Holding the outer lock keeps another thread from unregistering the
    // provider before it becomes the default.
    RegisterCryptoProvider(provider);
    FDefaultProvider = provider;
}

void TQoCustomCryptoProviderManager::SetDefaultCryptoProvider(int index) {
    TQoCustomCryptoProvider* provider = GetCryptoProvider(index);
    if (provider != nullptr) SetDefaultCryptoProvider(provider);
}

// The question runs under the read lock, so a provider must not register or unregister with this
// manager from inside its answer: the write would wait for this very read to end. With A as a
// disabled default and B enabled, both able, A wins; if A declines, B is returned. The lock is
// released on return, so the provider has to outlive the caller's use of it.
template <class Asks>
TQoCustomCryptoProvider* TQoCustomCryptoProviderManager::FindProvider(Asks&& asks) const {
    TQoReadLock lock(FLock);
    if (FDefaultProvider != nullptr && asks(*FDefaultProvider)) return FDefaultProvider;
    for (TQoCustomCryptoProvider* p : FProviders)
        if (p->Enabled() && asks(*p)) return p;
    return nullptr;
}

TQoCustomCryptoProvider* TQoCustomCryptoProviderManager::GetSuitableProvider(
    int operation, int algorithm, int mode, const TQoCustomCryptoKey* key,
    const TKvCryptoProperties& params) const {
    TQoCustomCryptoProvider* p = FindProvider([&](const TQoCustomCryptoProvider& c) {
        return c.IsOperationSupported(operation, algorithm, mode, key, params);
    });
    if (p == nullptr) RaiseUnsupportedRequest(operation, algorithm, mode);
    return p;
}

TQoCustomCryptoProvider* TQoCustomCryptoProviderManager::GetSuitableProvider(
    int operation, ByteView algOID, ByteView algParams, int mode, const TQoCustomCryptoKey* key,
    const TKvCryptoProperties& params) const {
    TQoCustomCryptoProvider* p = FindProvider([&](const TQoCustomCryptoProvider& c) {
        return c.IsOperationSupported(operation, algOID, algParams, mode, key, params);
    });
    if (p == nullptr) RaiseUnsupportedRequest(operation, algOID, algParams, mode);
    return p;
}

TQoCustomCryptoProvider* TQoCustomCryptoProviderManager::GetSuitableProvider(int algorithm,
                                                                             int mode) const {
    TQoCustomCryptoProvider* p = FindProvider(
        [&](const TQoCustomCryptoProvider& c) { return c.IsAlgorithmSupported(algorithm, mode); });
    if (p == nullptr) RaiseUnsupportedRequest(0, algorithm, mode);
    return p;
}

TQoCustomCryptoProvider* TQoCustomCryptoProviderManager::GetSuitableProvider(ByteView algOID,
                                                                             ByteView algParams,
                                                                             int mode) const {
    TQoCustomCryptoProvider* p = FindProvider([&](const TQoCustomCryptoProvider& c) {
        return c.IsAlgorithmSupported(algOID, algParams, mode);
    });
    if (p == nullptr) RaiseUnsupportedRequest(0, algOID, algParams, mode);
    return p;
}

// Unlike the provider search, this does not exempt the default from the Enabled test. With a
// disabled default as the sole provider, it answers false even where GetSuitableProvider would
// return that default.
bool TQoCustomCryptoProviderManager::IsOperationSupported(int operation, int algorithm, int mode,
                                                          const TQoCustomCryptoKey* key,
                                                          const TKvCryptoProperties& params) const {
    TQoReadLock lock(FLock);
    return std::any_of(FProviders.begin(), FProviders.end(), [&](TQoCustomCryptoProvider* p) {
        return p->Enabled() && p->IsOperationSupported(operation, algorithm, mode, key, params);
    });
}

bool TQoCustomCryptoProviderManager::IsOperationSupported(int operation, ByteView algOID,
                                                          ByteView algParams, int mode,
                                                          const TQoCustomCryptoKey* key,
                                                          const TKvCryptoProperties& params) const {
    TQoReadLock lock(FLock);
    return std::any_of(FProviders.begin(), FProviders.end(), [&](TQoCustomCryptoProvider* p) {
        return p->Enabled() &&
               p->IsOperationSupported(operation, algOID, algParams, mode, key, params);
    });
}

bool TQoCustomCryptoProviderManager::IsAlgorithmSupported(int algorithm, int mode) const {
    TQoReadLock lock(FLock);
    return std::any_of(FProviders.begin(), FProviders.end(), [&](TQoCustomCryptoProvider* p) {
        return p->Enabled() && p->IsAlgorithmSupported(algorithm, mode);
    });
}

bool TQoCustomCryptoProviderManager::IsAlgorithmSupported(ByteView algOID, ByteView algParams,
                                                          int mode) const {
    TQoReadLock lock(FLock);
    return std::any_of(FProviders.begin(), FProviders.end(), [&](TQoCustomCryptoProvider* p) {
        return p->Enabled() && p->IsAlgorithmSupported(algOID, algParams, mode);
    });
}

ByteArray TQoCustomCryptoProviderManager::GetAlgorithmProperty(int algorithm, int mode,
                                                               ByteView propID) const {
    // The search drops its read lock before the provider is asked, so this call runs outside the
    // manager's lock. The search's exception passes through when no provider qualifies.
    return GetSuitableProvider(algorithm, mode)->GetAlgorithmProperty(algorithm, mode, propID);
}

ByteArray TQoCustomCryptoProviderManager::GetAlgorithmProperty(ByteView algOID, ByteView algParams,
                                                               int mode, ByteView propID) const {
    return GetSuitableProvider(algOID, algParams, mode)
        ->GetAlgorithmProperty(algOID, algParams, mode, propID);
}

int TQoCustomCryptoProviderManager::GetAlgorithmClass(int algorithm) const {
    return GetSuitableProvider(algorithm, 0)->GetAlgorithmClass(algorithm);
}

int TQoCustomCryptoProviderManager::GetAlgorithmClass(ByteView algOID, ByteView algParams) const {
    return GetSuitableProvider(algOID, algParams, 0)->GetAlgorithmClass(algOID, algParams);
}

TQoCustomCryptoProvider* TQoCustomCryptoProviderManager::GetCryptoProvider(int index) const {
    TQoReadLock lock(FLock);
    // With two providers, 0 and 1 are valid, while -1 and 2 give null.
    if (index < 0 || index >= static_cast<int>(FProviders.size())) return nullptr;
    return FProviders[static_cast<size_t>(index)];
}

int TQoCustomCryptoProviderManager::Count() const {
    TQoReadLock lock(FLock);
    return static_cast<int>(FProviders.size());
}

TQoCustomCryptoProvider* TQoCustomCryptoProviderManager::DefaultCryptoProvider() const {
    TQoReadLock lock(FLock);
    return FDefaultProvider;
}

TQoBuiltInCryptoProviderManager::TQoBuiltInCryptoProviderManager() {
    SetDefaultCryptoProvider(&BuiltInCryptoProviderInstance());
    SetEngineType(cetDefault);
}

bool TQoBuiltInCryptoProviderManager::IsProviderAllowed(const TQoCustomCryptoProvider*) const {
    return FEngineType != cetFIPS;
}

void TQoBuiltInCryptoProviderManager::SetEngineType(TKvCryptoEngineType value) {
    FEngineType = value;
    if (value != cetDefault) return;
    // Enabling comes first because BuiltInCryptoProvider skips disabled providers; in the other
    // order a disabled built-in one would not be found and the default would stay as it was.
    for (int i = 0; i < Count(); ++i) GetCryptoProvider(i)->SetEnabled(true);
    if (TQoBuiltInCryptoProvider* builtIn = BuiltInCryptoProvider())
        SetDefaultCryptoProvider(builtIn);
}

TQoBuiltInCryptoProvider* TQoBuiltInCryptoProviderManager::BuiltInCryptoProvider() const {
    for (int i = 0; i < Count(); ++i) {
        auto* p = dynamic_cast<TQoBuiltInCryptoProvider*>(GetCryptoProvider(i));
        if (p != nullptr && p->Enabled()) return p;
    }
    return nullptr;
}

TQoBuiltInCryptoProviderManager& DefaultCryptoProviderManager() {
    static std::atomic<TQoBuiltInCryptoProviderManager*> instance{nullptr};
    // The acquire load pairs with the release store below, so a thread that sees the pointer also
    // sees the finished manager, without taking the mutex.
    if (auto* m = instance.load(std::memory_order_acquire)) return *m;
    std::lock_guard lock(ProcessWideMutex());
    // Another thread may have built the manager while this one waited for the mutex.
    if (auto* m = instance.load(std::memory_order_relaxed)) return *m;
    static std::optional<TQoBuiltInCryptoProviderManager> storage;
    // The pointer is published only after construction; if the constructor throws, it stays null
    // and the next call tries again.
    storage.emplace();
    instance.store(&*storage, std::memory_order_release);
    return *storage;
}

TQoCustomCryptoProvider& DefaultCryptoProvider() {
    // The dereference relies on the constructor setting a default and on UnregisterCryptoProvider
    // refusing to remove it.
    return *DefaultCryptoProviderManager().DefaultCryptoProvider();
}

}  // namespace tessary
