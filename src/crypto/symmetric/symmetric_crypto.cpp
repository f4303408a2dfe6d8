#include "crypto/symmetric/symmetric_crypto.h"

#include <algorithm>
#include <cstring>

#include "crypto/provider/algorithm_constants.h"
#include "crypto/provider/crypto_provider_manager.h"
#include "crypto/provider/size_query.h"
#include "util/errors.h"

namespace tessary {
namespace {

int CipherOidToAlgorithm(ByteView oid) {
    const TKvAlgorithm alg = OIDToAlgorithm(oid, false);
    return IsSymmetricConstant(alg) ? alg : algUnknown;
}

// The front end's modes in the providers' numbering.
int ProviderMode(TKvSymmetricCryptoMode mode) {
    switch (mode) {
        case cmECB:
            return cmodeECB;
        case cmCBC:
            return cmodeCBC;
        case cmCTR:
            return cmodeCTR;
        case cmCFB8:
            return cmodeCFB8;
        case cmGCM:
            return 7;
        case cmCCM:
            return 6;
        case cmAEADChaCha20Poly1305:
            return 8;
        default:
            return cmodeDefault;
    }
}

const TQoCustomCryptoProviderManager& ManagerOrDefault(TQoCustomCryptoProviderManager* manager) {
    return manager != nullptr ? *manager : DefaultCryptoProviderManager();
}

constexpr size_t kStreamChunk = 16384;

}  // namespace

// ---- key material ---------------------------------------------------------------------------

TQoSymmetricKeyMaterial::TQoSymmetricKeyMaterial(TQoCustomCryptoProvider* provider,
                                                 TQoCustomCryptoProviderManager* manager)
    : FProvider(provider != nullptr ? provider
                                    : ManagerOrDefault(manager).GetSuitableProvider(
                                          opCreateKey, algSymmetricKey, 0, nullptr)) {
    ReplaceKey(FProvider->CreateKey(algSymmetricKey, 0));
}

TQoSymmetricKeyMaterial::TQoSymmetricKeyMaterial(ByteView key, ByteView iv)
    : TQoSymmetricKeyMaterial() {
    SetKey(key);
    SetIV(iv);
}

// ---- cipher ---------------------------------------------------------------------------------

TQoSymmetricCrypto::TQoSymmetricCrypto(int algID, TKvSymmetricCryptoMode mode,
                                       TQoCustomCryptoProvider* provider,
                                       TQoCustomCryptoProviderManager* manager)
    : FAlgID(algID), FMode(mode), FCryptoProvider(provider), FCryptoProviderManager(manager) {
    if (algID == algRC4)
        FMode = cmDefault;
    else if (FMode == cmDefault)
        FMode = cmCBC;
    const bool supported =
        provider != nullptr
            ? provider->IsAlgorithmSupported(algID, ProviderMode(FMode))
            : ManagerOrDefault(manager).IsAlgorithmSupported(algID, ProviderMode(FMode));
    if (!supported) throw EQoSymmetricCryptoError(0, "Unsupported algorithm %d", algID);
}

TQoSymmetricCrypto::TQoSymmetricCrypto(ByteView algOID, TKvSymmetricCryptoMode mode,
                                       TQoCustomCryptoProvider* provider,
                                       TQoCustomCryptoProviderManager* manager)
    : TQoSymmetricCrypto(CipherOidToAlgorithm(algOID), mode, provider, manager) {
    FAlgOID.assign(algOID.begin(), algOID.end());
}

TQoSymmetricCrypto::~TQoSymmetricCrypto() = default;

TQoCustomCryptoProvider& TQoSymmetricCrypto::ChooseProvider() const {
    if (FCryptoProvider != nullptr) return *FCryptoProvider;
    TQoCustomCryptoProvider* keyProvider = FKeyMaterial ? FKeyMaterial->Provider() : nullptr;
    if (FCryptoProviderManager != nullptr) {
        if (keyProvider != nullptr && FCryptoProviderManager->IsProviderAllowed(keyProvider))
            return *keyProvider;
        return *FCryptoProviderManager->DefaultCryptoProvider();
    }
    if (keyProvider != nullptr) return *keyProvider;
    return DefaultCryptoProvider();
}

size_t TQoSymmetricCrypto::BlockSize() const {
    int key = 0, block = 0;
    TQoBuiltInSymmetricCryptoContext::GetDefaultKeyAndBlockLengths(FAlgID, key, block);
    return static_cast<size_t>(block);
}

size_t TQoSymmetricCrypto::KeySize() const {
    if (FContext) return static_cast<size_t>(FContext->KeySize());
    int key = 0, block = 0;
    TQoBuiltInSymmetricCryptoContext::GetDefaultKeyAndBlockLengths(FAlgID, key, block);
    return static_cast<size_t>(key);
}

bool TQoSymmetricCrypto::IsStreamCipher() const { return BlockSize() == 0; }

void TQoSymmetricCrypto::Initialize(bool encrypt) {
    FContext.reset();
    if (!FKeyMaterial) throw EQoSymmetricCryptoError("Key material is not set");
    TQoCustomCryptoProvider& provider = ChooseProvider();
    const TKvCryptoProperties params = ContextParameters();
    const int mode = ProviderMode(FMode);
    TQoCustomCryptoKey* key = FKeyMaterial->CryptoKey();
    auto begin = [&] {
        if (!FAlgOID.empty())
            return encrypt ? provider.EncryptInit(FAlgOID, {}, mode, key, params)
                           : provider.DecryptInit(FAlgOID, {}, mode, key, params);
        return encrypt ? provider.EncryptInit(FAlgID, mode, key, params)
                       : provider.DecryptInit(FAlgID, mode, key, params);
    };
    FContext = TQoCryptoContextHandle(provider, begin());
    FEncrypting = encrypt;
    FContext->SetPadding(FPadding);
}

ByteArray TQoSymmetricCrypto::Update(ByteView input) {
    if (!FContext) throw EQoSymmetricCryptoError("Key material is not set");
    TQoCustomCryptoProvider& provider = *FContext.provider();
    auto call = [&](uint8_t* out, size_t& size) {
        FEncrypting ? provider.EncryptUpdate(*FContext, input.data(), input.size(), out, size)
                    : provider.DecryptUpdate(*FContext, input.data(), input.size(), out, size);
    };
    ByteArray out;
    AppendQueried(out, call);
    return out;
}

ByteArray TQoSymmetricCrypto::Finalize() {
    if (!FContext) throw EQoSymmetricCryptoError("Key material is not set");
    // The operation ends here, whether the last block comes out or not.
    const TQoCryptoContextHandle context = std::move(FContext);
    TQoCustomCryptoProvider& provider = *context.provider();
    auto call = [&](uint8_t* out, size_t& size) {
        FEncrypting ? provider.EncryptFinal(*context, out, size)
                    : provider.DecryptFinal(*context, out, size);
    };
    ByteArray out;
    AppendQueried(out, call);
    return out;
}

void TQoSymmetricCrypto::InitializeEncryption() { Initialize(true); }
void TQoSymmetricCrypto::InitializeDecryption() { Initialize(false); }
ByteArray TQoSymmetricCrypto::EncryptUpdate(ByteView input) { return Update(input); }
ByteArray TQoSymmetricCrypto::DecryptUpdate(ByteView input) { return Update(input); }
ByteArray TQoSymmetricCrypto::FinalizeEncryption() { return Finalize(); }
ByteArray TQoSymmetricCrypto::FinalizeDecryption() { return Finalize(); }

ByteArray TQoSymmetricCrypto::Encrypt(ByteView input) {
    InitializeEncryption();
    SecureBytes out(EncryptUpdate(input));
    const ByteArray last = FinalizeEncryption();
    out.Bytes().insert(out.Bytes().end(), last.begin(), last.end());
    return out.ToByteArray();
}

ByteArray TQoSymmetricCrypto::Decrypt(ByteView input) {
    InitializeDecryption();
    SecureBytes out(DecryptUpdate(input));
    SecureBytes last(FinalizeDecryption());
    out.Bytes().insert(out.Bytes().end(), last.Bytes().begin(), last.Bytes().end());
    return out.ToByteArray();
}

void TQoSymmetricCrypto::RunStream(TQoStream& in, TQoStream& out, int64_t inCount, bool encrypt) {
    const int64_t total = inCount > 0 ? inCount : in.Size() - in.Position();
    Initialize(encrypt);
    ByteArray chunk(kStreamChunk);
    int64_t done = 0;
    while (done < total) {
        const int64_t want = std::min<int64_t>(kStreamChunk, total - done);
        const int64_t got = in.Read(chunk.data(), want);
        if (got <= 0) break;
        done += got;
        out.WriteBytes(Update(ByteView(chunk.data(), static_cast<size_t>(got))));
        if (OnProgress && !OnProgress(done, total)) {
            FContext.reset();
            throw EQoSymmetricCryptoError("Interrupted by user");
        }
    }
    SecureWipe(chunk);
    out.WriteBytes(Finalize());
}

void TQoSymmetricCrypto::Encrypt(TQoStream& in, TQoStream& out, int64_t inCount) {
    RunStream(in, out, inCount, true);
}

void TQoSymmetricCrypto::Decrypt(TQoStream& in, TQoStream& out, int64_t inCount) {
    RunStream(in, out, inCount, false);
}

ByteArray TQoSymmetricCrypto::Encrypt(int algID, ByteView key, ByteView iv,
                                      TKvSymmetricCryptoMode mode, ByteView input) {
    auto crypto = TQoSymmetricCryptoFactory::CreateInstance(algID, mode);
    TQoSymmetricKeyMaterial km(key, iv);
    crypto->SetKeyMaterial(&km);
    return crypto->Encrypt(input);
}

ByteArray TQoSymmetricCrypto::Decrypt(int algID, ByteView key, ByteView iv,
                                      TKvSymmetricCryptoMode mode, ByteView input) {
    auto crypto = TQoSymmetricCryptoFactory::CreateInstance(algID, mode);
    TQoSymmetricKeyMaterial km(key, iv);
    crypto->SetKeyMaterial(&km);
    return crypto->Decrypt(input);
}

TQo3DESSymmetricCrypto::TQo3DESSymmetricCrypto(TKvSymmetricCryptoMode mode,
                                               TQoCustomCryptoProvider* provider)
    : TQoSymmetricCrypto(alg3DES, mode, provider) {}

TQoRC2SymmetricCrypto::TQoRC2SymmetricCrypto(TKvSymmetricCryptoMode mode,
                                             TQoCustomCryptoProvider* provider)
    : TQoSymmetricCrypto(algRC2, mode, provider) {}

TQoRC4SymmetricCrypto::TQoRC4SymmetricCrypto(TQoCustomCryptoProvider* provider)
    : TQoSymmetricCrypto(algRC4, cmDefault, provider) {}

TKvCryptoProperties TQoRC4SymmetricCrypto::ContextParameters() const {
    if (FSkipKeystreamBytes <= 0) return {};
    return {{ByteArray(propSkipKeystreamBytes.begin(), propSkipKeystreamBytes.end()),
             IntegerPropValue(FSkipKeystreamBytes)}};
}

std::unique_ptr<TQoSymmetricCrypto> TQoSymmetricCryptoFactory::CreateInstance(
    int algID, TKvSymmetricCryptoMode mode) {
    switch (algID) {
        case algRC4:
            return std::make_unique<TQoRC4SymmetricCrypto>();
        case alg3DES:
            return std::make_unique<TQo3DESSymmetricCrypto>(mode);
        case algRC2:
            return std::make_unique<TQoRC2SymmetricCrypto>(mode);
        default:
            return std::make_unique<TQoSymmetricCrypto>(algID, mode);
    }
}

std::unique_ptr<TQoSymmetricCrypto> TQoSymmetricCryptoFactory::CreateInstance(
    ByteView algOID, TKvSymmetricCryptoMode mode) {
    return CreateInstance(CipherOidToAlgorithm(algOID), mode);
}

bool TQoSymmetricCryptoFactory::IsAlgorithmSupported(int algID) {
    return TQoBuiltInSymmetricCryptoContext::IsAlgorithmSupported(algID);
}

bool TQoSymmetricCryptoFactory::IsAlgorithmSupported(ByteView algOID) {
    return IsAlgorithmSupported(CipherOidToAlgorithm(algOID));
}

bool TQoSymmetricCryptoFactory::GetDefaultKeyAndBlockLengths(int algID, int& keyLength,
                                                             int& blockLength) {
    return TQoBuiltInSymmetricCryptoContext::GetDefaultKeyAndBlockLengths(algID, keyLength,
                                                                          blockLength);
}

}  // namespace tessary
