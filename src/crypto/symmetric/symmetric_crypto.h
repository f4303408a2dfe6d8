// The symmetric cipher front end: key material (key and IV), the cipher object with one-shot,
// incremental and stream forms, the fixed-algorithm subclasses and the factory. The work is
// done by a crypto provider's cipher context (the built-in provider's unless told otherwise).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "crypto/provider/algorithm_constants.h"
#include "crypto/provider/crypto_provider.h"
#include "crypto/provider/key_material.h"
#include "crypto/provider/provider_handle.h"
#include "crypto/symmetric/symmetric_cipher_context.h"
#include "util/byte_array.h"
#include "util/secure_memory.h"
#include "util/stream.h"

namespace tessary {

// Holds a symmetric key and its initialisation vector in a provider key object; setters store
// copies. The key object is made by the given provider, else by one the manager (the
// process-wide one when null) finds for the generic symmetric key type.
class TQoSymmetricKeyMaterial : public TQoKeyMaterial {
  public:
    explicit TQoSymmetricKeyMaterial(TQoCustomCryptoProvider* provider = nullptr,
                                     TQoCustomCryptoProviderManager* manager = nullptr);
    TQoSymmetricKeyMaterial(ByteView key, ByteView iv);

    ByteArray Key() const { return FKey->Value(); }
    void SetKey(ByteView key) { FKey->SetValue(key); }
    ByteArray IV() const { return FKey->IV(); }
    void SetIV(ByteView iv) { FKey->SetIV(iv); }
    bool Valid() const override { return FKey->IsValid(); }
    TQoCustomCryptoProvider* Provider() const noexcept { return FProvider; }

  private:
    TQoCustomCryptoProvider* FProvider;
};

// Progress of a stream operation; returning false cancels it ("Interrupted by user").
using TKvSymmetricProgressFunc = std::function<bool(int64_t done, int64_t total)>;

class TQoSymmetricCrypto {
  public:
    // Raises EQoSymmetricCryptoError "Unsupported algorithm %d" for a cipher without a
    // built-in context.
    TQoSymmetricCrypto(int algID, TKvSymmetricCryptoMode mode,
                       TQoCustomCryptoProvider* provider = nullptr,
                       TQoCustomCryptoProviderManager* manager = nullptr);
    // By the cipher OID (DER content bytes); raises "Unsupported algorithm %d" when unknown.
    TQoSymmetricCrypto(ByteView algOID, TKvSymmetricCryptoMode mode,
                       TQoCustomCryptoProvider* provider = nullptr,
                       TQoCustomCryptoProviderManager* manager = nullptr);
    virtual ~TQoSymmetricCrypto();

    TQoSymmetricKeyMaterial* KeyMaterial() const noexcept { return FKeyMaterial; }
    // Stores the reference only: the key material belongs to the caller.
    void SetKeyMaterial(TQoSymmetricKeyMaterial* value) noexcept { FKeyMaterial = value; }
    TKvSymmetricCipherPadding Padding() const noexcept { return FPadding; }
    void SetPadding(TKvSymmetricCipherPadding value) noexcept { FPadding = value; }
    TKvSymmetricCryptoMode Mode() const noexcept { return FMode; }
    int AlgID() const noexcept { return FAlgID; }
    TQoCustomCryptoProvider* CryptoProvider() const noexcept { return FCryptoProvider; }
    TQoCustomCryptoProviderManager* CryptoProviderManager() const noexcept {
        return FCryptoProviderManager;
    }
    size_t BlockSize() const;
    size_t KeySize() const;
    bool IsStreamCipher() const;
    TKvSymmetricProgressFunc OnProgress;

    ByteArray Encrypt(ByteView input);
    ByteArray Decrypt(ByteView input);

    void InitializeEncryption();
    ByteArray EncryptUpdate(ByteView input);
    ByteArray FinalizeEncryption();
    void InitializeDecryption();
    ByteArray DecryptUpdate(ByteView input);
    ByteArray FinalizeDecryption();

    // Stream forms in 16384-byte chunks; inCount 0 means the rest of the stream.
    void Encrypt(TQoStream& in, TQoStream& out, int64_t inCount = 0);
    void Decrypt(TQoStream& in, TQoStream& out, int64_t inCount = 0);

    // A cipher made by the factory with its own key material, for one call.
    static ByteArray Encrypt(int algID, ByteView key, ByteView iv, TKvSymmetricCryptoMode mode,
                             ByteView input);
    static ByteArray Decrypt(int algID, ByteView key, ByteView iv, TKvSymmetricCryptoMode mode,
                             ByteView input);

  protected:
    // Provider parameters of a new operation.
    virtual TKvCryptoProperties ContextParameters() const { return {}; }

  private:
    TQoCustomCryptoProvider& ChooseProvider() const;
    void Initialize(bool encrypt);
    ByteArray Update(ByteView input);
    ByteArray Finalize();
    void RunStream(TQoStream& in, TQoStream& out, int64_t inCount, bool encrypt);

    TQoSymmetricKeyMaterial* FKeyMaterial = nullptr;
    int FAlgID;
    ByteArray FAlgOID;
    TKvSymmetricCryptoMode FMode;
    TQoCustomCryptoProvider* FCryptoProvider;
    TQoCustomCryptoProviderManager* FCryptoProviderManager;
    // The running operation, handed back to the provider that began it.
    TQoCryptoContextHandle FContext;
    bool FEncrypting = false;
    TKvSymmetricCipherPadding FPadding = cpPKCS5;
};

class TQo3DESSymmetricCrypto : public TQoSymmetricCrypto {
  public:
    explicit TQo3DESSymmetricCrypto(TKvSymmetricCryptoMode mode = cmCBC,
                                    TQoCustomCryptoProvider* provider = nullptr);
};

class TQoRC2SymmetricCrypto : public TQoSymmetricCrypto {
  public:
    explicit TQoRC2SymmetricCrypto(TKvSymmetricCryptoMode mode = cmCBC,
                                   TQoCustomCryptoProvider* provider = nullptr);
};

class TQoRC4SymmetricCrypto : public TQoSymmetricCrypto {
  public:
    explicit TQoRC4SymmetricCrypto(TQoCustomCryptoProvider* provider = nullptr);
    int SkipKeystreamBytes() const noexcept { return FSkipKeystreamBytes; }
    void SetSkipKeystreamBytes(int value) noexcept { FSkipKeystreamBytes = value; }

  protected:
    TKvCryptoProperties ContextParameters() const override;

  private:
    int FSkipKeystreamBytes = 0;
};

class TQoSymmetricCryptoFactory {
  public:
    static std::unique_ptr<TQoSymmetricCrypto> CreateInstance(int algID,
                                                              TKvSymmetricCryptoMode mode);
    static std::unique_ptr<TQoSymmetricCrypto> CreateInstance(ByteView algOID,
                                                              TKvSymmetricCryptoMode mode);
    static bool IsAlgorithmSupported(int algID);
    static bool IsAlgorithmSupported(ByteView algOID);
    static bool GetDefaultKeyAndBlockLengths(int algID, int& keyLength, int& blockLength);
};

}  // namespace tessary
