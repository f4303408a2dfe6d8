// SHA-512 and SHA-384 (FIPS 180-4): the running state of one digest computation.
// Init, any number of Update calls, then Finish writes the 64-byte state (SHA-384 keeps 48).
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/hash/digest_blocks.h"

namespace tessary {

struct TSHA512Context : detail::TBlockDigestState<uint64_t, 8, 128, 16, true> {
    void Init512() noexcept;
    void Init384() noexcept;
    void Update(const uint8_t* data, size_t len) noexcept;
    // Runs the compression over whole blocks into a chaining state, for callers that build
    // their final blocks themselves (the HMAC chains of the key derivations).
    static void CompressBlocks(uint64_t* state, const uint8_t* blocks, size_t count) noexcept;
    void Finish(uint8_t* digest64) noexcept;
};

}  // namespace tessary
