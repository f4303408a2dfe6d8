// Wiping of secret material (passwords, keys, intermediate key stream) before it is freed.
// SecureBytes keeps its bytes on the wiping allocator, so no copy outlives it unwiped.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "util/byte_array.h"
#include "util/secure_allocator.h"

namespace tessary {

using SecureByteVector = std::vector<uint8_t, SecureAllocator<uint8_t>>;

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

template <class Char>
inline void SecureWipe(BasicSecureString<Char>& text) noexcept {
    text.Wipe();
}

// Wipes a plain string or byte array when the scope ends, however it ends: for the few places
// where an interface needs a secret in a plain container.
template <class T>
class TKvWipeOnExit {
  public:
    explicit TKvWipeOnExit(T& value) noexcept : FValue(value) {}
    ~TKvWipeOnExit() { SecureWipe(FValue); }
    TKvWipeOnExit(const TKvWipeOnExit&) = delete;
    TKvWipeOnExit& operator=(const TKvWipeOnExit&) = delete;

  private:
    T& FValue;
};

class SecureBytes {
  public:
    SecureBytes() = default;
    // Takes the bytes over: they are copied into wiping storage and the source is wiped, so a
    // secret handed over as a ByteArray leaves no plain copy behind.
    explicit SecureBytes(ByteArray&& bytes) : FBytes(bytes.begin(), bytes.end()) {
        SecureWipe(bytes);
    }
    explicit SecureBytes(SecureByteVector bytes) noexcept : FBytes(std::move(bytes)) {}
    explicit SecureBytes(ByteView bytes) : FBytes(bytes.begin(), bytes.end()) {}
    SecureBytes(const uint8_t* data, size_t size) : FBytes(data, data + size) {}
    // size zero bytes.
    explicit SecureBytes(size_t size, uint8_t fill = 0) : FBytes(size, fill) {}
    SecureBytes(const SecureBytes& other) = default;
    SecureBytes(SecureBytes&& other) noexcept = default;
    SecureBytes& operator=(const SecureBytes& other) = default;
    SecureBytes& operator=(SecureBytes&& other) noexcept = default;
    ~SecureBytes() = default;

    SecureByteVector& Bytes() noexcept { return FBytes; }
    const SecureByteVector& Bytes() const noexcept { return FBytes; }
    uint8_t* data() noexcept { return FBytes.data(); }
    const uint8_t* data() const noexcept { return FBytes.data(); }
    size_t size() const noexcept { return FBytes.size(); }
    bool empty() const noexcept { return FBytes.empty(); }
    uint8_t& operator[](size_t i) noexcept { return FBytes[i]; }
    uint8_t operator[](size_t i) const noexcept { return FBytes[i]; }
    auto begin() noexcept { return FBytes.begin(); }
    auto end() noexcept { return FBytes.end(); }
    auto begin() const noexcept { return FBytes.begin(); }
    auto end() const noexcept { return FBytes.end(); }
    ByteView View() const noexcept { return FBytes; }

    void Append(ByteView bytes) { FBytes.insert(FBytes.end(), bytes.begin(), bytes.end()); }
    void resize(size_t size) { FBytes.resize(size); }
    // Empties the bytes; the storage is wiped when released.
    void clear() noexcept { FBytes.clear(); }

    // A plain copy of exactly the bytes, for an interface that carries them as a ByteArray.
    // The receiver owns the copy and must wipe it.
    ByteArray ToByteArray() const { return ByteArray(FBytes.begin(), FBytes.end()); }

    bool operator==(const SecureBytes& other) const noexcept { return FBytes == other.FBytes; }

  private:
    SecureByteVector FBytes;
};

}  // namespace tessary
