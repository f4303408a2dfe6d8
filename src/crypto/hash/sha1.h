// SHA-1 (FIPS 180-4): the running state of one digest computation, with a portable compression
// and, on x86 processors that have them, the SHA instructions, chosen at run time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessary {

struct TSHA1Context {
    static constexpr size_t DigestSize = 20;
    static constexpr size_t BlockSize = 64;

    uint64_t Size = 0;  // bytes hashed so far
    uint8_t Buffer[64] = {};
    uint32_t BufSize = 0;
    uint32_t State[5] = {};

    void Init() noexcept;
    void Update(const uint8_t* data, size_t len) noexcept;
    void Finish(uint8_t* digest) noexcept;
};

}  // namespace tessary
