// TQoProviderHandle: the sole owner of one key object or operation context made by a crypto
// provider, which hands it back through that provider (ReleaseKey / ReleaseCryptoContext).
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

#include "crypto/provider/crypto_provider.h"

namespace tessary {

// Move-only. Whoever holds the handle holds the object: it goes back to its provider when the
// handle is reset, assigned over or destroyed, on every path out of a scope, exactly once.
template <class T>
class TQoProviderHandle {
    static_assert(std::is_same_v<T, TQoCustomCryptoKey> ||
                      std::is_same_v<T, TQoCustomCryptoContext>,
                  "a provider hands out keys and contexts only");

  public:
    TQoProviderHandle() noexcept = default;
    // Handed back to the provider the object names as its maker (none: only freed).
    explicit TQoProviderHandle(std::unique_ptr<T> object) noexcept
        : FProvider(object ? object->CryptoProvider() : nullptr), FObject(std::move(object)) {}
    // Handed back to the given provider, the one whose Init or CreateKey made it.
    TQoProviderHandle(TQoCustomCryptoProvider& provider, std::unique_ptr<T> object) noexcept
        : FProvider(&provider), FObject(std::move(object)) {}

    ~TQoProviderHandle() { Dispose(); }

    TQoProviderHandle(TQoProviderHandle&& other) noexcept
        : FProvider(std::exchange(other.FProvider, nullptr)), FObject(std::move(other.FObject)) {}
    TQoProviderHandle& operator=(TQoProviderHandle&& other) noexcept {
        if (this != &other) {
            Dispose();
            FProvider = std::exchange(other.FProvider, nullptr);
            FObject = std::move(other.FObject);
        }
        return *this;
    }
    TQoProviderHandle(const TQoProviderHandle&) = delete;
    TQoProviderHandle& operator=(const TQoProviderHandle&) = delete;

    T* get() const noexcept { return FObject.get(); }
    T* operator->() const noexcept { return FObject.get(); }
    T& operator*() const noexcept { return *FObject; }
    explicit operator bool() const noexcept { return FObject != nullptr; }
    // The provider the object goes back to.
    TQoCustomCryptoProvider* provider() const noexcept { return FProvider; }

    // Gives the object up without handing it back: the caller now answers for that.
    [[nodiscard]] std::unique_ptr<T> release() noexcept {
        FProvider = nullptr;
        return std::move(FObject);
    }

    // Hands the object back now. A provider's refusal reaches the caller; the object is freed
    // all the same.
    void reset() {
        std::unique_ptr<T> object = std::move(FObject);
        TQoCustomCryptoProvider* provider = std::exchange(FProvider, nullptr);
        if (object && provider != nullptr) {
            if constexpr (std::is_same_v<T, TQoCustomCryptoKey>)
                provider->ReleaseKey(object);
            else
                provider->ReleaseCryptoContext(object);
        }
    }

  private:
    // Destruction and assignment have nobody to report a refusal to.
    void Dispose() noexcept {
        try {
            reset();
        } catch (const std::exception&) {
        }
    }

    TQoCustomCryptoProvider* FProvider = nullptr;
    std::unique_ptr<T> FObject;
};

using TQoCryptoKeyHandle = TQoProviderHandle<TQoCustomCryptoKey>;
using TQoCryptoContextHandle = TQoProviderHandle<TQoCustomCryptoContext>;

}  // namespace tessary
