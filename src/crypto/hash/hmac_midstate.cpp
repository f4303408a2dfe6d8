#include "crypto/hash/hmac_midstate.h"

#include <cstring>
#include <type_traits>

#include "crypto/provider/algorithm_constants.h"
#include "crypto/provider/crypto_provider.h"
#include "util/secure_allocator.h"

namespace tessary {

namespace {

// Fills the pads: an over-long key is hashed first, then each pad's one block is compressed.
template <class Pads, class Init>
void StartPads(Pads& pads, Init init, size_t blockSize, size_t digestSize, ByteView key) {
    uint8_t keyBlock[128] = {};
    if (key.size() > blockSize) {
        init(pads.Work);
        pads.Work.Update(key.data(), key.size());
        // Finish writes the whole state; the truncated digests (224, 384) keep their prefix.
        pads.Work.Finish(keyBlock);
        std::memset(keyBlock + digestSize, 0, sizeof keyBlock - digestSize);
    } else if (!key.empty()) {
        std::memcpy(keyBlock, key.data(), key.size());
    }
    uint8_t pad[128];
    for (size_t i = 0; i < blockSize; ++i) pad[i] = keyBlock[i] ^ 0x36;
    init(pads.Inner);
    pads.Inner.Update(pad, blockSize);
    for (size_t i = 0; i < blockSize; ++i) pad[i] = keyBlock[i] ^ 0x5c;
    init(pads.Outer);
    pads.Outer.Update(pad, blockSize);
    SecureWipe(pad, sizeof pad);
    SecureWipe(keyBlock, sizeof keyBlock);
}

// The MAC of a message of one digest's length always ends in the same shape of block, after
// the one pad block: the message, 0x80, zeros and the length in bits of pad and message. The
// chain fills that block in place and runs only the compression over it.
template <class Pads>
void ChainOnCompression(const Pads& pads, size_t size, uint8_t* u, uint8_t* sum, int count) {
    using Context = decltype(pads.Inner);
    using Word = std::remove_extent_t<decltype(Context::State)>;
    constexpr size_t kWords = std::extent_v<decltype(Context::State)>;
    constexpr size_t kBlock = Context::BlockSize;
    uint8_t block[kBlock] = {};
    std::memcpy(block, u, size);
    block[size] = 0x80;
    detail::StoreBE64(block + kBlock - 8, static_cast<uint64_t>(kBlock + size) * 8);
    Word state[kWords];
    const auto digestInto = [&] {
        for (size_t i = 0; i < size / sizeof(Word); ++i) {
            if constexpr (sizeof(Word) == 8)
                detail::StoreBE64(block + 8 * i, state[i]);
            else
                detail::StoreBE32(block + 4 * i, state[i]);
        }
    };
    for (int n = 0; n < count; ++n) {
        std::memcpy(state, pads.Inner.State, sizeof state);
        Context::CompressBlocks(state, block, 1);
        digestInto();
        std::memcpy(state, pads.Outer.State, sizeof state);
        Context::CompressBlocks(state, block, 1);
        digestInto();
        for (size_t k = 0; k < size; ++k) sum[k] ^= block[k];
    }
    std::memcpy(u, block, size);
    SecureWipe(block, sizeof block);
    SecureWipe(state, sizeof state);
}

}  // namespace

TKvHMACMidstate::TKvHMACMidstate(int hmacAlgorithm, ByteView key) {
    switch (hmacAlgorithm) {
        case algHMACMD5:
            FSize = 16;
            StartPads(
                FPads.emplace<TPads<TMD5Context>>(), [](TMD5Context& c) { c.Init(); }, 64, FSize,
                key);
            break;
        case algHMACSHA1:
            FSize = 20;
            StartPads(
                FPads.emplace<TPads<TSHA1Context>>(), [](TSHA1Context& c) { c.Init(); }, 64, FSize,
                key);
            break;
        case algHMACSHA224:
        case algHMACSHA256: {
            const bool is224 = hmacAlgorithm == algHMACSHA224;
            FSize = is224 ? 28 : 32;
            StartPads(
                FPads.emplace<TPads<TSHA256Context>>(),
                [is224](TSHA256Context& c) { is224 ? c.Init224() : c.Init256(); }, 64, FSize, key);
            break;
        }
        case algHMACSHA384:
        case algHMACSHA512: {
            const bool is384 = hmacAlgorithm == algHMACSHA384;
            FSize = is384 ? 48 : 64;
            StartPads(
                FPads.emplace<TPads<TSHA512Context>>(),
                [is384](TSHA512Context& c) { is384 ? c.Init384() : c.Init512(); }, 128, FSize, key);
            break;
        }
        default:
            throw EQoHashFunctionUnsupportedError(ERROR_CP_UNSUPPORTED_ALGORITHM,
                                                  "Unsupported algorithm (%d)", hmacAlgorithm);
    }
}

TKvHMACMidstate::~TKvHMACMidstate() {
    // Every state here is derived from the key.
    std::visit([](auto& pads) { SecureWipe(&pads, sizeof pads); }, FPads);
    SecureWipe(FInnerDigest, sizeof FInnerDigest);
}

void TKvHMACMidstate::Mac(ByteView first, ByteView second, uint8_t* out) noexcept {
    std::visit(
        [&](auto& pads) {
            pads.Work = pads.Inner;
            if (!first.empty()) pads.Work.Update(first.data(), first.size());
            if (!second.empty()) pads.Work.Update(second.data(), second.size());
            pads.Work.Finish(FInnerDigest);
            pads.Work = pads.Outer;
            pads.Work.Update(FInnerDigest, FSize);
            pads.Work.Finish(FInnerDigest);
        },
        FPads);
    std::memcpy(out, FInnerDigest, FSize);
}

void TKvHMACMidstate::MacChain(uint8_t* u, uint8_t* sum, int count) noexcept {
    std::visit(
        [&](const auto& pads) {
            if constexpr (std::is_same_v<std::decay_t<decltype(pads)>, TPads<TMD5Context>>) {
                // MD5 writes its length little-endian; it keeps the general form.
                for (int n = 0; n < count; ++n) {
                    Mac(ByteView(u, FSize), u);
                    for (size_t k = 0; k < FSize; ++k) sum[k] ^= u[k];
                }
            } else {
                ChainOnCompression(pads, FSize, u, sum, count);
            }
        },
        FPads);
}

}  // namespace tessary
