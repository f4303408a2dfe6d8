// Wiping of secret material (passwords, keys, intermediate key stream) before it is freed.
// SecureBytes is a ByteArray that clears its contents when it is destroyed or reassigned.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "util/byte_array.h"

namespace tessary {

// Overwrites the memory with zeros in a way the optimiser may not remove.
void SecureWipe(void* data, size_t size) noexcept;

inline void SecureWipe(ByteArray& bytes) noexcept {
    SecureWipe(bytes.data(), bytes.capacity());
    bytes.clear();
}

inline void SecureWipe(std::string& text) noexcept {
    SecureWipe(text.data(), text.capacity());
    text.clear();
}

inline void SecureWipe(std::u16string& text) noexcept {
    SecureWipe(text.data(), text.capacity() * sizeof(char16_t));
    text.clear();
}

class SecureBytes {
public:
    SecureBytes() = default;
    explicit SecureBytes(ByteArray bytes) : FBytes(std::move(bytes)) {}
    SecureBytes(const uint8_t* data, size_t size) : FBytes(data, data + size) {}
    SecureBytes(const SecureBytes& other) : FBytes(other.FBytes) {}
    SecureBytes(SecureBytes&& other) noexcept : FBytes(std::move(other.FBytes)) {}
    SecureBytes& operator=(const SecureBytes& other) {
        if (this != &other) {
            SecureWipe(FBytes);
            FBytes = other.FBytes;
        }
        return *this;
    }
    SecureBytes& operator=(SecureBytes&& other) noexcept {
        if (this != &other) {
            SecureWipe(FBytes);
            FBytes = std::move(other.FBytes);
        }
        return *this;
    }
    ~SecureBytes() { SecureWipe(FBytes); }

    ByteArray& Bytes() noexcept { return FBytes; }
    const ByteArray& Bytes() const noexcept { return FBytes; }
    uint8_t* data() noexcept { return FBytes.data(); }
    const uint8_t* data() const noexcept { return FBytes.data(); }
    size_t size() const noexcept { return FBytes.size(); }
    bool empty() const noexcept { return FBytes.empty(); }
    ByteView View() const noexcept { return FBytes; }

private:
    ByteArray FBytes;
};

}  // namespace tessary
