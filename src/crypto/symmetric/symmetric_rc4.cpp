/*
 * Runs RC4 on one 256-byte permutation: the constructor shuffles it with the key, then Process and
 * Skip advance the same state, so the order of calls decides which keystream bytes meet which
 * data.
 */
#include "crypto/symmetric/symmetric_rc4.h"

#include <utility>

#include "util/errors.h"
#include "util/secure_memory.h"

namespace tessary {

TQoRC4Cipher::TQoRC4Cipher(ByteView key) {
    if (key.empty() || key.size() > 256)
        throw EQoSymmetricCryptoError(88070, "Invalid key material");
    for (int i = 0; i < 256; ++i) FS[i] = static_cast<uint8_t>(i);
    uint8_t j = 0;
    for (size_t i = 0; i < 256; ++i) {
        // Short keys repeat: with 5 bytes, step 7 uses key[2]. The cast wraps j at 256, keeping it
        // inside the table.
        j = static_cast<uint8_t>(j + FS[i] + key[i % key.size()]);
        std::swap(FS[i], FS[j]);
    }
}

TQoRC4Cipher::~TQoRC4Cipher() {
    SecureWipe(FS.data(), FS.size());
    FI = FJ = 0;
}

void TQoRC4Cipher::Process(const uint8_t* in, uint8_t* out, size_t size) noexcept {
    for (size_t n = 0; n < size; ++n) {
        FI = static_cast<uint8_t>(FI + 1);
        FJ = static_cast<uint8_t>(FJ + FS[FI]);
        std::swap(FS[FI], FS[FJ]);
        out[n] = in[n] ^ FS[static_cast<uint8_t>(FS[FI] + FS[FJ])];
    }
}

void TQoRC4Cipher::Skip(size_t count) noexcept {
    for (size_t n = 0; n < count; ++n) {
        FI = static_cast<uint8_t>(FI + 1);
        FJ = static_cast<uint8_t>(FJ + FS[FI]);
        std::swap(FS[FI], FS[FJ]);
    }
}

}  // namespace tessary
