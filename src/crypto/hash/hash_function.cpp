/*
 * Carries a digest or HMAC computation from start to result by delegating to a crypto provider.
 * The public constructors settle the provider and key, then Start obtains the context that Update,
 * Finish, Reset and Clone work on. That context belongs with FCryptoProvider, and the destructor
 * and Reset give it back through ReleaseCryptoContext. The static helpers run one-call hashes or
 * put questions about support and digest size to a provider or manager.
 */
#include "crypto/hash/hash_function.h"

#include <algorithm>

#include "crypto/hash/mac_key.h"
#include "crypto/provider/algorithm_constants.h"
#include "crypto/provider/crypto_provider_manager.h"

namespace tessary {

namespace {

constexpr int64_t kStreamPiece = 32768;

const TQoCustomCryptoProviderManager& ManagerOrGlobal(TQoCustomCryptoProviderManager* manager) {
    if (manager != nullptr) return *manager;
    return DefaultCryptoProviderManager();
}

}  // namespace

// Stores the pointers and makes no context. The public constructors delegate here first, so the
// object already counts as constructed when Start runs, and the destructor is called even if Start
// throws. Clone uses it to avoid a context it would replace at once.
TQoHashFunction::TQoHashFunction(TQoCustomCryptoProvider* provider,
                                 TQoCustomCryptoProviderManager* manager)
    : FCryptoProvider(provider), FCryptoProviderManager(manager) {}

TQoHashFunction::TQoHashFunction(int algorithm, TQoCustomCryptoProvider* provider)
    : TQoHashFunction(provider, nullptr) {
    Start(algorithm, {}, {});
}

TQoHashFunction::TQoHashFunction(ByteView oid, TQoCustomCryptoProvider* provider)
    : TQoHashFunction(provider, nullptr) {
    Start(algUnknown, oid, {});
}

TQoHashFunction::TQoHashFunction(int algorithm, const TKvCryptoProperties& params,
                                 TQoCustomCryptoProviderManager* manager,
                                 TQoCustomCryptoProvider* provider)
    : TQoHashFunction(provider, manager) {
    Start(algorithm, {}, params);
}

TQoHashFunction::TQoHashFunction(ByteView oid, const TKvCryptoProperties& params,
                                 TQoCustomCryptoProviderManager* manager,
                                 TQoCustomCryptoProvider* provider)
    : TQoHashFunction(provider, manager) {
    Start(algUnknown, oid, params);
}

// An explicit provider wins, then the key material's own. Only if both are null does Start turn to
// the manager.
TQoHashFunction::TQoHashFunction(int algorithm, TQoHMACKeyMaterial* key,
                                 TQoCustomCryptoProvider* provider,
                                 TQoCustomCryptoProviderManager* manager)
    : TQoHashFunction(provider != nullptr ? provider : (key ? key->CryptoProvider() : nullptr),
                      manager) {
    // Start reads FKey through ProviderKey, so the key must be stored before the call or the
    // context would be requested without one.
    FKey = key;
    Start(algorithm, {}, {});
}

TQoHashFunction::TQoHashFunction(ByteView oid, TQoHMACKeyMaterial* key,
                                 TQoCustomCryptoProvider* provider,
                                 TQoCustomCryptoProviderManager* manager)
    : TQoHashFunction(provider != nullptr ? provider : (key ? key->CryptoProvider() : nullptr),
                      manager) {
    FKey = key;
    Start(algUnknown, oid, {});
}

TQoHashFunction::~TQoHashFunction() {
    // The context is still empty when Start threw before HashInit returned, hence the test before
    // the release.
    if (FContext && FContext->CryptoProvider() != nullptr)
        FContext->CryptoProvider()->ReleaseCryptoContext(FContext);
}

// Asked of the key material on each call, not cached, so Reset passes on whatever key the material
// holds by then. Null means a plain digest.
TQoCustomCryptoKey* TQoHashFunction::ProviderKey() const {
    return FKey != nullptr ? FKey->CryptoKey() : nullptr;
}

// An empty oid means the request is by constant.
void TQoHashFunction::Start(int algorithm, ByteView oid, const TKvCryptoProperties& params) {
    // Both the choice of provider and HashInit take the key, so it is fetched before either.
    TQoCustomCryptoKey* key = ProviderKey();
    if (FCryptoProvider == nullptr) {
        const auto& manager = ManagerOrGlobal(FCryptoProviderManager);
        FCryptoProvider = oid.empty()
                              ? manager.GetSuitableProvider(opHash, algorithm, 0, key, params)
                              : manager.GetSuitableProvider(opHash, oid, {}, 0, key, params);
    }
    FContext = oid.empty() ? FCryptoProvider->HashInit(algorithm, key, params)
                           : FCryptoProvider->HashInit(oid, {}, key, params);
}

void TQoHashFunction::Update(const void* buffer, size_t size) {
    FCryptoProvider->HashUpdate(*FContext, buffer, size);
}

void TQoHashFunction::Update(const ByteArray& buffer, size_t startIndex, size_t count) {
    // This test keeps the subtraction below from wrapping around. Comparing count with the
    // remainder also avoids computing startIndex + count, which could overflow: with 10 bytes,
    // startIndex 8 and count 5, 2 bytes are hashed.
    if (startIndex >= buffer.size()) return;
    Update(buffer.data() + startIndex, std::min(count, buffer.size() - startIndex));
}

void TQoHashFunction::UpdateStream(TQoStream& stream, int64_t count) {
    // A position past the end gives 0 instead of a negative length, and then nothing is read. A
    // negative count is treated like 0. With 70000 bytes left and count 0, full reads bring 32768,
    // 32768 and 4464 bytes.
    const int64_t rest = std::max<int64_t>(0, stream.Size() - stream.Position());
    int64_t left = (count <= 0 || count > rest) ? rest : count;
    ByteArray piece(static_cast<size_t>(std::min(left, kStreamPiece)));
    while (left > 0) {
        const int64_t n = stream.Read(piece.data(), std::min(left, kStreamPiece));
        if (n <= 0) break;
        Update(piece.data(), static_cast<size_t>(n));
        // Subtracts what was really read, so a short read only leads to another pass.
        left -= n;
    }
}

ByteArray TQoHashFunction::Finish() { return FCryptoProvider->HashFinal(*FContext); }

void TQoHashFunction::Reset() {
    // The provider may restart the context in place. If it answers false, the context is exchanged
    // for a new one, and the algorithm is read first because the old context is given up by the
    // release.
    if (FCryptoProvider->HashReset(*FContext, ProviderKey())) return;
    const int algorithm = FContext->Algorithm();
    FCryptoProvider->ReleaseCryptoContext(FContext);
    FContext = FCryptoProvider->HashInit(algorithm, ProviderKey());
}

std::unique_ptr<TQoHashFunction> TQoHashFunction::Clone() const {
    std::unique_ptr<TQoHashFunction> copy(
        new TQoHashFunction(FCryptoProvider, FCryptoProviderManager));
    copy->FKey = FKey;
    // The copied context carries the progress so far, so a common prefix can be hashed once and
    // continued in two ways. The key pointer is shared, so the key material must outlive the copy
    // as well.
    copy->FContext = FContext->Clone();
    return copy;
}

int TQoHashFunction::Algorithm() const { return FContext ? FContext->Algorithm() : algUnknown; }

void TQoHashFunction::SetKey(TQoHMACKeyMaterial* key) {
    FKey = key;
    Reset();
}

ByteArray TQoHashFunction::Hash(int algorithm, const void* buffer, size_t size) {
    TQoHashFunction hash(algorithm);
    hash.Update(buffer, size);
    return hash.Finish();
}

ByteArray TQoHashFunction::Hash(int algorithm, TQoHMACKeyMaterial* key, const void* buffer,
                                size_t size) {
    TQoHashFunction hash(algorithm, key);
    hash.Update(buffer, size);
    return hash.Finish();
}

bool TQoHashFunction::IsAlgorithmSupported(int algorithm, TQoCustomCryptoProviderManager* manager) {
    return ManagerOrGlobal(manager).IsAlgorithmSupported(algorithm, 0);
}

bool TQoHashFunction::IsAlgorithmSupported(ByteView oid, TQoCustomCryptoProviderManager* manager) {
    return ManagerOrGlobal(manager).IsAlgorithmSupported(oid, {}, 0);
}

int TQoHashFunction::GetDigestSizeBits(int algorithm, TQoCustomCryptoProvider* provider,
                                       TQoCustomCryptoProviderManager* manager) {
    if (provider == nullptr) provider = ManagerOrGlobal(manager).GetSuitableProvider(algorithm, 0);
    // The -1 is the fallback handed to the conversion, which keeps it distinct from a real digest
    // size.
    return IntegerFromPropValue(provider->GetAlgorithmProperty(algorithm, 0, propDigestSize), -1);
}

int TQoHashFunction::GetDigestSizeBits(ByteView oid, TQoCustomCryptoProvider* provider,
                                       TQoCustomCryptoProviderManager* manager) {
    if (provider == nullptr) provider = ManagerOrGlobal(manager).GetSuitableProvider(oid, {}, 0);
    return IntegerFromPropValue(provider->GetAlgorithmProperty(oid, {}, 0, propDigestSize), -1);
}

}  // namespace tessary
