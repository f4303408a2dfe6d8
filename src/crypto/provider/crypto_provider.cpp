/*
 * Supplies the shared base of the provider framework: refusing defaults for queries and
 * properties, the byte encoding of property values, and one-call wrappers over the multi-step
 * virtual operations. A provider draws a random identifier when constructed, and each key copies
 * the identifier of the provider it is given, which is how ownership is later decided. Hash runs a
 * concrete provider's HashInit, then passes the context to HashOnce for update, final and release.
 * The byte-array exports call a key's virtual export twice, first for the size and then for the
 * data.
 */
#include "crypto/provider/crypto_provider.h"

#include "crypto/provider/algorithm_constants.h"
#include "crypto/provider/provider_handle.h"
#include "crypto/random/random.h"
#include "util/text.h"

namespace tessary {

// The range covers codes 1 to 6. Code 8 also answers true here, while OperationNeedsSecretKey
// answers false for it.
bool OperationNeedsKey(int operation) noexcept {
    return (operation >= opEncrypt && operation <= opVerifyDetached) || operation == 8 ||
           operation == opDecryptKey;
}

bool OperationNeedsSecretKey(int operation) noexcept {
    return operation == opDecrypt || operation == opSign || operation == opSignDetached ||
           operation == opDecryptKey;
}

// Shifts an unsigned copy so that negative values give defined bytes: 8192 becomes 00 00 20 00 and
// -2 becomes FF FF FF FE.
ByteArray IntegerPropValue(int32_t value) {
    const auto v = static_cast<uint32_t>(value);
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

int32_t IntegerFromPropValue(ByteView value, int32_t defaultValue) noexcept {
    if (value.size() != 4) return defaultValue;
    // Each high byte is widened to uint32_t before its shift; as a promoted int, a first byte of
    // 0x80 or more would be shifted into the sign bit.
    return static_cast<int32_t>((uint32_t{value[0]} << 24) | (uint32_t{value[1]} << 16) |
                                (uint32_t{value[2]} << 8) | value[3]);
}

ByteArray BoolPropValue(bool value) { return {static_cast<uint8_t>(value ? 1 : 0)}; }

bool BoolFromPropValue(ByteView value, bool defaultValue) noexcept {
    // A single byte of 2 or more is not taken as true; it yields the default, as an empty value
    // does.
    if (value.size() != 1 || value[0] > 1) return defaultValue;
    return value[0] == 1;
}

void RaiseUnsupportedAlgorithm(int algorithm) {
    throw EQoCryptoProviderError(ERROR_CP_UNSUPPORTED_ALGORITHM, "Unsupported algorithm (%d)",
                                 algorithm);
}

void RaiseUnsupportedAlgorithm(ByteView algOID) {
    throw EQoCryptoProviderError(ERROR_CP_UNSUPPORTED_ALGORITHM, "Unsupported algorithm (%s)",
                                 OidToText(algOID));
}

// Copies just the base settings, so an override in a descendant has to call this one to carry them
// over.
void TQoCustomCryptoProviderOptions::Assign(const TQoCustomCryptoProviderOptions& source) {
    FMaxPublicKeySize = source.FMaxPublicKeySize;
    FStoreKeys = source.FStoreKeys;
}

// A null provider leaves the owner identifier empty, and OwnsObject then finds no match with a
// provider's 16-byte identifier.
TQoCustomCryptoKey::TQoCustomCryptoKey(TQoCustomCryptoProvider* provider)
    : FOwnerUniqueID(provider ? provider->UniqueID() : ByteArray{}), FCryptoProvider(provider) {}

ByteArray TQoCustomCryptoKey::ExportPublicBytes(const TKvCryptoProperties& params) const {
    size_t size = 0;
    ExportPublic(nullptr, size, params);
    ByteArray out(size);
    // A size of 0 would make this call another size query, so an empty export skips it.
    if (size != 0) ExportPublic(out.data(), size, params);
    // The second call sets size to the bytes really written, which may be fewer than first
    // announced.
    out.resize(size);
    return out;
}

ByteArray TQoCustomCryptoKey::ExportSecretBytes(const TKvCryptoProperties& params) const {
    size_t size = 0;
    ExportSecret(nullptr, size, params);
    ByteArray out(size);
    if (size != 0) ExportSecret(out.data(), size, params);
    out.resize(size);
    return out;
}

// Options() dereferences the pointer unchecked, so options must not be null.
TQoCustomCryptoProvider::TQoCustomCryptoProvider(
    std::unique_ptr<TQoCustomCryptoProviderOptions> options)
    : FUniqueID(GlobalRandomBytes(16)), FOptions(std::move(options)) {}

TQoCustomCryptoProvider::~TQoCustomCryptoProvider() = default;

bool TQoCustomCryptoProvider::IsAlgorithmSupported(int, int) const { return false; }

// The OID and integer forms don't forward to each other, so a concrete provider must override both
// to support both.
bool TQoCustomCryptoProvider::IsAlgorithmSupported(ByteView, ByteView, int) const { return false; }

bool TQoCustomCryptoProvider::IsOperationSupported(int, int, int, const TQoCustomCryptoKey*,
                                                   const TKvCryptoProperties&) const {
    return false;
}

bool TQoCustomCryptoProvider::IsOperationSupported(int, ByteView, ByteView, int,
                                                   const TQoCustomCryptoKey*,
                                                   const TKvCryptoProperties&) const {
    return false;
}

// Needs no return statement because the raising helper is [[noreturn]].
ByteArray TQoCustomCryptoProvider::GetAlgorithmProperty(int algorithm, int, ByteView) const {
    RaiseUnsupportedAlgorithm(algorithm);
}

ByteArray TQoCustomCryptoProvider::GetAlgorithmProperty(ByteView algOID, ByteView, int,
                                                        ByteView) const {
    RaiseUnsupportedAlgorithm(algOID);
}

int TQoCustomCryptoProvider::GetAlgorithmClass(int) const { return algClassUnknown; }

int TQoCustomCryptoProvider::GetAlgorithmClass(ByteView, ByteView) const { return algClassUnknown; }

// The caller's default is ignored: an identifier that no override handles raises instead.
ByteArray TQoCustomCryptoProvider::GetProviderProp(ByteView propID, ByteView) const {
    throw EQoCryptoProviderError(ERROR_CP_UNSUPPORTED_PROPERTY, "Unsupported property (%s)",
                                 BytesToHexText(propID));
}

void TQoCustomCryptoProvider::SetProviderProp(ByteView propID, ByteView) {
    throw EQoCryptoProviderError(ERROR_CP_UNSUPPORTED_PROPERTY, "Unsupported property (%s)",
                                 BytesToHexText(propID));
}

ByteArray TQoCustomCryptoProvider::Hash(int algorithm, TQoCustomCryptoKey* key, const void* buffer,
                                        size_t size, const TKvCryptoProperties& params) {
    return HashOnce(HashInit(algorithm, key, params), buffer, size, params);
}

ByteArray TQoCustomCryptoProvider::Hash(ByteView algOID, ByteView algParams,
                                        TQoCustomCryptoKey* key, const void* buffer, size_t size,
                                        const TKvCryptoProperties& params) {
    return HashOnce(HashInit(algOID, algParams, key, params), buffer, size, params);
}

ByteArray TQoCustomCryptoProvider::HashOnce(std::unique_ptr<TQoCustomCryptoContext> context,
                                            const void* buffer, size_t size,
                                            const TKvCryptoProperties& params) {
    // The handle owns the context from here on, so it is released even when HashUpdate or
    // HashFinal throws.
    const TQoCryptoContextHandle handle(*this, std::move(context));
    HashUpdate(*handle, buffer, size, params);
    return HashFinal(*handle, params);
}

// Compares identifiers by value, not provider addresses, so a key from a destroyed provider does
// not match a new one placed at the same address.
bool TQoCustomCryptoProvider::OwnsObject(const TQoCustomCryptoKey* key) const noexcept {
    return key != nullptr && key->OwnerUniqueID() == FUniqueID;
}

void TQoCustomCryptoProvider::FireCreateObject(const void* object) {
    // Calling an empty std::function throws std::bad_function_call, hence the test; without a
    // handler the event is dropped.
    if (OnCreateObject) OnCreateObject(*this, object);
}

void TQoCustomCryptoProvider::FireDestroyObject(const void* object) {
    if (OnDestroyObject) OnDestroyObject(*this, object);
}

}  // namespace tessary
