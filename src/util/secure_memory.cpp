#include "util/secure_memory.h"

#include <atomic>
#include <cstdint>
#include <cstring>

namespace tessary {

void SecureWipe(void* data, size_t size) noexcept {
    if (data == nullptr || size == 0) return;
#if defined(__GNUC__) || defined(__clang__)
    // A plain memset runs at full width; the empty asm that takes the pointer and clobbers
    // memory tells the compiler the zeros are read afterwards, so the store cannot be dropped.
    std::memset(data, 0, size);
    __asm__ __volatile__("" : : "r"(data) : "memory");
#else
    // Word-wide volatile stores where no barrier is available, bytes at the ragged ends.
    auto* bytes = static_cast<volatile uint8_t*>(data);
    size_t i = 0;
    while (i < size && (reinterpret_cast<uintptr_t>(bytes + i) % sizeof(uint64_t)) != 0)
        bytes[i++] = 0;
    auto* words = reinterpret_cast<volatile uint64_t*>(const_cast<uint8_t*>(bytes + i));
    const size_t wordCount = (size - i) / sizeof(uint64_t);
    for (size_t k = 0; k < wordCount; ++k) words[k] = 0;
    for (i += wordCount * sizeof(uint64_t); i < size; ++i) bytes[i] = 0;
#endif
}

namespace {
std::atomic<SecureFreeHook> gSecureFreeHook{nullptr};
}  // namespace

void SetSecureFreeHook(SecureFreeHook hook) noexcept { gSecureFreeHook.store(hook); }

void RunSecureFreeHook(const void* block, size_t size) noexcept {
    if (const SecureFreeHook hook = gSecureFreeHook.load(std::memory_order_relaxed))
        hook(block, size);
}

}  // namespace tessary
