// DES (FIPS 46-3) and three-key Triple DES in EDE form as block permutations.
// Triple DES takes 24 bytes: K1, K2, K3; encryption is E(K3, D(K2, E(K1, x))).
#pragma once

#include <array>
#include <cstdint>

#include "crypto/symmetric/symmetric_block_cipher.h"
#include "util/byte_array.h"

namespace tessary {

class TQoDESCipher final : public TQoBlockCipher {
  public:
    static constexpr size_t kBlockSize = 8;

    // Raises EQoSymmetricCryptoError 88070 unless the key is 8 bytes (parity bits ignored).
    explicit TQoDESCipher(ByteView key);
    ~TQoDESCipher() override;
    TQoDESCipher(const TQoDESCipher&) = delete;
    TQoDESCipher& operator=(const TQoDESCipher&) = delete;

    size_t BlockSize() const noexcept override { return kBlockSize; }
    void EncryptBlock(const uint8_t* in, uint8_t* out) const noexcept override;
    void DecryptBlock(const uint8_t* in, uint8_t* out) const noexcept override;

    // One DES pass over a block held as a 64-bit big-endian number.
    uint64_t Crypt(uint64_t block, bool decrypt) const noexcept;

  private:
    std::array<uint64_t, 16> FSubkeys{};  // 48 bits each
};

class TQo3DESCipher final : public TQoBlockCipher {
  public:
    static constexpr size_t kBlockSize = 8;

    // Raises EQoSymmetricCryptoError 88070 unless the key is 24 bytes.
    explicit TQo3DESCipher(ByteView key);

    size_t BlockSize() const noexcept override { return kBlockSize; }
    void EncryptBlock(const uint8_t* in, uint8_t* out) const noexcept override;
    void DecryptBlock(const uint8_t* in, uint8_t* out) const noexcept override;

  private:
    static ByteView Part(ByteView key, size_t index);
    TQoDESCipher FK1, FK2, FK3;
};

}  // namespace tessary
