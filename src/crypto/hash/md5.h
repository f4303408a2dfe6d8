// MD5 (RFC 1321): the running state of one digest computation.
// Init, any number of Update calls, then Finish writes the 16-byte digest.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/hash/digest_blocks.h"

namespace tessary {

struct TMD5Context : detail::TBlockDigestState<uint32_t, 4, 64, 8, false> {
    static constexpr size_t DigestSize = 16;

    void Init() noexcept;
    void Update(const uint8_t* data, size_t len) noexcept;
    void Finish(uint8_t* digest) noexcept;
};

}  // namespace tessary
