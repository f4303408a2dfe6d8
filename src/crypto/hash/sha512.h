// SHA-512 and SHA-384 (FIPS 180-4): the running state of one digest computation.
// Init, any number of Update calls, then Finish writes the 64-byte state (SHA-384 keeps 48).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessary {

struct TSHA512Context {
    static constexpr size_t BlockSize = 128;

    uint64_t Size = 0;  // bytes hashed so far
    uint8_t Buffer[128] = {};
    uint32_t BufSize = 0;
    uint64_t State[8] = {};

    void Init512() noexcept;
    void Init384() noexcept;
    void Update(const uint8_t* data, size_t len) noexcept;
    void Finish(uint8_t* digest64) noexcept;
};

}  // namespace tessary
