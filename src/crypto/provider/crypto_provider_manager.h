// The provider manager: the registered providers and the choice of one for each request, and
// the process-wide manager whose default provider is the built-in one.
#pragma once

#include <vector>

#include "crypto/provider/crypto_provider.h"
#include "crypto/provider/shared_resource.h"

namespace tessary {

class TQoBuiltInCryptoProvider;

class TQoCustomCryptoProviderManager {
  public:
    TQoCustomCryptoProviderManager() = default;
    virtual ~TQoCustomCryptoProviderManager();
    TQoCustomCryptoProviderManager(const TQoCustomCryptoProviderManager&) = delete;
    TQoCustomCryptoProviderManager& operator=(const TQoCustomCryptoProviderManager&) = delete;

    virtual bool IsProviderAllowed(const TQoCustomCryptoProvider* provider) const;

    // Providers are not owned. Registration sets the provider's manager and makes it the
    // default when there is none; returns its index (the existing one when already registered).
    int RegisterCryptoProvider(TQoCustomCryptoProvider* provider);
    // Unregistering the default provider is refused (88087).
    void UnregisterCryptoProvider(TQoCustomCryptoProvider* provider);
    void UnregisterCryptoProvider(int index);
    // Registers the provider first when needed.
    void SetDefaultCryptoProvider(TQoCustomCryptoProvider* provider);
    void SetDefaultCryptoProvider(int index);

    // The default provider when it supports the request (asked even when disabled), else the
    // first enabled registered one that does; raises 88088 when none does.
    TQoCustomCryptoProvider* GetSuitableProvider(int operation, int algorithm, int mode,
                                                 const TQoCustomCryptoKey* key,
                                                 const TKvCryptoProperties& params = {}) const;
    TQoCustomCryptoProvider* GetSuitableProvider(int operation, ByteView algOID, ByteView algParams,
                                                 int mode, const TQoCustomCryptoKey* key,
                                                 const TKvCryptoProperties& params = {}) const;
    TQoCustomCryptoProvider* GetSuitableProvider(int algorithm, int mode) const;
    TQoCustomCryptoProvider* GetSuitableProvider(ByteView algOID, ByteView algParams,
                                                 int mode) const;

    // True when any enabled registered provider says so.
    bool IsOperationSupported(int operation, int algorithm, int mode, const TQoCustomCryptoKey* key,
                              const TKvCryptoProperties& params = {}) const;
    bool IsOperationSupported(int operation, ByteView algOID, ByteView algParams, int mode,
                              const TQoCustomCryptoKey* key,
                              const TKvCryptoProperties& params = {}) const;
    bool IsAlgorithmSupported(int algorithm, int mode) const;
    bool IsAlgorithmSupported(ByteView algOID, ByteView algParams, int mode) const;
    // Answered by a provider that supports the algorithm.
    ByteArray GetAlgorithmProperty(int algorithm, int mode, ByteView propID) const;
    ByteArray GetAlgorithmProperty(ByteView algOID, ByteView algParams, int mode,
                                   ByteView propID) const;
    int GetAlgorithmClass(int algorithm) const;
    int GetAlgorithmClass(ByteView algOID, ByteView algParams) const;

    TQoCustomCryptoProvider* GetCryptoProvider(int index) const;
    int Count() const;
    TQoCustomCryptoProvider* DefaultCryptoProvider() const;

  protected:
    mutable TQoSharedResource FLock;

  private:
    template <class Asks>
    TQoCustomCryptoProvider* FindProvider(Asks&& asks) const;

    std::vector<TQoCustomCryptoProvider*> FProviders;
    TQoCustomCryptoProvider* FDefaultProvider = nullptr;
};

enum TKvCryptoEngineType : int { cetDefault, cetFIPS, cetCustom };

// The manager of the process: the built-in provider registered and made the default. No
// operating-system provider is registered, so cetFIPS has no provider to enable.
class TQoBuiltInCryptoProviderManager : public TQoCustomCryptoProviderManager {
  public:
    TQoBuiltInCryptoProviderManager();

    bool IsProviderAllowed(const TQoCustomCryptoProvider* provider) const override;
    TKvCryptoEngineType EngineType() const noexcept { return FEngineType; }
    // cetDefault enables every registered provider and makes the built-in one the default.
    void SetEngineType(TKvCryptoEngineType value);
    // The first enabled registered built-in provider, or null.
    TQoBuiltInCryptoProvider* BuiltInCryptoProvider() const;

  private:
    TKvCryptoEngineType FEngineType = cetDefault;
};

// The process-wide manager, created on first use under the process-wide mutex.
TQoBuiltInCryptoProviderManager& DefaultCryptoProviderManager();
// The default provider of the process-wide manager.
TQoCustomCryptoProvider& DefaultCryptoProvider();

}  // namespace tessary
