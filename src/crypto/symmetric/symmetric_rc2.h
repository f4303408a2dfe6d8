// RC2 (RFC 2268) as a block permutation, with an explicit effective key length in bits.
// The key expansion accepts 1 to 128 key bytes; the cipher contexts narrow that further.
#pragma once

#include <array>
#include <cstdint>

#include "crypto/symmetric/symmetric_block_cipher.h"
#include "util/byte_array.h"

namespace tessary {

class TQoRC2Cipher final : public TQoBlockCipher {
  public:
    static constexpr size_t kBlockSize = 8;

    // effectiveBits 0 means 8 times the key length. A key outside 1..128 bytes or effective
    // bits outside 1..1024 raise EQoSymmetricCryptoError "Invalid key size [%d bits]".
    explicit TQoRC2Cipher(ByteView key, int effectiveBits = 0);
    ~TQoRC2Cipher() override;
    TQoRC2Cipher(const TQoRC2Cipher&) = delete;
    TQoRC2Cipher& operator=(const TQoRC2Cipher&) = delete;

    size_t BlockSize() const noexcept override { return kBlockSize; }
    void EncryptBlock(const uint8_t* in, uint8_t* out) const noexcept override;
    void DecryptBlock(const uint8_t* in, uint8_t* out) const noexcept override;

  private:
    std::array<uint16_t, 64> FK{};
};

}  // namespace tessary
