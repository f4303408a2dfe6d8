// PKCS#8 private keys: the plain PrivateKeyInfo and the password-protected
// EncryptedPrivateKeyInfo, as DER or inside a PEM envelope, with integer result codes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "util/byte_array.h"
#include "util/secure_memory.h"
#include "util/stream.h"

namespace tessary {

inline constexpr int PKCS8_ERROR_INVALID_ASN_DATA = 8961;
inline constexpr int PKCS8_ERROR_INVALID_FORMAT = 8962;
inline constexpr int PKCS8_ERROR_UNSUPPORTED_ALGORITHM = 8963;
inline constexpr int PKCS8_ERROR_INVALID_PASSWORD = 8964;
inline constexpr int PKCS8_ERROR_INVALID_VERSION = 8965;
inline constexpr int PKCS8_ERROR_INVALID_PARAMETER = 8966;
inline constexpr int PKCS8_ERROR_UNKNOWN = 8967;
inline constexpr int PKCS8_ERROR_BUFFER_TOO_SMALL = 8968;

// The text of a PKCS#8 result code ("PKCS8 error #%d" for codes of other families).
std::string PKCS8ErrorMessage(int code);

// PrivateKeyInfo: SEQUENCE { version 0, AlgorithmIdentifier, privateKey OCTET STRING,
// [0] attributes OPTIONAL }; attributes are dropped.
class TQoPKCS8PrivateKeyInfo {
  public:
    int LoadFromBuffer(ByteView buffer);
    int LoadFromStream(TQoStream& stream, int64_t count = 0);
    ByteArray Save() const;
    void SaveToStream(TQoStream& stream) const;

    ByteArray PrivateKeyAlgorithm;        // OID content
    ByteArray PrivateKeyAlgorithmParams;  // DER of the parameters, empty when absent
    SecureBytes PrivateKey;               // content of the privateKey OCTET STRING
};

// EncryptedPrivateKeyInfo: SEQUENCE { AlgorithmIdentifier, encryptedData OCTET STRING }.
class TQoPKCS8EncryptedPrivateKeyInfo {
  public:
    int LoadFromBuffer(ByteView buffer);
    int LoadFromStream(TQoStream& stream, int64_t count = 0);
    ByteArray Save() const;
    void SaveToStream(TQoStream& stream) const;

    ByteArray EncryptionAlgorithm;
    ByteArray EncryptionAlgorithmParams;
    ByteArray EncryptedData;
};

class TQoPKCS8PrivateKey {
  public:
    // 0 on success, else a PKCS#8 code (8962 for data that is not PKCS#8, such as a PKCS#1
    // RSAPrivateKey; 8964 or 8967 for a wrong passphrase) or a PEM code. Never raises for
    // malformed input. The passphrase is UTF-8 text and enters the key derivation as one byte
    // per character.
    int LoadFromBuffer(const void* buffer, int32_t size, std::string_view passphrase);
    int LoadFromBuffer(ByteView buffer, std::string_view passphrase);
    // Reads count bytes (the rest of the stream when 0); nothing to read gives 8962.
    int LoadFromStream(TQoStream& stream, std::string_view passphrase, int64_t count = 0);
    // Writes the plain PrivateKeyInfo (DER or PEM "PRIVATE KEY"). With a passphrase: 8963,
    // encrypted writing is not provided. A buffer too small returns 8968 with size set.
    int SaveToBuffer(void* buffer, int32_t& size, std::string_view passphrase,
                     bool usePEMEnvelope) const;
    int SaveToStream(TQoStream& stream, std::string_view passphrase, bool usePEMEnvelope) const;

    ByteView KeyMaterial() const noexcept { return FKeyInfo.PrivateKey.View(); }
    void SetKeyMaterial(ByteView value) { FKeyInfo.PrivateKey = SecureBytes(value); }
    const ByteArray& KeyAlgorithm() const noexcept { return FKeyInfo.PrivateKeyAlgorithm; }
    void SetKeyAlgorithm(ByteView oid) {
        FKeyInfo.PrivateKeyAlgorithm.assign(oid.begin(), oid.end());
    }
    const ByteArray& KeyAlgorithmParams() const noexcept {
        return FKeyInfo.PrivateKeyAlgorithmParams;
    }
    void SetKeyAlgorithmParams(ByteView der) {
        FKeyInfo.PrivateKeyAlgorithmParams.assign(der.begin(), der.end());
    }
    int SymmetricAlgorithm() const noexcept { return FAlgorithm; }
    void SetSymmetricAlgorithm(int value) noexcept { FAlgorithm = value; }
    bool UseNewFeatures() const noexcept { return FUseNewFeatures; }
    void SetUseNewFeatures(bool value) noexcept { FUseNewFeatures = value; }

  private:
    int Decrypt(std::string_view passphrase, SecureBytes& plain);

    TQoPKCS8PrivateKeyInfo FKeyInfo;
    TQoPKCS8EncryptedPrivateKeyInfo FEncryptedKeyInfo;
    int FAlgorithm = 0xFFFF;
    bool FUseNewFeatures = false;
};

}  // namespace tessary
