// The PKCS#11 crypto provider: a private key that stays on a token, held as a provider key
// object like the built-in provider's keys, so that the signers above do not care where the
// key lives. It offers detached signatures and nothing else.
//
// A signature over a digest goes to the token as CKM_RSA_PKCS over the DigestInfo, or for an
// EC key as CKM_ECDSA over the digest (the raw r||s it returns is encoded as DER); a token that
// only hashes and signs in one step (CKM_SHA256_RSA_PKCS, CKM_ECDSA_SHA256 and their siblings)
// is given the data itself, which the signer does when the provider declines the digest. Every
// signature the token returns is checked with the public key of the certificate the key was bound
// to before anyone sees it, so a certificate that belongs to another key never signs a file.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crypto/ec/ec_group.h"
#include "crypto/pkcs11/pkcs11_session.h"
#include "crypto/provider/crypto_provider.h"
#include "util/secure_allocator.h"

namespace tessary {

// What a key needs to log in again before each signature (CKA_ALWAYS_AUTHENTICATE).
struct TKvPkcs11Credentials {
    // The PIN, or nothing for the reader's PIN pad.
    std::optional<SecureString> Pin;
    // Called before a login on the PIN pad (to ask the user to type the PIN there).
    std::function<void()> OnPinPadLogin;
};

// One private key on a token, shared by the key objects that stand for it.
struct TKvPkcs11KeyObject {
    std::shared_ptr<TQoPkcs11Session> Session;
    pkcs11::CK_OBJECT_HANDLE Handle = pkcs11::CK_INVALID_HANDLE;
    pkcs11::CK_KEY_TYPE KeyType = pkcs11::CKK_RSA;
    int Bits = 0;
    std::string Label;
    ByteArray Id;
    bool AlwaysAuthenticate = false;
    // The signing mechanisms the token offers the key; nothing when the module does not say.
    std::optional<std::vector<pkcs11::CK_MECHANISM_TYPE>> Mechanisms;
    std::shared_ptr<TKvPkcs11Credentials> Credentials;
};

// The mechanism that signs with a key of keyType: over what the caller gives when inputIsHash
// (a DigestInfo for RSA), else over the data with the digest built in. Nothing when the
// combination has no mechanism.
std::optional<pkcs11::CK_MECHANISM_TYPE> Pkcs11SignMechanism(pkcs11::CK_KEY_TYPE keyType,
                                                             bool inputIsHash, int digestAlgorithm);
// "CKM_SHA256_RSA_PKCS" and the like, for the mechanisms the tool may ask for.
std::string Pkcs11MechanismName(pkcs11::CK_MECHANISM_TYPE mechanism);
// Whether the key may sign with the mechanism, as far as the token said.
bool Pkcs11KeyOffers(const TKvPkcs11KeyObject& key, pkcs11::CK_MECHANISM_TYPE mechanism);

class TQoPkcs11CryptoProvider : public TQoCustomCryptoProvider {
  public:
    TQoPkcs11CryptoProvider();
    ~TQoPkcs11CryptoProvider() override;

    // The key object for a token key, bound to the public key of its certificate (modulus
    // and exponent, big-endian) against which every signature is checked.
    std::unique_ptr<TQoCustomCryptoKey> CreateTokenKey(std::shared_ptr<TKvPkcs11KeyObject> object,
                                                       ByteView modulus, ByteView publicExponent);
    // The same for an EC key, bound to its certificate's curve and point (X9.62). Its
    // signatures go out as DER Ecdsa-Sig-Value, each checked against that point.
    std::unique_ptr<TQoCustomCryptoKey> CreateTokenECKey(std::shared_ptr<TKvPkcs11KeyObject> object,
                                                         TKvECCurve curve, ByteView point);

    bool IsAlgorithmSupported(int algorithm, int mode) const override;
    // Detached signatures with a key of this provider, when the token has a mechanism for
    // the request (propInputIsHash, propHashAlgorithm); nothing else.
    bool IsOperationSupported(int operation, int algorithm, int mode, const TQoCustomCryptoKey* key,
                              const TKvCryptoProperties& params) const override;

    std::unique_ptr<TQoCustomCryptoKey> CreateKey(int algorithm, int mode,
                                                  const TKvCryptoProperties& params = {}) override;
    std::unique_ptr<TQoCustomCryptoKey> CreateKey(ByteView algOID, ByteView algParams,
                                                  const TKvCryptoProperties& params = {}) override;
    std::unique_ptr<TQoCustomCryptoKey> CloneKey(const TQoCustomCryptoKey& key) override;
    void ReleaseKey(std::unique_ptr<TQoCustomCryptoKey>& key) override;

