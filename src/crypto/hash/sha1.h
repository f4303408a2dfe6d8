// SHA-1 (FIPS 180-4): the running state of one digest computation, with a portable compression
// and, on x86 processors that have them, the SHA instructions, chosen at run time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/hash/digest_blocks.h"

namespace tessary {

struct TSHA1Context : detail::TBlockDigestState<uint32_t, 5, 64, 8, true> {
    static constexpr size_t DigestSize = 20;

    void Init() noexcept;
    void Update(const uint8_t* data, size_t len) noexcept;
    // Runs the compression over whole blocks into a chaining state, for callers that build
    // their final blocks themselves (the HMAC chains of the key derivations).
    static void CompressBlocks(uint32_t* state, const uint8_t* blocks, size_t count) noexcept;
    void Finish(uint8_t* digest) noexcept;
};

}  // namespace tessary
