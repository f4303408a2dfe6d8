// Password-based encryption of the PKCS#5 family (PBES1 with PBKDF1, PBES2 with PBKDF2) that
// protects PKCS#8 keys and the bags of newer PFX files: scheme parameters and decryption.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/byte_array.h"
#include "util/errors.h"
#include "util/secure_memory.h"

namespace tessary {

// Parameters that name more iterations than pbeMaxIterationCount: malformed parameters of a
// kind that deserves its own message.
TESSARY_DECLARE_ERROR(EQoPKCS5IterationLimitError, EQoPKCS5InvalidParameterError);

enum TKvPKCS5Version : int { pkcs5v1 = 0, pkcs5v2 = 1 };

// PBKDF2 with an HMAC constant (algHMACSHA1 ... algHMACSHA512) as the pseudo-random function.
ByteArray DerivePBKDF2(int prf, ByteView password, ByteView salt, int iterations, size_t length);

// PBKDF1 with a digest constant: the digest of password || salt, re-hashed to iterations
// passes in all; the first length bytes.
ByteArray DerivePBKDF1(int hashAlgorithm, ByteView password, ByteView salt, int iterations,
                       size_t length);

class TQoPKCS5PBE {
  public:
    // For reading: the scheme OID and the DER of its parameters. Raises
    // EQoPKCS5UnsupportedError (7169) for an unknown scheme, key derivation, pseudo-random
    // function or cipher, and EQoPKCS5InvalidParameterError for malformed parameters.
    TQoPKCS5PBE(ByteView oid, ByteView params);
    ~TQoPKCS5PBE();

    // The password enters the key derivation as these bytes. OutSize 0 (or no buffer) asks
    // for the size, which is the input size. Cipher errors (wrong key, bad padding) travel
    // as EQoSymmetricCryptoError.
    void Decrypt(const uint8_t* in, size_t inSize, uint8_t* out, size_t& outSize,
                 ByteView password);
    ByteArray Decrypt(ByteView input, ByteView password);
    // The password as its UTF-8 bytes (as PFX files protected with PBES2 expect).
    ByteArray Decrypt(ByteView input, std::string_view password);
    // The two halves of Decrypt, so that the derivation can run elsewhere: the bytes derived
    // from the password (the cipher key for PBES2, key and IV for PBES1), and the decryption
    // with them.
    ByteArray DeriveDecryptionKey(ByteView password) const;
    ByteArray DecryptWithKey(ByteView input, ByteView derived) const;
    // Text as one byte per UTF-16 code unit (its low 8 bits), the form PKCS#8 keys use.
    static ByteArray PasswordBytes(std::u16string_view password);

    // ceil(bits / 8) bytes from the object's key derivation over the password's UTF-8 bytes.
    ByteArray DeriveKey(std::string_view password, int bits) const;

    static bool IsAlgorithmSupported(int alg);
    static bool IsAlgorithmSupported(ByteView oid);
    static int GetAlgorithmByOID(ByteView oid);
    static bool IsPRFSupported(int alg);

    int Algorithm() const noexcept { return FAlgorithm; }
    TKvPKCS5Version Version() const noexcept { return FVersion; }
    const ByteArray& EncryptionAlgorithmOID() const noexcept { return FEncryptionAlgorithm; }
    const ByteArray& EncryptionAlgorithmParams() const noexcept {
        return FEncryptionAlgorithmParams;
    }
    const ByteArray& Salt() const noexcept { return FSalt; }
    void SetSalt(ByteView salt);
    int IterationCount() const noexcept { return FIterationCount; }
    void SetIterationCount(int count);
    int PseudoRandomFunction() const noexcept { return FPseudoRandomFunction; }
    // Raises EQoPKCS5UnsupportedError "Unsupported pseudorandom function: %s".
    void SetPseudoRandomFunction(int prf);
    size_t KeyLength() const noexcept { return FKeyLength; }

  private:
    void ReadPBES1Params(ByteView params);
    void ReadPBES2Params(ByteView params);
    void ReadPBKDF2Params(ByteView params);
    void ReadCipherParams(ByteView cipherOid, ByteView params);
    ByteArray DeriveKeyBytes(ByteView password, size_t length) const;

    int FAlgorithm = 0;
    size_t FKeyLength = 0;
    int FIterationCount = 0;
    ByteArray FSalt;
    int FKeyDerivationFunction = 0;
    int FPseudoRandomFunction = 0x7301;
    size_t FPseudoRandomFunctionSize = 20;
    int FHashFunction = 0;
    int FIndex = -1;
    ByteArray FIV;
    ByteArray FEncryptionAlgorithm;
    ByteArray FEncryptionAlgorithmParams;
    ByteArray FSymmetricAlgorithm;
    TKvPKCS5Version FVersion = pkcs5v1;
};

}  // namespace tessary
