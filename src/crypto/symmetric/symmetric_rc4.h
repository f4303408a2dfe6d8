// The RC4 stream cipher: key schedule and keystream XOR; encryption and decryption are the
// same operation. The state is wiped on destruction.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "util/byte_array.h"

namespace tessary {

class TQoRC4Cipher {
  public:
    // Accepts 1 to 256 key bytes (EQoSymmetricCryptoError 88070 otherwise).
    explicit TQoRC4Cipher(ByteView key);
    ~TQoRC4Cipher();
    TQoRC4Cipher(const TQoRC4Cipher&) = delete;
    TQoRC4Cipher& operator=(const TQoRC4Cipher&) = delete;

    // XORs size bytes with the keystream; in and out may be the same buffer.
    void Process(const uint8_t* in, uint8_t* out, size_t size) noexcept;
    // Discards count keystream bytes.
    void Skip(size_t count) noexcept;

  private:
    std::array<uint8_t, 256> FS{};
    uint8_t FI = 0, FJ = 0;
};

}  // namespace tessary
