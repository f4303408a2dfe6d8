// The block buffering and final padding shared by MD5, SHA-1 and the SHA-2 digests: input is
// gathered into whole blocks, and the last block carries 0x80, zeros and the bit length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tessary::detail {

// Feeds len bytes: completes the pending block first, then compresses whole blocks straight from
// the caller's memory, and keeps the rest pending. compress(blocks, count) takes whole blocks.
template <size_t BlockSize, class Compress>
void FeedBlocks(uint8_t (&buffer)[BlockSize], uint32_t& bufSize, uint64_t& size,
                const uint8_t* data, size_t len, Compress&& compress) {
    size += len;
    if (bufSize != 0) {
        const size_t take = len < BlockSize - bufSize ? len : BlockSize - bufSize;
        std::memcpy(buffer + bufSize, data, take);
        bufSize += static_cast<uint32_t>(take);
        data += take;
        len -= take;
        if (bufSize < BlockSize) return;
        compress(buffer, 1);
        bufSize = 0;
    }
    if (len >= BlockSize) {
        compress(data, len / BlockSize);
        data += len - len % BlockSize;
        len %= BlockSize;
    }
    if (len != 0) {
        std::memcpy(buffer, data, len);
        bufSize = static_cast<uint32_t>(len);
    }
}

// Pads the pending bytes and compresses the one or two final blocks. The message length in bits
// takes the last LengthBytes of the block (8 or 16), little-endian for MD5, else big-endian.
template <size_t BlockSize, size_t LengthBytes, bool BigEndianLength, class Compress>
void FinishBlocks(uint8_t (&buffer)[BlockSize], uint32_t bufSize, uint64_t size,
                  Compress&& compress) {
    buffer[bufSize++] = 0x80;
    if (bufSize > BlockSize - LengthBytes) {
        std::memset(buffer + bufSize, 0, BlockSize - bufSize);
        compress(buffer, 1);
        bufSize = 0;
    }
    std::memset(buffer + bufSize, 0, BlockSize - bufSize);
    const uint64_t bits = size << 3;
    // The high part of a 128-bit length holds the three bits shifted out of the byte count.
    const uint64_t high = size >> 61;
    for (size_t i = 0; i < 8; ++i) {
        const auto b = static_cast<uint8_t>(bits >> (8 * i));
        if (BigEndianLength)
            buffer[BlockSize - 1 - i] = b;
        else
            buffer[BlockSize - 8 + i] = b;
    }
    if (LengthBytes == 16) buffer[BlockSize - 9] = static_cast<uint8_t>(high);
    compress(buffer, 1);
}

inline uint32_t LoadBE32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline uint64_t LoadBE64(const uint8_t* p) {
    return (uint64_t{LoadBE32(p)} << 32) | LoadBE32(p + 4);
}
inline uint32_t LoadLE32(const uint8_t* p) {
    return (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}
inline void StoreBE32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
inline void StoreBE64(uint8_t* p, uint64_t v) {
    StoreBE32(p, static_cast<uint32_t>(v >> 32));
    StoreBE32(p + 4, static_cast<uint32_t>(v));
}
inline void StoreLE32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
// The running state of one block digest: the chaining words, the pending part of a block and
// the count of bytes taken. The digest supplies its compression, compress(state, blocks, count),
// and the byte order of its length field and output words.
template <class Word, size_t Words, size_t Block, size_t LengthBytes, bool BigEndian>
struct TBlockDigestState {
    static constexpr size_t BlockSize = Block;

    uint64_t Size = 0;  // bytes hashed so far
    uint8_t Buffer[Block] = {};
    uint32_t BufSize = 0;
    Word State[Words] = {};

  protected:
    void Start(const Word (&iv)[Words]) noexcept {
        Size = 0;
        std::memset(Buffer, 0, Block);
        BufSize = 0;
        for (size_t i = 0; i < Words; ++i) State[i] = iv[i];
    }
    template <class Compress>
    void Feed(const uint8_t* data, size_t len, Compress compress) noexcept {
        FeedBlocks(Buffer, BufSize, Size, data, len,
                   [&](const uint8_t* b, size_t n) { compress(State, b, n); });
    }
    // Pads, compresses the final blocks and writes the first count state words.
    template <class Compress>
    void Complete(uint8_t* out, size_t count, Compress compress) noexcept {
        FinishBlocks<Block, LengthBytes, BigEndian>(
            Buffer, BufSize, Size, [&](const uint8_t* b, size_t n) { compress(State, b, n); });
        for (size_t i = 0; i < count; ++i) {
            uint8_t* at = out + sizeof(Word) * i;
            if constexpr (!BigEndian)
                StoreLE32(at, State[i]);
            else if constexpr (sizeof(Word) == 8)
                StoreBE64(at, State[i]);
            else
                StoreBE32(at, State[i]);
        }
    }
};

inline constexpr uint32_t Rotl32(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline constexpr uint32_t Rotr32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline constexpr uint64_t Rotr64(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

}  // namespace tessary::detail
