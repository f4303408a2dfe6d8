// HMAC with the digest states after the key's inner and outer pads made once: each MAC is then a
// copy of those states and the compressions of its message, with no allocation or dispatch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <variant>

#include "crypto/hash/md5.h"
#include "crypto/hash/sha1.h"
#include "crypto/hash/sha256.h"
#include "crypto/hash/sha512.h"
#include "util/byte_array.h"

namespace tessary {

class TKvHMACMidstate {
  public:
    // hmacAlgorithm is algHMACMD5, algHMACSHA1 or algHMACSHA224/256/384/512; any other raises
    // EQoHashFunctionUnsupportedError. A key longer than the digest's block is hashed first.
    TKvHMACMidstate(int hmacAlgorithm, ByteView key);
    ~TKvHMACMidstate();
    TKvHMACMidstate(const TKvHMACMidstate&) = delete;
    TKvHMACMidstate& operator=(const TKvHMACMidstate&) = delete;

    // The MAC's length in bytes (at most 64).
    size_t Size() const noexcept { return FSize; }
    // Writes the MAC of first || second to out (Size() bytes). out may be the message itself.
    void Mac(ByteView first, ByteView second, uint8_t* out) noexcept;
    void Mac(ByteView message, uint8_t* out) noexcept { Mac(message, {}, out); }
    // count times: u (Size() bytes) becomes its own MAC, which is then xored into sum. The
    // inner loop of PBKDF2, run on the compression alone with the final blocks built once.
    void MacChain(uint8_t* u, uint8_t* sum, int count) noexcept;

  private:
    template <class Context>
    struct TPads {
        Context Inner;
        Context Outer;
        Context Work;  // the running computation, kept here so that it is wiped once
    };

    std::variant<TPads<TMD5Context>, TPads<TSHA1Context>, TPads<TSHA256Context>,
                 TPads<TSHA512Context>>
        FPads;
    size_t FSize = 0;
    uint8_t FInnerDigest[64] = {};
};

}  // namespace tessary
