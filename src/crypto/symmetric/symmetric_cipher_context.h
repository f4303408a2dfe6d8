// The built-in cipher context: one running encryption or decryption with DES, Triple DES,
// RC2, AES (ECB or CBC, with PKCS#5 or ANSI X9.23 padding) or the RC4 stream.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "crypto/symmetric/symmetric_block_cipher.h"
#include "crypto/symmetric/symmetric_rc4.h"
#include "util/byte_array.h"
#include "util/secure_memory.h"

namespace tessary {

enum TKvSymmetricCryptoMode : int {
    cmDefault = 0,
    cmECB = 1,
    cmCBC = 2,
    cmCTR = 3,
    cmCFB8 = 4,
    cmGCM = 5,
    cmCCM = 6,
    cmAEADChaCha20Poly1305 = 7
};

enum TKvSymmetricCipherPadding : int { cpNone = 0, cpPKCS5 = 1, cpANSIX923 = 2 };

// Error codes of the built-in contexts (EQoSymmetricCryptoError).
inline constexpr int kSymmetricErrorInvalidKeyMaterial = 88070;
inline constexpr int kSymmetricErrorInvalidPadding = 88076;  // also bad mode, unknown padding
inline constexpr int kSymmetricErrorBufferTooSmall = 88080;
inline constexpr int kSymmetricErrorUnsupportedAlgorithm = 88081;
inline constexpr int kSymmetricErrorNoIV = 88099;

class TQoBuiltInSymmetricCryptoContext {
  public:
    // algorithm is one of algDES, alg3DES, algRC2, algRC4, algAES128/192/256; any other
    // raises "Unsupported algorithm (%d)" (88081). cmDefault means CBC for block ciphers;
    // RC4 ignores the mode.
    TQoBuiltInSymmetricCryptoContext(int algorithm, TKvSymmetricCryptoMode mode);
    ~TQoBuiltInSymmetricCryptoContext();
    TQoBuiltInSymmetricCryptoContext(const TQoBuiltInSymmetricCryptoContext&) = delete;
    TQoBuiltInSymmetricCryptoContext& operator=(const TQoBuiltInSymmetricCryptoContext&) = delete;

    // True when the algorithm constant names a cipher these contexts implement.
    static bool IsAlgorithmSupported(int algorithm);
    // Key and block length in bytes for an algorithm (key 0 when it varies); false if unknown.
    static bool GetDefaultKeyAndBlockLengths(int algorithm, int& keyLength, int& blockLength);

    int Algorithm() const noexcept { return FAlgorithm; }
    TKvSymmetricCryptoMode Mode() const noexcept { return FMode; }
    bool IsStreamCipher() const noexcept { return FBlockSize == 0; }
    size_t BlockSize() const noexcept { return FBlockSize; }
    size_t KeySize() const noexcept { return FKeySize; }

    TKvSymmetricCipherPadding Padding() const noexcept { return FPadding; }
    // Raises "Unrecognized padding mode" (88076) for values other than 0, 1, 2.
    void SetPadding(int padding);
    // RC4 only: keystream bytes to discard after the key schedule.
    void SetSkipKeystreamBytes(int count) { FSkip = count > 0 ? static_cast<size_t>(count) : 0; }
    // For RC2: the effective key bits (0: 8 times the key length).
    void SetEffectiveKeyBits(int bits) { FEffectiveBits = bits; }

    // Checks key and IV as the built-in provider does and computes the key schedule.
    void Init(bool encrypt, ByteView key, ByteView iv);
    // Processes whole blocks. Decrypting with padding, the last plaintext block is held back
    // until the next block arrives or Final strips its padding.
    ByteArray Update(ByteView input);
    // Ends the operation: padding on encryption, padding removal and checks on decryption.
    ByteArray Final();
    // The exact number of bytes Update would return for inSize more input.
    size_t UpdateOutputSize(size_t inSize) const noexcept;
    // At least the number of bytes Final would return.
    size_t FinalOutputBound() const noexcept;

  private:
    void ProcessBlocks(const uint8_t* in, uint8_t* out, size_t blocks);

    int FAlgorithm;
    TKvSymmetricCryptoMode FMode;
    size_t FBlockSize = 0;
    size_t FKeySize = 0;
    TKvSymmetricCipherPadding FPadding = cpPKCS5;
    size_t FSkip = 0;
    int FEffectiveBits = 0;
    bool FEncrypt = false;
    bool FInitialized = false;
    std::unique_ptr<TQoBlockCipher> FCipher;
    std::unique_ptr<TQoRC4Cipher> FStream;
    SecureBytes FVector;    // the running IV
    SecureBytes FTail;      // input bytes that do not yet complete a block
    SecureBytes FPadBytes;  // the held-back last plaintext block (decryption with padding)
};

}  // namespace tessary
