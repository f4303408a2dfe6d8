// An allocator that wipes every block before handing it back to the heap, and the string types
// that hold passwords on it, so that growing, shrinking or dropping a secret leaves no copy.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace tessary {

// Overwrites the memory with zeros in a way the optimiser may not remove.
void SecureWipe(void* data, size_t size) noexcept;

// Called with each block a SecureAllocator frees, after the wipe and before the release. Tests
// install one to look at what is left in freed secret storage; null (the default) for none.
using SecureFreeHook = void (*)(const void* block, size_t size) noexcept;
void SetSecureFreeHook(SecureFreeHook hook) noexcept;
void RunSecureFreeHook(const void* block, size_t size) noexcept;

template <class T>
class SecureAllocator {
  public:
    using value_type = T;
    using propagate_on_container_move_assignment = std::true_type;
    using is_always_equal = std::true_type;

    SecureAllocator() noexcept = default;
    template <class U>
    SecureAllocator(const SecureAllocator<U>&) noexcept {}

    T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, size_t n) noexcept {
        SecureWipe(p, n * sizeof(T));
        RunSecureFreeHook(p, n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }

    template <class U>
    bool operator==(const SecureAllocator<U>&) const noexcept {
        return true;
    }
};

// A string on the wiping allocator. Short texts live inside the object itself rather than on
// the heap, so the destructor also wipes that inline buffer.
template <class Char>
class BasicSecureString
    : public std::basic_string<Char, std::char_traits<Char>, SecureAllocator<Char>> {
  public:
    using Base = std::basic_string<Char, std::char_traits<Char>, SecureAllocator<Char>>;
    using Base::Base;
    BasicSecureString() noexcept = default;
    BasicSecureString(const Base& other) : Base(other) {}
    BasicSecureString(Base&& other) noexcept : Base(std::move(other)) {}
    BasicSecureString(const BasicSecureString&) = default;
    // A moved-from short text keeps its characters in its inline buffer; the source's own
    // destructor wipes them.
    BasicSecureString(BasicSecureString&&) noexcept = default;
    BasicSecureString& operator=(const BasicSecureString&) = default;
    BasicSecureString& operator=(BasicSecureString&&) noexcept = default;
    using Base::operator=;
    ~BasicSecureString() { Wipe(); }

    // Zeros the whole buffer (inline or heap) and empties the text.
    void Wipe() noexcept {
        SecureWipe(this->data(), (this->capacity() + 1) * sizeof(Char));
        this->clear();
    }
};

using SecureString = BasicSecureString<char>;
using SecureU16String = BasicSecureString<char16_t>;

}  // namespace tessary
