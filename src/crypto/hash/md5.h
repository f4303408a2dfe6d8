// MD5 (RFC 1321): the running state of one digest computation.
// Init, any number of Update calls, then Finish writes the 16-byte digest.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessary {

struct TMD5Context {
    static constexpr size_t DigestSize = 16;
    static constexpr size_t BlockSize = 64;

    uint64_t Size = 0;  // bytes hashed so far
    uint8_t Buffer[64] = {};
    uint32_t BufSize = 0;
    uint32_t State[4] = {};

    void Init() noexcept;
    void Update(const uint8_t* data, size_t len) noexcept;
    void Finish(uint8_t* digest) noexcept;
};

}  // namespace tessary
