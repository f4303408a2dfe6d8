#include "authenticode/pe_checksum.h"

#include <bit>
#include <cstring>

namespace tessary {

namespace {

inline uint32_t AddAndFold(uint32_t current, uint32_t word) {
    current += word;
    if (current > 0xFFFF) current = (current >> 16) + (current & 0xFFFF);
    return current;
}

[[maybe_unused]] inline uint64_t ByteSwap64(uint64_t v) {
    v = ((v & 0x00FF00FF00FF00FFull) << 8) | ((v >> 8) & 0x00FF00FF00FF00FFull);
    v = ((v & 0x0000FFFF0000FFFFull) << 16) | ((v >> 16) & 0x0000FFFF0000FFFFull);
    return (v << 32) | (v >> 32);
}

}  // namespace

void ChecksumInit(TChecksumContext& context) { context = TChecksumContext{}; }

void ChecksumUpdate(TChecksumContext& context, const void* data, size_t count) {
    if (data == nullptr || count == 0) return;
    const auto* p = static_cast<const uint8_t*>(data);
    const uint8_t* end = p + count;
    uint32_t current = context.Current;
    if (context.BufferInUse) {
        current = AddAndFold(current, (context.Buffer & 0xFFu) + 256u * *p++);
        context.Buffer = 0;
        context.BufferInUse = false;
    }
    // Eight bytes per step: a little-endian 64-bit word is congruent modulo 0xFFFF to the sum of
    // its four 16-bit words, and end-around carry is addition modulo 0xFFFF (with 0 kept for an
    // all-zero input), so summing 64-bit words with end-around carry and folding at the end
    // gives the same checksum as the 16-bit steps. Carries out of the top are counted and
    // added back once.
    uint64_t sum = 0, carries = 0;
    while (end - p >= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        if constexpr (std::endian::native == std::endian::big) word = ByteSwap64(word);
        sum += word;
        carries += sum < word;
        p += 8;
    }
    uint64_t wide = (sum >> 32) + (sum & 0xFFFFFFFFu) + carries;
    while (end - p >= 2) {
        wide += p[0] + 256u * p[1];
        p += 2;
    }
    while (wide > 0xFFFF) wide = (wide >> 16) + (wide & 0xFFFF);
    current = AddAndFold(current, static_cast<uint32_t>(wide));
    if (p < end) {
        context.Buffer = *p;
        context.BufferInUse = true;
    }
    context.Current = current;
}

uint32_t ChecksumFinish(const TChecksumContext& context, uint32_t fileLength) {
    uint32_t current = context.Current;
    if (context.BufferInUse) current = AddAndFold(current, context.Buffer & 0xFFu);
    return current + fileLength;
}

}  // namespace tessary
