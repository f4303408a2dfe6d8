/*
 * Holds the key for MAC computations at two levels. TQoBuiltInMACKey keeps the raw key value and
 * an IV in secure buffers and treats the value as its public part, so import, export and clearing
 * work through the public methods while the secret ones carry nothing. TQoHMACKeyMaterial wraps a
 * provider's key object, creating one or adopting one, and forwards key and nonce access to it.
 */
#include "crypto/hash/mac_key.h"

#include <cstring>

#include "crypto/provider/algorithm_constants.h"
#include "crypto/provider/crypto_provider_manager.h"
#include "crypto/random/random.h"

namespace tessary {

void TQoBuiltInMACKey::Reset() {
    FValue = SecureBytes();
    FIV = SecureBytes();
}

void TQoBuiltInMACKey::Generate(int bits, const TKvCryptoProperties&) {
    // Bits are rounded up to whole bytes, so 12 bits give 2 bytes; zero or a negative number gives
    // an empty value. The IV stays as it was.
    FValue = SecureBytes(GlobalRandomBytes(bits > 0 ? (static_cast<size_t>(bits) + 7) / 8 : 0));
}

void TQoBuiltInMACKey::ImportPublic(const uint8_t* buffer, size_t size,
                                    const TKvCryptoProperties&) {
    SetValue(ByteView(buffer, size));
}

void TQoBuiltInMACKey::ImportSecret(const uint8_t*, size_t, const TKvCryptoProperties&) {}

void TQoBuiltInMACKey::ExportPublic(uint8_t* buffer, size_t& size,
                                    const TKvCryptoProperties&) const {
    // When the check answers false, nothing is copied and this method leaves size as the check
    // left it.
    if (!CheckOutputBuffer<EQoCryptoKeyError>(buffer, size, FValue.size())) return;
    // An empty value may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!FValue.empty()) std::memcpy(buffer, FValue.data(), FValue.size());
    size = FValue.size();
}

void TQoBuiltInMACKey::ExportSecret(uint8_t*, size_t& size, const TKvCryptoProperties&) const {
    size = 0;
}

std::unique_ptr<TQoCustomCryptoKey> TQoBuiltInMACKey::Clone(const TKvCryptoProperties&) const {
    // Copying is limited to a key that its provider lists as its own, and that provider must be
    // the built-in one, since the copy is built directly as a TQoBuiltInMACKey.
    if (CryptoProvider() == nullptr || !CryptoProvider()->OwnsObject(this) ||
        dynamic_cast<TQoBuiltInCryptoProvider*>(CryptoProvider()) == nullptr)
        throw EQoCryptoKeyError(ERROR_CP_UNSUPPORTED_PROVIDER, "Unsupported crypto provider");
    auto copy = std::make_unique<TQoBuiltInMACKey>(CryptoProvider());
    copy->FValue = FValue;
    copy->FIV = FIV;
    copy->FMode = FMode;
    return copy;
}

std::unique_ptr<TQoCustomCryptoKey> TQoBuiltInMACKey::ClonePublic(
    const TKvCryptoProperties& params) const {
    return Clone(params);
}

// Drops the key value only; Reset clears the IV too.
void TQoBuiltInMACKey::ClearPublic() { FValue = SecureBytes(); }

ByteArray TQoBuiltInMACKey::GetKeyProp(ByteView, ByteView defaultValue) const {
    return ByteArray(defaultValue.begin(), defaultValue.end());
}

void TQoBuiltInMACKey::SetKeyProp(ByteView, ByteView) {}

bool TQoBuiltInMACKey::Equals(const TQoCustomCryptoKey& source, bool,
                              const TKvCryptoProperties&) const {
    // A key of another class fails the cast and compares unequal instead of raising an error.
    const auto* other = dynamic_cast<const TQoBuiltInMACKey*>(&source);
    return other != nullptr && other->Algorithm() == Algorithm() &&
           other->FValue.Bytes() == FValue.Bytes() && other->FIV.Bytes() == FIV.Bytes();
}

namespace {

TQoCustomCryptoProvider& ProviderForHMACKeys(TQoCustomCryptoProvider* provider,
                                             TQoCustomCryptoProviderManager* manager) {
    if (provider != nullptr) return *provider;
    const TQoCustomCryptoProviderManager& m =
        manager != nullptr ? *manager : DefaultCryptoProviderManager();
    return *m.GetSuitableProvider(opCreateKey, algHMAC, 0, nullptr);
}

}  // namespace

TQoHMACKeyMaterial::TQoHMACKeyMaterial(TQoCustomCryptoProvider* provider,
                                       TQoCustomCryptoProviderManager* manager)
    : FCryptoProvider(&ProviderForHMACKeys(provider, manager)), FCryptoProviderManager(manager) {
    ReplaceKey(FCryptoProvider->CreateKey(algHMAC, 0));
}

// The base class has taken over the key by the time the provider is chosen, so the provider is
// read from FKey; the key parameter is already moved from and null.
TQoHMACKeyMaterial::TQoHMACKeyMaterial(std::unique_ptr<TQoCustomCryptoKey> key,
                                       TQoCustomCryptoProvider* provider,
                                       TQoCustomCryptoProviderManager* manager)
    : TQoKeyMaterial(std::move(key)),
      FCryptoProvider(provider != nullptr ? provider : (FKey ? FKey->CryptoProvider() : nullptr)),
      FCryptoProviderManager(manager) {}

ByteArray TQoHMACKeyMaterial::Key() const { return FKey ? FKey->Value() : ByteArray{}; }

// Without a key object the value is silently dropped, just as Key answers an empty array.
void TQoHMACKeyMaterial::SetKey(ByteView value) {
    if (FKey) FKey->SetValue(value);
}

ByteArray TQoHMACKeyMaterial::Nonce() const { return FKey ? FKey->IV() : ByteArray{}; }

void TQoHMACKeyMaterial::SetNonce(ByteView value) {
    if (FKey) FKey->SetIV(value);
}

}  // namespace tessary