    std::unique_ptr<TQoCustomCryptoContext> EncryptInit(
        int algorithm, int mode, TQoCustomCryptoKey* key,
        const TKvCryptoProperties& params = {}) override;
    std::unique_ptr<TQoCustomCryptoContext> EncryptInit(
        ByteView algOID, ByteView algParams, int mode, TQoCustomCryptoKey* key,
        const TKvCryptoProperties& params = {}) override;
    std::unique_ptr<TQoCustomCryptoContext> DecryptInit(
        int algorithm, int mode, TQoCustomCryptoKey* key,
        const TKvCryptoProperties& params = {}) override;
    std::unique_ptr<TQoCustomCryptoContext> DecryptInit(
        ByteView algOID, ByteView algParams, int mode, TQoCustomCryptoKey* key,
        const TKvCryptoProperties& params = {}) override;
    std::unique_ptr<TQoCustomCryptoContext> SignInit(
        int algorithm, TQoCustomCryptoKey* key, bool detached,
        const TKvCryptoProperties& params = {}) override;
    std::unique_ptr<TQoCustomCryptoContext> VerifyInit(
        int algorithm, TQoCustomCryptoKey* key, const uint8_t* sigBuffer, size_t sigSize,
        const TKvCryptoProperties& params = {}) override;

    void EncryptUpdate(TQoCustomCryptoContext& context, const uint8_t* inBuffer, size_t inSize,
                       uint8_t* outBuffer, size_t& outSize,
                       const TKvCryptoProperties& params = {}) override;
    void DecryptUpdate(TQoCustomCryptoContext& context, const uint8_t* inBuffer, size_t inSize,
                       uint8_t* outBuffer, size_t& outSize,
                       const TKvCryptoProperties& params = {}) override;
    // Collects the input; the token sees it at SignFinal.
    void SignUpdate(TQoCustomCryptoContext& context, const uint8_t* inBuffer, size_t inSize,
                    uint8_t* outBuffer, size_t& outSize,
                    const TKvCryptoProperties& params = {}) override;
    void VerifyUpdate(TQoCustomCryptoContext& context, const uint8_t* inBuffer, size_t inSize,
                      uint8_t* outBuffer, size_t& outSize,
                      const TKvCryptoProperties& params = {}) override;
    void EncryptFinal(TQoCustomCryptoContext& context, uint8_t* buffer, size_t& size,
                      const TKvCryptoProperties& params = {}) override;
    void DecryptFinal(TQoCustomCryptoContext& context, uint8_t* buffer, size_t& size,
                      const TKvCryptoProperties& params = {}) override;
    // The size query answers the key's signature length without touching the token; the call
    // with a buffer signs (logging in again first for a key that asks for it) and checks the
    // signature with the certificate's public key. Raises EQoPkcs11Error.
    void SignFinal(TQoCustomCryptoContext& context, uint8_t* buffer, size_t& size,
                   const TKvCryptoProperties& params = {}) override;
    TKvPublicKeyVerificationResult VerifyFinal(TQoCustomCryptoContext& context,
                                               const TKvCryptoProperties& params = {}) override;

    std::unique_ptr<TQoCustomCryptoContext> HashInit(
        int algorithm, TQoCustomCryptoKey* key, const TKvCryptoProperties& params = {}) override;
    std::unique_ptr<TQoCustomCryptoContext> HashInit(
        ByteView algOID, ByteView algParams, TQoCustomCryptoKey* key,
        const TKvCryptoProperties& params = {}) override;
    void HashUpdate(TQoCustomCryptoContext& context, const void* buffer, size_t size,
                    const TKvCryptoProperties& params = {}) override;
    ByteArray HashFinal(TQoCustomCryptoContext& context,
                        const TKvCryptoProperties& params = {}) override;

    void ReleaseCryptoContext(std::unique_ptr<TQoCustomCryptoContext>& context) override;

    void RandomInit(const void* baseData, size_t baseDataSize,
                    const TKvCryptoProperties& params = {}) override;
    void RandomSeed(const void* data, size_t dataSize) override;
    void RandomGenerate(void* buffer, size_t size) override;
    int32_t RandomGenerate(int32_t maxValue) override;
};

}  // namespace tessary
