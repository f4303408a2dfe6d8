// The built-in hash engine: the running state of one digest (MD5, SHA-1, SHA-2, the MD5+SHA-1
// pair) or one HMAC over those digests, as served by the built-in provider's hash contexts.
#pragma once

#include <memory>

#include "crypto/hash/md5.h"
#include "crypto/hash/sha1.h"
#include "crypto/hash/sha256.h"
#include "crypto/hash/sha512.h"
#include "crypto/provider/crypto_provider.h"

namespace tessary {

class TQoBuiltInHashFunction {
  public:
    // An unsupported algorithm raises EQoHashFunctionUnsupportedError (88081); a MAC without a
    // built-in MAC key raises EQoHashFunctionError "Invalid key material" (88070). The key is
    // not owned and must outlive the function.
    TQoBuiltInHashFunction(int algorithm, TQoCustomCryptoKey* keyMaterial = nullptr,
                           const TKvCryptoProperties& params = {});
    // The OID maps through the digest OID map (then the general map for HMAC identifiers).
    TQoBuiltInHashFunction(ByteView oid, TQoCustomCryptoKey* keyMaterial = nullptr,
                           const TKvCryptoProperties& params = {});
    TQoBuiltInHashFunction(const TQoBuiltInHashFunction& other) = default;
    TQoBuiltInHashFunction& operator=(const TQoBuiltInHashFunction& other) = default;
    ~TQoBuiltInHashFunction();

    int Algorithm() const noexcept { return FAlgorithm; }
    TQoCustomCryptoKey* KeyMaterial() const noexcept { return FKeyMaterial; }

    // A fresh computation with the same algorithm and key (the key value is read again).
    void Reset();
    void Update(const void* buffer, size_t size);
    // The digest or MAC. After Finish the state is spent until Reset.
    ByteArray Finish();
    std::unique_ptr<TQoBuiltInHashFunction> Clone() const;

    // Properties exist only for digests this engine does not offer: the getter answers the
    // default and the setter ignores the value.
    ByteArray GetHashFunctionProp(ByteView propID, ByteView defaultValue) const;
    void SetHashFunctionProp(ByteView propID, ByteView value);

    // True for the digests and HMACs the engine computes.
    static bool IsAlgorithmSupported(int algorithm) noexcept;
    static bool IsAlgorithmSupported(ByteView oid) noexcept;
    // The digest size in bits; raises EQoHashFunctionUnsupportedError when not supported.
    static int GetDigestSizeBits(int algorithm);
    static int GetDigestSizeBits(ByteView oid);

  private:
    // One digest's running state, whichever the algorithm.
    struct TDigestState {
        TMD5Context MD5;
        TSHA1Context SHA1;
        TSHA256Context SHA256;
        TSHA512Context SHA512;
    };

    void InitDigest();
    void SaveDigest(TDigestState& state) const;
    void LoadDigest(const TDigestState& state);
    // The states after the inner and outer pads of the current key, made once per key.
    void PrepareHMACStates();
    void UpdateDigest(const uint8_t* data, size_t size);
    ByteArray FinishDigest();

    int FAlgorithm;
    int FDigestAlgorithm;  // the algorithm itself, or the digest under an HMAC
    TMD5Context FCtxMD5;
    TSHA1Context FCtxSHA1;
    TSHA256Context FCtxSHA256;
    TSHA512Context FCtxSHA512;
    ByteArray FDigest;
    TQoCustomCryptoKey* FKeyMaterial = nullptr;
    bool FUseHMAC = false;
    int FHMACBlockSize = 64;
    SecureBytes FHMACKey;  // the key as used, at most one block
    // The digest states after ipad and opad for FHMACKey, so that a Reset with the same key
    // (PBKDF2 runs thousands) costs a copy instead of two compressions.
    bool FHMACStatesReady = false;
    TDigestState FHMACInner{};
    TDigestState FHMACOuter{};
};

// Maps an OID to the digest or HMAC constant the engine knows, else algUnknown.
int HashAlgorithmFromOID(ByteView oid) noexcept;

}  // namespace tessary
