// AES (FIPS 197) with 128, 192 and 256-bit keys as a block permutation.
// The caller checks the key length; SetKey accepts only 16, 24 or 32 bytes.
#pragma once

#include <array>
#include <cstdint>

#include "crypto/symmetric/symmetric_block_cipher.h"
#include "util/byte_array.h"

namespace tessary {

class TQoAESCipher final : public TQoBlockCipher {
  public:
    static constexpr size_t kBlockSize = 16;

    // Raises EQoSymmetricCryptoError 88070 for a key that is not 16, 24 or 32 bytes.
    explicit TQoAESCipher(ByteView key);
    ~TQoAESCipher() override;
    TQoAESCipher(const TQoAESCipher&) = delete;
    TQoAESCipher& operator=(const TQoAESCipher&) = delete;

    size_t BlockSize() const noexcept override { return kBlockSize; }
    void EncryptBlock(const uint8_t* in, uint8_t* out) const noexcept override;
    void DecryptBlock(const uint8_t* in, uint8_t* out) const noexcept override;

  private:
    std::array<uint32_t, 60> FRoundKeys{};
    std::array<uint32_t, 60> FDecryptKeys{};
    int FRounds = 0;
};

}  // namespace tessary
