// The keyed block permutation that the built-in cipher contexts chain into modes of operation.
// Each cipher file implements it; the key schedule lives in the object and is wiped with it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessary {

class TQoBlockCipher {
  public:
    virtual ~TQoBlockCipher() = default;
    virtual size_t BlockSize() const noexcept = 0;
    // in and out hold BlockSize() bytes each and may be the same buffer.
    virtual void EncryptBlock(const uint8_t* in, uint8_t* out) const noexcept = 0;
    virtual void DecryptBlock(const uint8_t* in, uint8_t* out) const noexcept = 0;
};

}  // namespace tessary
